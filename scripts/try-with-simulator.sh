#!/usr/bin/env bash
# Runs Quorvane against a simulated BMS, with no hardware: the vendor CAN library is the
# fake one (libfakecan.so) backed by the simulator, and the account backend is the loopback
# one of the journeys (build/bin/trial_backend) with a trial account that holds every
# right. The script prints the account's e-mail and password and makes a sample firmware
# package for the simulated BMS. In the device panel pick "GC CAN", then "GC_CAN1", and the
# header shows the connected state and the simulator's serial. There is no firmware release
# service (the telemetry gateway the cloud check asks is not simulated): the control page
# says "Firmware update check failed", and local packages install as usual.
#
#   scripts/try-with-simulator.sh              on your display, or under Xvfb without one
#   scripts/try-with-simulator.sh --screenshot under Xvfb, from a clean profile: a robot agrees
#       to both consents and connects GC_CAN1, saves the connected monitor as
#       build/artifacts/try-with-simulator.png, then signs in with the printed account and
#       opens every page (build/artifacts/try-with-simulator/: trial.json, page-*.png)
# The trial has a single-instance socket of its own, so an instance you already run (or
# another trial) never takes its place.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${BUILD_DIR:-build}")
export BUILD_DIR="$BUILD"
work="$BUILD/try-with-simulator"

# The account backend of this run, its deployment settings and the sample package.
start_trial() {
  mkdir -p "$work"
  "$BUILD/bin/trial_backend" > "$work/backend.txt" &
  backend_pid=$!
  for _ in $(seq 100); do
    grep -qx ready "$work/backend.txt" 2> /dev/null && break
    kill -0 "$backend_pid" 2> /dev/null || { echo "the trial account backend did not start" >&2; exit 1; }
    sleep 0.1
  done
  grep -qx ready "$work/backend.txt" || { echo "the trial account backend did not start" >&2; exit 1; }
  value() { sed -n "s/^$1=//p" "$work/backend.txt"; }
  trial_email=$(value email)
  trial_password=$(value password)
  # The package key stays the same across runs, so packages made before still open.
  [ -s "$work/package-key" ] || od -An -tx1 -N16 /dev/urandom | tr -d ' \n' > "$work/package-key"
  # No crash-report address: agreeing to diagnostics keeps them off, and no report leaves
  # the machine.
  cat > "$work/deployment.json" <<JSON
{
  "vendorCanLibraryPath": "$BUILD/bin/libfakecan.so",
  "backendEndpoint": "$(value endpoint)",
  "backendProjectId": "$(value project)",
  "backendDatabaseId": "$(value database)",
  "cloudConfigUrl": "$(value cloud)",
  "firmwarePackageKey": "$(cat "$work/package-key")"
}
JSON
  export QUORVANE_DEPLOYMENT_SETTINGS="$work/deployment.json"
  # The simulated BMS sits on the CAN bus at 250 kbit/s; its boot loader keeps that rate.
  "$BUILD/bin/make_firmware_package" --out "$work/sample-firmware.zwp" --random 65536 --boot-baud 250k > /dev/null
  echo "Sign in from the header's user button (the account lives for this run only):"
  echo "  e-mail:   $trial_email"
  echo "  password: $trial_password"
  echo "Sample firmware package for the simulated BMS: $work/sample-firmware.zwp"
  echo "The trial has no firmware release service: \"Firmware update check failed\" on the control page is expected."
}

if [ "${1:-}" = "--screenshot" ]; then
  # The screenshot script's robot and clean profile (builds what it needs first).
  source scripts/monitor-session-env.sh
  ninja -C "$BUILD" -j3 trial_backend make_firmware_package > /dev/null
  backend_pid=
  trap '[ -z "$backend_pid" ] || kill "$backend_pid" 2> /dev/null; rm -rf "$SESSION_DIR" "$RUNTIME_DIR"' EXIT
  start_trial
  shot="$BUILD/artifacts/try-with-simulator.png"
  tour="$BUILD/artifacts/try-with-simulator"
  mkdir -p "$BUILD/artifacts" "$SESSION_DIR/shots"
  rm -rf "$shot" "$tour"
  status=0
  QUORVANE_JOURNEY_EMAIL="$trial_email" QUORVANE_JOURNEY_PASSWORD="$trial_password" \
    xvfb-run -a -s "-screen 0 1440x1080x24" "$BUILD/bin/monitor_session" trial "$SESSION_DIR/shots" > /dev/null || status=$?
  cp -r "$SESSION_DIR/shots" "$tour"
  [ ! -f "$tour/monitor-live-light.png" ] || cp "$tour/monitor-live-light.png" "$shot"
  if [ ! -s "$shot" ]; then
    echo "no screenshot was written" >&2
    exit 1
  fi
  echo "screenshot: $shot"
  echo "pages: $tour"
  exit "$status"
fi

for program in quorvane libfakecan.so trial_backend make_firmware_package; do
  [ -e "$BUILD/bin/$program" ] || { bash scripts/build.sh -DQUORVANE_BUILD_TESTS=ON; break; }
done
mkdir -p "$work/config" "$work/data"
backend_pid=
runtime=$(mktemp -d)
trap '[ -z "$backend_pid" ] || kill "$backend_pid" 2> /dev/null; rm -rf "$runtime"' EXIT
start_trial
# Preferences of the trial stay in the build folder, away from your own.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
# The runtime folder holds the single-instance socket. A Wayland display named relative to
# the old folder keeps working by its full path.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
  export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY"
fi
export XDG_RUNTIME_DIR="$runtime"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD/bin/quorvane"
else
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" "$BUILD/bin/quorvane"
fi
