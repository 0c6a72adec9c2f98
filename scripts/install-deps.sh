#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Quorvane need.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  cmake ninja-build ccache g++ lld pkg-config git
  qt6-base-dev qt6-charts-dev qt6-webengine-dev qt6-connectivity-dev qt6-multimedia-dev
  qt6-declarative-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n qt6-httpserver-dev qtkeychain-qt6-dev
  qcoro-qt6-dev nlohmann-json3-dev libserialport-dev libusb-1.0-0-dev libzxing-dev
  libxlsxwriter-dev libfontconfig-dev libmuparser-dev libsqlite3-dev libssl-dev libgtest-dev libgmock-dev xvfb xauth
  fonts-noto-cjk fonts-wqy-microhei python3-openpyxl g++-mingw-w64-x86-64
  # desktop-file-validate: the installed-program test checks the desktop entry with it.
  desktop-file-utils
  # woff2_decompress: the interface font is converted to TTF once, below.
  woff2
  # The fuzz harnesses: clang, its sanitizer and libFuzzer runtimes (libclang_rt.fuzzer in
  # libclang-rt-14-dev) and llvm-symbolizer for readable reports.
  clang libclang-rt-14-dev llvm
)
# npm fetches the user-interface font below; a machine without it takes Debian's.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# IBM Plex Sans for the user interface: woff2 files from the npm package, kept out of git.
PLEX_VERSION=1.1.0
FONT_DIR=assets/fonts
PLEX_FILES=(Regular Italic Medium SemiBold Bold)
# Without it the application runs with the system font, so a failed fetch only warns.
if [ ! -f "$FONT_DIR/IBMPlexSans-Bold.woff2" ]; then
  tmp=$(mktemp -d)
  if (cd "$tmp" && npm pack --silent "@ibm/plex-sans@$PLEX_VERSION" >/dev/null &&
      tar xzf "ibm-plex-sans-$PLEX_VERSION.tgz"); then
    mkdir -p "$FONT_DIR"
    for weight in "${PLEX_FILES[@]}"; do
      cp "$tmp/package/fonts/complete/woff2/IBMPlexSans-$weight.woff2" "$FONT_DIR/"
    done
    cp "$tmp/package/LICENSE.txt" "$FONT_DIR/IBMPlexSans-LICENSE.txt"
  else
    echo "warning: IBM Plex Sans could not be fetched; the interface uses the system font" >&2
  fi
  rm -rf "$tmp"
fi

# Converted to TTF once here, so that no start of the application decompresses the woff2
# files (the application loads a TTF where there is one, else the woff2).
for packed in "$FONT_DIR"/*.woff2; do
  [ -f "$packed" ] || continue
  [ -f "${packed%.woff2}.ttf" ] || woff2_decompress "$packed" >/dev/null ||
    echo "warning: $packed could not be converted; the application decompresses it at each start" >&2
done
