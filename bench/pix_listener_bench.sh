#!/bin/sh
# Load of the Pix webhook listener over TLS with wrk (64 connections), next to a bare
# cpp-httplib TLS server with the same TLS version, answer and keep-alive settings (the
# floor), in one run: the two sides alternate three times and the median of the three runs
# of each is compared. Prints requests per second and p99 latency of every run, then the
# ratios listener/floor; the aim is at least 0.9 for requests per second and at most 1.5
# for p99, with no errors.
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

# wrk's latency in milliseconds ("850.00us", "1.23ms", "1.01s").
to_ms() {
    awk -v t="$1" 'BEGIN {
        if (t ~ /us$/) { sub(/us$/, "", t); print t / 1000 }
        else if (t ~ /ms$/) { sub(/ms$/, "", t); print t + 0 }
        else if (t ~ /s$/) { sub(/s$/, "", t); print t * 1000 }
        else print t }'
}

run() {
    mode=$1 port=$2 round=$3
    "$server" "$mode" "$port" "$work/cert.pem" "$work/key.pem" > "$work/$mode.ready" &
    pid=$!
    for _ in $(seq 50); do grep -q ready "$work/$mode.ready" 2>/dev/null && break; sleep 0.1; done
    wrk -t4 -c64 -d"${seconds}s" --latency -s "$work/post.lua" "https://127.0.0.1:$port/webhook/pix" > "$work/$mode.out"
    kill -TERM "$pid"
    wait "$pid"
    rps=$(awk '/^Requests\/sec/ {print $2}' "$work/$mode.out")
    p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$work/$mode.out")")
    errors=$(awk '/Socket errors|Non-2xx/ {print}' "$work/$mode.out" | tr '\n' ' ')
    echo "round $round $mode: ${rps} requests/s, p99 ${p99} ms${errors:+, $errors}"
    echo "$rps $p99" >> "$work/$mode.runs"
}

port=18443
for round in 1 2 3; do
    run floor $port "$round"
    run listener $((port + 1)) "$round"
    port=$((port + 2))
done

median() { sort -n | sed -n 2p; }
floor_rps=$(awk '{print $1}' "$work/floor.runs" | median)
listener_rps=$(awk '{print $1}' "$work/listener.runs" | median)
floor_p99=$(awk '{print $2}' "$work/floor.runs" | median)
listener_p99=$(awk '{print $2}' "$work/listener.runs" | median)
echo "median floor: $floor_rps requests/s, p99 $floor_p99 ms"
echo "median listener: $listener_rps requests/s, p99 $listener_p99 ms"
awk -v l="$listener_rps" -v f="$floor_rps" -v lp="$listener_p99" -v fp="$floor_p99" 'BEGIN {
    printf "listener/floor requests/s: %.2f (aim >= 0.90)\n", l / f
    printf "listener/floor p99: %.2f (aim <= 1.50)\n", lp / fp }'
