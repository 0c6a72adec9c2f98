# Sourced by the monitor session scripts: a clean, temporary user profile (preference
# store, data folder) and a deployment file that selects the fake vendor CAN library, so
# the GC CAN transport talks to the simulated BMS.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
if [ ! -x "$BUILD/bin/monitor_session" ] || [ ! -f "$BUILD/bin/libfakecan.so" ]; then
  ninja -C "$BUILD" -j3 monitor_session fakecan quorvane
fi
SESSION_DIR=$(mktemp -d)
trap 'rm -rf "$SESSION_DIR"' EXIT
printf '{ "vendorCanLibraryPath": "%s" }\n' "$BUILD/bin/libfakecan.so" > "$SESSION_DIR/deployment.json"
export QUORVANE_DEPLOYMENT_SETTINGS="$SESSION_DIR/deployment.json"
export HOME="$SESSION_DIR/home" XDG_CONFIG_HOME="$SESSION_DIR/config" XDG_DATA_HOME="$SESSION_DIR/data"
export XDG_CACHE_HOME="$SESSION_DIR/cache" XDG_RUNTIME_DIR="$SESSION_DIR/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM
# A fresh profile for each run of the robot.
fresh_profile() {
  rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
}
