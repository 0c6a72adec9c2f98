#!/usr/bin/env bash
# The install rate of a firmware package into the simulated BMS over each transport that
# installs firmware (Bluetooth LE, serial, USB-CAN, vendor-library CAN), in real time. The
# packaging tool writes the package (256 KiB by default; QUORVANE_FIRMWARE_BYTES changes
# it), once with the serial boot loader speed and once with a CAN bit rate.
#   benchmarks/firmware_install_benchmark.sh [--transport Ble|Com|ZwCan|GcCan ...]
# Result: build/artifacts/benchmarks/firmware-install.json (bytes/s per transport).
# A measurement, not a test; all four take about ten minutes.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORVANE_BUILD_TESTS=ON > /dev/null
ninja -C "$BUILD" -j3 firmware_install_benchmark make_firmware_package fakecan > /dev/null
OUT="$BUILD/artifacts/benchmarks"
mkdir -p "$OUT"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The benchmark's own package constant: the packages need one, any will do.
KEY=0f1e2d3c4b5a69788796a5b4c3d2e1f0
BYTES=${QUORVANE_FIRMWARE_BYTES:-262144}
"$BUILD/bin/make_firmware_package" --out "$WORK/firmware.zwp" --random "$BYTES" --key "$KEY" --boot-baud 115200
"$BUILD/bin/make_firmware_package" --out "$WORK/firmware-can.zwp" --random "$BYTES" --key "$KEY" --boot-baud 250k
QT_QPA_PLATFORM=offscreen "$BUILD/bin/firmware_install_benchmark" --package "$WORK/firmware.zwp" \
  --can-package "$WORK/firmware-can.zwp" --key "$KEY" --out "$OUT/firmware-install.json" "$@"
