#!/usr/bin/env bash
# Start-up and steady-state figures of the application against the simulated BMS, under
# Xvfb, each run from a clean profile: launch to the first shown frame, then CPU (percent
# of one core) and memory while the monitor shows the polled BMS for 30 seconds. Each run
# is followed by the floor: a bare Qt window (bare_window), its first frame and its size.
#   benchmarks/startup_benchmark.sh [runs] [--callgrind]
#     runs: default 3; QUORVANE_BENCH_SECONDS changes the 30 seconds
#     --callgrind: also the instructions from the start to the first frame of each, under
#                  callgrind (steady on a busy machine), once: those of every thread, and
#                  those of the UI thread alone (the application loads its fonts on a
#                  thread of its own beside it, so the UI thread's are the first frame's path)
# Results in build/artifacts/benchmarks/: monitor-session-<n>.json and bare-window-<n>.json,
# and startup-<n>.json with both first frames and memory figures and their ratios to the
# floor of the same run (startup-instructions.json for --callgrind). A measurement, not a test.
set -euo pipefail
RUNS=3
CALLGRIND=0
for arg in "$@"; do
  case "$arg" in
    --callgrind) CALLGRIND=1 ;;
    *) RUNS=$arg ;;
  esac
done
source "$(dirname "$0")/../scripts/monitor-session-env.sh"
OUT="$BUILD/artifacts/benchmarks"
mkdir -p "$OUT"
# The launch instant is taken once the X server is up, just before the program starts.
launched() {
  xvfb-run -a -s "-screen 0 1440x1080x24" bash -c 'export QUORVANE_LAUNCH_EPOCH_MS=$(date +%s%3N); exec "$@"' launch "$@" > /dev/null
}
# startup.json from the session's and the floor's figures: each with its ratio to the floor.
ratios() {
  python3 - "$@" <<'PY'
import json, sys
session, floor, target = (json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), sys.argv[3])
out = {"launchToFirstFrameMs": session["launchToFirstFrameMs"],
       "bareWindowLaunchToFirstFrameMs": floor["launchToFirstFrameMs"],
       "rssMaxKb": session["rssMaxKb"], "bareWindowRssKb": floor["rssKb"]}
if floor["launchToFirstFrameMs"] > 0 and session["launchToFirstFrameMs"] > 0:
    out["firstFrameToBareWindow"] = session["launchToFirstFrameMs"] / floor["launchToFirstFrameMs"]
if floor["rssKb"] > 0:
    out["rssMaxToBareWindow"] = session["rssMaxKb"] / floor["rssKb"]
json.dump(out, open(target, "w"), indent=2)
print(json.dumps(out))
PY
}
for n in $(seq 1 "$RUNS"); do
  fresh_profile
  launched "$BUILD/bin/monitor_session" benchmark "$OUT/monitor-session-$n.json"
  echo "run $n: $(tr -d '\n ' < "$OUT/monitor-session-$n.json")"
  launched "$BUILD/bin/bare_window" "$OUT/bare-window-$n.json"
  echo "floor $n: $(tr -d '\n ' < "$OUT/bare-window-$n.json")"
  ratios "$OUT/monitor-session-$n.json" "$OUT/bare-window-$n.json" "$OUT/startup-$n.json"
done
if [ "$CALLGRIND" = 1 ]; then
  CG="$SESSION_DIR/callgrind"
  mkdir -p "$CG"
  fresh_profile
  launched valgrind --tool=callgrind --callgrind-out-file="$CG/session.out" "$BUILD/bin/monitor_session" benchmark "$CG/unused.json" 2> "$CG/session.log" || true
  fresh_profile
  # The dump at the first frame, per thread: <file>.1-01 is the UI thread's.
  launched valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$CG/threads.out" "$BUILD/bin/monitor_session" benchmark "$CG/unused.json" 2> "$CG/threads.log" || true
  launched valgrind --tool=callgrind --callgrind-out-file="$CG/floor.out" "$BUILD/bin/bare_window" "$CG/unused.json" 2> "$CG/floor.log" || true
  python3 - "$CG/session.out.1" "$CG/threads.out.1-01" "$CG/floor.out.1" "$OUT/startup-instructions.json" <<'PY'
import json, sys
def summary(path):
    for line in open(path):
        if line.startswith("summary:"):
            return int(line.split()[1])
    raise SystemExit(f"no summary in {path}")
session, ui, floor = summary(sys.argv[1]), summary(sys.argv[2]), summary(sys.argv[3])
out = {"instructionsToFirstFrame": session, "uiThreadInstructionsToFirstFrame": ui,
       "bareWindowInstructionsToFirstFrame": floor, "instructionsToBareWindow": session / floor,
       "uiThreadInstructionsToBareWindow": ui / floor}
json.dump(out, open(sys.argv[4], "w"), indent=2)
print(json.dumps(out))
PY
fi
