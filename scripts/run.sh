#!/usr/bin/env bash
# Installs what is missing, builds, starts the local MariaDB (data in var/mariadb),
# creates the schema and the settings on the first run, applies db/upgrade.sql to it,
# and starts the console.
# The administrator's password comes from CARVOMEL_ADMIN_PASSWORD or is generated
# and printed once.
# Usage: scripts/run.sh [--older] [console arguments]
#   --older starts the older build (carvomel-older) on the same installation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
console=carvomel
if [ "${1:-}" = "--older" ]; then
  console=carvomel-older
  shift
fi
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$(nproc)" --target carvomel carvomel-older

var="$root/var"
home="$var/home"
port=${CARVOMEL_DB_PORT:-3306}
mkdir -p "$home/Schemas"
# The NFS-e provider's schemas belong in the installation folder, beside the settings.
cp "$root/console/nfse/Schemas/"*.xsd "$home/Schemas/"
"$root/scripts/db-start.sh" "$var/mariadb" "$port"
export CARVOMEL_HOME="$home"
schema=zantorsi_carvomel
if [ ! -f "$home/Config_Mysql.ini" ]; then
  password=$(openssl rand -hex 16)
  "$root/scripts/db-create.sh" "$var/mariadb" "$schema" "$password" "$schema"
  CARVOMEL_DB_PASSWORD="$password" "$root/build/console/app/carvomel" --setup \
    --server 127.0.0.1 --port "$port" --database "$schema" --user "$schema"
fi
# A database made by an earlier version gains what the current one needs; the upgrade
# only adds, and may run any number of times.
mariadb --no-defaults --socket="$var/mariadb/mysqld.sock" -uroot "$schema" < "$root/db/upgrade.sql"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$root/build/console/app/$console" "$@"
fi
exec "$root/build/console/app/$console" "$@"
