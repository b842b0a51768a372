#!/bin/bash
# The Pix webhook listener next to a bare cpp-httplib TLS server with the same TLS version,
# answer, keep-alive settings and 64 request threads (the floor), in three loads; each load
# runs the two sides alternately three times and compares the medians:
#   1. fresh requests (each on a new TLS connection) while PEERS slow peers are connected,
#      a mix (a quarter each only connect, send half a hello, send a whole hello and stall,
#      trickle a request) and then PEERS that all send a whole hello and stall; aim: listener
#      p99 <= 1 s in both.
#   2. wrk with 64 keep-alive connections and no slow peers: aim >= 0.9 of the floor's
#      requests per second, p99 <= 1.5x the floor's.
#   3. PEERS idle peers that finished their handshake: peak resident memory of both sides,
#      aim <= 2x the floor's; and the listener's memory per idle peer, TLS and silent.
#   4. PEERS TLS peers each holding an unfinished 1 MiB body (listener only): its peak
#      resident memory at the default budget (ListenerMaxBufferedBytes, 256 MiB) and at
#      64 MiB; aim: at most the budget plus 64 MiB.
#   5. fresh plain requests while 256 peers pipeline 1 MB POSTs and never read the answers
#      (the listener speaking plain HTTP); aim: p99 <= 500 ms.
#   6. fresh TLS requests while 4096 silent connections from 16 addresses hold the house
#      (ListenerMaxConnections) and redial when cut; aim: p99 <= 500 ms.
# Prints every run, then median, min and max of each side and the ratio listener/floor
# (ratio of the medians, with the least and greatest ratio of one round).
# Usage: bench/pix_listener_bench.sh BUILD_DIR [SECONDS] [PEERS]
set -eu
build=${1:?build folder}
seconds=${2:-10}
peers=${3:-1000}
server="$build/bench/pix_listener_server"
driver="$build/bench/pix_listener_peers"
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
# A thousand peers take a descriptor each on both ends.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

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

port=18443
start_server() {
    mode=$1
    port=$((port + 1))
    "$server" "$mode" "$port" "$work/cert.pem" "$work/key.pem" ${2:-0} ${3:-} > "$work/$mode.ready" &
    pid=$!
    for _ in $(seq 50); do grep -q ready "$work/$mode.ready" 2>/dev/null && break; sleep 0.1; done
}
stop_server() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}
# The value of NAME in a driver line "a=1 b=2".
field() { tr ' ' '\n' | awk -F= -v n="$1" '$1 == n {print $2}'; }

slow_run() {
    mode=$1 round=$2 kind=$3
    start_server "$mode"
    line=$("$driver" slow "$port" "$peers" "$pid" "$kind")
    stop_server
    echo "slow peers ($kind), round $round $mode: $line"
    echo "$line" | field p99_ms >> "$work/slow.$kind.$mode"
}

body_run() {
    round=$1 budget=$2
    start_server listener "$budget"
    line=$("$driver" body "$port" "$peers" "$pid")
    stop_server
    echo "peers holding 1 MiB bodies, budget $budget, round $round listener: $line"
    echo "$line" | field peak_kib >> "$work/body.$budget"
}

# Fresh requests next to peers that pipeline big requests (plain) or hold the house (TLS).
crowd_run() {
    round=$1 kind=$2 count=$3
    if [ "$kind" = pipeline ]; then start_server listener 0 plain; else start_server listener; fi
    line=$("$driver" "$kind" "$port" "$count" "$pid")
    stop_server
    echo "fresh requests next to $count $kind peers, round $round listener: $line"
    echo "$line" | field p99_ms >> "$work/crowd.$kind"
}

wrk_run() {
    mode=$1 round=$2
    start_server "$mode"
    wrk -t4 -c64 -d"${seconds}s" --latency -s "$work/post.lua" "https://127.0.0.1:$port/webhook/pix" > "$work/$mode.out"
    stop_server
    rps=$(awk '/^Requests\/sec/ {print $2}' "$work/$mode.out")
    p99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$work/$mode.out")")
    errors=$(awk '/Socket errors|Non-2xx/ {print}' "$work/$mode.out" | tr '\n' ' ')
    echo "no slow peers, round $round $mode: ${rps} requests/s, p99 ${p99} ms${errors:+, $errors}"
    echo "$rps" >> "$work/rps.$mode"
    echo "$p99" >> "$work/p99.$mode"
}

idle_run() {
    mode=$1 round=$2 kind=$3
    start_server "$mode"
    line=$("$driver" idle "$port" "$peers" "$pid" "$kind")
    stop_server
    echo "idle $kind peers, round $round $mode: $line"
    echo "$line" | field peak_kib >> "$work/peak.$kind.$mode"
    echo "$line" | field per_peer_bytes >> "$work/perpeer.$kind.$mode"
}

# "median (min .. max)" of a file of three numbers.
stats() { sort -g "$1" | awk '{v[NR] = $1} END {printf "%s (%s .. %s)", v[2], v[1], v[NR]}'; }
median() { sort -g "$1" | sed -n 2p; }
# Ratio of the medians of two files, with the least and greatest ratio of one round.
ratio() {
    paste "$1" "$2" | awk -v ml="$(median "$1")" -v mf="$(median "$2")" '
        {r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r}
        END {printf "%.2f (rounds %.2f .. %.2f)", ml / mf, lo, hi}'
}

for round in 1 2 3; do
    if [ $((round % 2)) = 1 ]; then order="floor listener"; else order="listener floor"; fi
    for mode in $order; do slow_run "$mode" "$round" mix; done
    for mode in $order; do slow_run "$mode" "$round" hello; done
    for mode in $order; do wrk_run "$mode" "$round"; done
    for mode in $order; do idle_run "$mode" "$round" tls; done
    idle_run listener "$round" silent
    body_run "$round" 268435456
    body_run "$round" 67108864
    crowd_run "$round" pipeline 256
    crowd_run "$round" house 4096
done

echo
echo "1. fresh request p99 with $peers slow peers of every kind, ms: listener $(stats "$work/slow.mix.listener"), floor $(stats "$work/slow.mix.floor") (aim: listener <= 1000)"
echo "   with $peers peers stalled after a whole hello, ms: listener $(stats "$work/slow.hello.listener"), floor $(stats "$work/slow.hello.floor") (aim: listener <= 1000)"
echo "2. requests/s: listener $(stats "$work/rps.listener"), floor $(stats "$work/rps.floor"); listener/floor $(ratio "$work/rps.listener" "$work/rps.floor") (aim >= 0.90)"
echo "   p99 ms: listener $(stats "$work/p99.listener"), floor $(stats "$work/p99.floor"); listener/floor $(ratio "$work/p99.listener" "$work/p99.floor") (aim <= 1.50)"
echo "3. peak memory with $peers idle TLS peers, KiB: listener $(stats "$work/peak.tls.listener"), floor $(stats "$work/peak.tls.floor"); listener/floor $(ratio "$work/peak.tls.listener" "$work/peak.tls.floor") (aim <= 2.00)"
echo "   listener memory per idle peer, bytes: after a TLS handshake $(stats "$work/perpeer.tls.listener"), silent $(stats "$work/perpeer.silent.listener")"
echo "4. peak memory with $peers TLS peers holding an unfinished 1 MiB body, KiB: budget 256 MiB $(stats "$work/body.268435456") (aim <= 327680), budget 64 MiB $(stats "$work/body.67108864") (aim <= 131072)"
echo "5. fresh plain request p99 next to 256 peers pipelining 1 MB requests, ms: $(stats "$work/crowd.pipeline") (aim <= 500)"
echo "6. fresh TLS request p99 while 4096 silent connections from 16 addresses hold the house, ms: $(stats "$work/crowd.house") (aim <= 500)"
