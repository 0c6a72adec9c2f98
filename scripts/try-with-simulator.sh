#!/usr/bin/env bash
# Runs Quorvane against a simulated BMS, with no hardware: the vendor CAN library is the
# fake one (libfakecan.so) backed by the simulator. In the device panel pick "GC CAN",
# then "GC_CAN1", and the header shows the connected state and the simulator's serial.
#
#   scripts/try-with-simulator.sh              on your display, or under Xvfb without one
#   scripts/try-with-simulator.sh --screenshot under Xvfb: saves build/artifacts/try-with-simulator.png and exits
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
[ -x "$BUILD_DIR/bin/quorvane" ] && [ -f "$BUILD_DIR/bin/libfakecan.so" ] || bash scripts/build.sh -DQUORVANE_BUILD_TESTS=ON

root=$(pwd)
work="$root/$BUILD_DIR/try-with-simulator"
mkdir -p "$work/config" "$work/data" "$root/$BUILD_DIR/artifacts"
# The deployment settings of this run: the fake library, and a crash-report address on the
# loopback that nothing serves (with the placeholder, agreeing to diagnostics fails with the
# privacy failure note; this way it succeeds and no report leaves the machine).
cat > "$work/deployment.json" <<JSON
{ "vendorCanLibraryPath": "$root/$BUILD_DIR/bin/libfakecan.so", "crashReportDsn": "http://trial@127.0.0.1:9/1" }
JSON
export QUORVANE_DEPLOYMENT_SETTINGS="$work/deployment.json"
# Preferences of the trial stay in the build folder, away from your own.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

if [ "${1:-}" = "--screenshot" ]; then
  export QUORVANE_SCREENSHOT="$root/$BUILD_DIR/artifacts/try-with-simulator.png"
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" "$BUILD_DIR/bin/quorvane"
  echo "screenshot: $QUORVANE_SCREENSHOT"
elif [ -n "${DISPLAY:-}" ]; then
  exec "$BUILD_DIR/bin/quorvane"
else
  QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1400x900x24" "$BUILD_DIR/bin/quorvane"
fi
