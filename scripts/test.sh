#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway MariaDB, runs every test, stops it.
# Usage: scripts/test.sh [extra ctest arguments]   (CARVOMEL_SANITIZE=ON for ASan+UBSan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build${CARVOMEL_SANITIZE:+-sanitize}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCARVOMEL_SANITIZE="${CARVOMEL_SANITIZE:-OFF}"
cmake --build "$build" -j"$(nproc)"

dbdir=$(mktemp -d /tmp/carvomel-testdb.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() { "$root/scripts/db-stop.sh" "$dbdir"; rm -rf "$dbdir"; }
trap cleanup EXIT
"$root/scripts/db-start.sh" "$dbdir" "$port"
password=$(openssl rand -hex 16)
"$root/scripts/db-create.sh" "$dbdir" carvomel_test "$password"

export CARVOMEL_TEST_DB_HOST=127.0.0.1 CARVOMEL_TEST_DB_PORT="$port"
export CARVOMEL_TEST_DB_USER=carvomel_test CARVOMEL_TEST_DB_PASSWORD="$password"
export CARVOMEL_TEST_DB_SOCKET="$dbdir/mysqld.sock"
export CARVOMEL_SCHEMA_SQL="$root/db/schema.sql"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
