#!/usr/bin/env bash
# Runs Quorvane against a simulated BMS, with no hardware: the vendor CAN library is the
# fake one (libfakecan.so) backed by the simulator. In the device panel pick "GC CAN",
# then "GC_CAN1", and the header shows the connected state and the simulator's serial.
#
#   scripts/try-with-simulator.sh              on your display, or under Xvfb without one
#   scripts/try-with-simulator.sh --screenshot under Xvfb, from a clean profile: a robot agrees
#       to both consents and connects GC_CAN1, then the connected monitor is saved as
#       build/artifacts/try-with-simulator.png
# The trial has a single-instance socket of its own, so an instance you already run (or
# another trial) never takes its place.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${BUILD_DIR:-build}")
export BUILD_DIR="$BUILD"

if [ "${1:-}" = "--screenshot" ]; then
  # The screenshot script's robot and clean profile (builds what it needs first).
  source scripts/monitor-session-env.sh
  shot="$BUILD/artifacts/try-with-simulator.png"
  mkdir -p "$BUILD/artifacts" "$SESSION_DIR/shots"
  rm -f "$shot"
  xvfb-run -a -s "-screen 0 1440x1080x24" "$BUILD/bin/monitor_session" screenshot "$SESSION_DIR/shots" > /dev/null
  cp "$SESSION_DIR/shots/monitor-live-light.png" "$shot"
  if [ ! -s "$shot" ]; then
    echo "no screenshot was written" >&2
    exit 1
  fi
  echo "screenshot: $shot"
  exit 0
fi

[ -x "$BUILD/bin/quorvane" ] && [ -f "$BUILD/bin/libfakecan.so" ] || bash scripts/build.sh -DQUORVANE_BUILD_TESTS=ON
work="$BUILD/try-with-simulator"
mkdir -p "$work/config" "$work/data"
# The deployment settings of this run: the fake library. No crash-report address: agreeing
# to diagnostics keeps them off, and no report leaves the machine.
cat > "$work/deployment.json" <<JSON
{ "vendorCanLibraryPath": "$BUILD/bin/libfakecan.so" }
JSON
export QUORVANE_DEPLOYMENT_SETTINGS="$work/deployment.json"
# Preferences of the trial stay in the build folder, away from your own.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
# The runtime folder holds the single-instance socket. A Wayland display named relative to
# the old folder keeps working by its full path.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
  export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY"
fi
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD/bin/quorvane"
else
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" "$BUILD/bin/quorvane"
fi
