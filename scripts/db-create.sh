#!/usr/bin/env bash
# Creates a database user and, when SCHEMA is given, that schema from db/schema.sql with
# the user's rights limited to it; without SCHEMA the user gets every right on the
# server (the tests make one schema per test binary).
# Usage: db-create.sh DIR USER PASSWORD [SCHEMA]
set -euo pipefail
dir=$(realpath -m "${1:?data folder}")
user=${2:?user}
password=${3:?password}
schema=${4:-}
case "$schema" in *[!A-Za-z0-9_]*) echo "bad schema name: $schema" >&2; exit 2;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
sql() { mariadb --no-defaults --socket="$dir/mysqld.sock" -uroot "$@"; }
# Values go in as SQL string literals: escape backslashes and quotes.
quote() { printf "'%s'" "$(printf '%s' "$1" | sed -e "s/\\\\/\\\\\\\\/g" -e "s/'/\\\\'/g")"; }
scope='*.*'
[ -n "$schema" ] && scope="\`$schema\`.*"
for host in localhost 127.0.0.1; do
  sql -e "CREATE USER IF NOT EXISTS $(quote "$user")@'$host' IDENTIFIED BY $(quote "$password");
          ALTER USER $(quote "$user")@'$host' IDENTIFIED BY $(quote "$password");
          GRANT ALL PRIVILEGES ON $scope TO $(quote "$user")@'$host';"
done
if [ -n "$schema" ]; then
  if ! sql -N -e "SHOW DATABASES LIKE $(quote "$schema")" | grep -q .; then
    sql -e "CREATE DATABASE \`$schema\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
    sql "$schema" < "$root/db/schema.sql"
  fi
fi
