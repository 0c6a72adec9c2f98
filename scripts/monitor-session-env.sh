# Sourced by the monitor session scripts: a clean, temporary user profile (preference
# store, data folder) and a deployment file that selects the fake vendor CAN library, so
# the GC CAN transport talks to the simulated BMS. Every address of the deployment is on
# the loopback, at the discard port that nothing serves here: no name goes to the system's
# resolver, nothing leaves the machine, and each request is refused at once (the
# placeholder names of the built-in defaults are looked up, which takes the resolver's
# time). The crash-report address among them means agreeing to diagnostics switches the
# reporting on, and no report leaves the machine.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
# Brings the robot, the fake library and the program up to date (quick when they are).
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUORVANE_BUILD_TESTS=ON > /dev/null
ninja -C "$BUILD" -j3 monitor_session fakecan quorvane bare_window bare_web_view screen_frame_watch > /dev/null
SESSION_DIR=$(mktemp -d)
# The runtime folder (the instance lock and socket) on a tmpfs, as a desktop session has it
# (/run/user/<uid>); /tmp may be a disk, where the lock's sync waits for it.
RUNTIME_DIR=$SESSION_DIR/runtime
[ -d /dev/shm ] && [ -w /dev/shm ] && RUNTIME_DIR=$(mktemp -d -p /dev/shm quorvane-runtime.XXXXXX)
trap 'rm -rf "$SESSION_DIR" "$RUNTIME_DIR"' EXIT
cat > "$SESSION_DIR/deployment.json" <<JSON
{
  "vendorCanLibraryPath": "$BUILD/bin/libfakecan.so",
  "crashReportDsn": "http://robot@127.0.0.1:9/1",
  "telemetryGatewayUrl": "http://127.0.0.1:9",
  "firmwareReleaseUrl": "http://127.0.0.1:9",
  "cloudConfigUrl": "http://127.0.0.1:9",
  "backendEndpoint": "http://127.0.0.1:9/v1",
  "privacyPolicyUrl": "http://127.0.0.1:9/privacy",
  "privacyContactEmail": "privacy@localhost",
  "downloadPageUrl": "http://127.0.0.1:9/download"
}
JSON
export QUORVANE_DEPLOYMENT_SETTINGS="$SESSION_DIR/deployment.json"
export HOME="$SESSION_DIR/home" XDG_CONFIG_HOME="$SESSION_DIR/config" XDG_DATA_HOME="$SESSION_DIR/data"
export XDG_CACHE_HOME="$SESSION_DIR/cache" XDG_RUNTIME_DIR="$RUNTIME_DIR"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM
# A fresh profile for each run of the robot.
fresh_profile() {
  rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
}
