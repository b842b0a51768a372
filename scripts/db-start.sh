#!/usr/bin/env bash
# Starts a private MariaDB server (no systemd) with its data in DIR, listening on
# 127.0.0.1:PORT and on DIR/mysqld.sock. Root logs in through the socket only.
# Usage: db-start.sh DIR PORT
set -euo pipefail
dir=$(realpath -m "${1:?data folder}")
port=${2:?port}
mkdir -p "$dir"
if [ ! -d "$dir/data/mysql" ]; then
  mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
    --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1
fi
if [ -f "$dir/mysqld.pid" ] && kill -0 "$(cat "$dir/mysqld.pid")" 2>/dev/null; then
  exit 0
fi
mariadbd --no-defaults --datadir="$dir/data" --user="$(id -un)" \
  --bind-address=127.0.0.1 --port="$port" --socket="$dir/mysqld.sock" \
  --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
  --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
  --innodb-buffer-pool-size=256M --max-connections=500 &
for _ in $(seq 1 120); do
  if mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
    exit 0
  fi
  sleep 0.5
done
echo "MariaDB did not start; see $dir/error.log" >&2
tail -n 20 "$dir/error.log" >&2 || true
exit 1
