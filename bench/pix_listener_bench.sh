#!/bin/sh
# Load of the Pix webhook listener over TLS with wrk (64 connections), next to a bare
# cpp-httplib TLS server with an empty handler on the same machine in the same run (the
# floor). Prints requests per second, p99 latency, errors and the listener/floor ratio;
# the aim is a ratio of at least 0.8 with no errors.
# Usage: bench/pix_listener_bench.sh BUILD_DIR [SECONDS]
set -eu
build=${1:?build folder}
seconds=${2:-10}
server="$build/bench/pix_listener_server"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null

body='{"pix":[{"endToEndId":"E1","txid":"TX1","valor":"10.50","horario":"2024-03-01T10:00:00Z"}]}'
cat > "$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA

run() {
    mode=$1 port=$2
    "$server" "$mode" "$port" "$work/cert.pem" "$work/key.pem" > "$work/$mode.ready" &
    pid=$!
    for _ in $(seq 50); do grep -q ready "$work/$mode.ready" 2>/dev/null && break; sleep 0.1; done
    wrk -t4 -c64 -d"${seconds}s" --latency -s "$work/post.lua" "https://127.0.0.1:$port/webhook/pix" > "$work/$mode.out"
    kill -TERM "$pid"
    wait "$pid"
    rps=$(awk '/^Requests\/sec/ {print $2}' "$work/$mode.out")
    p99=$(awk '$1 == "99%" {print $2}' "$work/$mode.out")
    errors=$(awk '/Socket errors|Non-2xx/ {print}' "$work/$mode.out" | tr '\n' ' ')
    echo "$mode: ${rps} requests/s, p99 ${p99}${errors:+, $errors}"
    eval "${mode}_rps=$rps"
}

run floor 18443
run listener 18444
awk -v l="$listener_rps" -v f="$floor_rps" 'BEGIN { printf "listener/floor: %.2f\n", l / f }'
