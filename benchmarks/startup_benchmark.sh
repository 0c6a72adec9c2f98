#!/usr/bin/env bash
# Start-up and steady-state figures of the application against the simulated BMS, under
# Xvfb, each run from a clean profile: launch to the first shown frame, then CPU (percent
# of one core) and memory while the monitor shows the polled BMS for 30 seconds. Each run
# is followed by the floor: a bare Qt window (bare_window), its first frame and its size.
#   benchmarks/startup_benchmark.sh [runs]   (default 3; QUORVANE_BENCH_SECONDS changes 30)
# Results: build/artifacts/benchmarks/monitor-session-<n>.json and bare-window-<n>.json.
# A measurement, not a test.
set -euo pipefail
source "$(dirname "$0")/../scripts/monitor-session-env.sh"
RUNS=${1:-3}
OUT="$BUILD/artifacts/benchmarks"
mkdir -p "$OUT"
# The launch instant is taken once the X server is up, just before the program starts.
launched() {
  xvfb-run -a -s "-screen 0 1440x1080x24" bash -c 'export QUORVANE_LAUNCH_EPOCH_MS=$(date +%s%3N); exec "$@"' launch "$@" > /dev/null
}
for n in $(seq 1 "$RUNS"); do
  fresh_profile
  launched "$BUILD/bin/monitor_session" benchmark "$OUT/monitor-session-$n.json"
  echo "run $n: $(tr -d '\n ' < "$OUT/monitor-session-$n.json")"
  launched "$BUILD/bin/bare_window" "$OUT/bare-window-$n.json"
  echo "floor $n: $(tr -d '\n ' < "$OUT/bare-window-$n.json")"
done
