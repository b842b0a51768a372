#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the local database need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-mysql libqt6sql6-ibase libmariadb-dev libgl-dev
  qt6-translations-l10n adwaita-icon-theme
  mariadb-server mariadb-client
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev
  libxml2-dev libxmlsec1-dev libqrencode-dev libzint-dev libpng-dev libzip-dev zlib1g-dev
  libzbar-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 python3-aiosmtpd openssl ca-certificates wrk xvfb xauth poppler-utils fonts-dejavu-core
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
