#!/usr/bin/env bash
# Stops the server that db-start.sh started in DIR, by its pid.
set -euo pipefail
dir=$(realpath -m "${1:?data folder}")
pidfile="$dir/mysqld.pid"
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
kill "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 120); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.5
done
kill -9 "$pid" 2>/dev/null || true
