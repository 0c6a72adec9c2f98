#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quorvane need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  cmake ninja-build ccache g++ pkg-config git
  qt6-base-dev qt6-charts-dev qt6-webengine-dev qt6-connectivity-dev qt6-multimedia-dev
  qt6-declarative-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n qt6-httpserver-dev qtkeychain-qt6-dev
  qcoro-qt6-dev nlohmann-json3-dev libserialport-dev libusb-1.0-0-dev libzxing-dev
  libxlsxwriter-dev libmuparser-dev libsqlite3-dev libssl-dev libgtest-dev libgmock-dev xvfb xauth
  fonts-wqy-microhei python3-openpyxl g++-mingw-w64-x86-64
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
