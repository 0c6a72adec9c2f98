#!/usr/bin/env bash
# Start-up and steady-state figures of the application against the simulated BMS, under
# Xvfb, each run from a clean profile: launch to the first frame, as the X screen shows it
# (screen_frame_watch, beside the program) and at the main view's first paint, then CPU (percent
# of one core) and memory while the monitor shows the polled BMS for 30 seconds, then the
# first pack page: "Example script" pressed on the Scripts page to the page's ready, and
# the resident size then, with the longest the window stood still from the Scripts tab to
# that press (the page makes the web engine ready as it first shows; the application's
# QUORVANE_PACK_PREWARM=never|first-frame|scripts-page, passed through, compares the
# settings). Each run is followed by the floors: a plain Qt window with a few labels and a
# button (bare_window), its first frame both ways and its size, and a bare Qt WebEngine view that loads a
# local page (bare_web_view), its time to the load, the longest its window stood still
# meanwhile (the engine's start) and its size then. glDriverWithScriptsPage says whether the
# program had loaded a GL driver of Mesa's by the time the Scripts page showed.
#   benchmarks/startup_benchmark.sh [runs] [--callgrind]
#     runs: default 3; QUORVANE_BENCH_SECONDS changes the 30 seconds
#     --callgrind: also the instructions from the start to the first frame of each, under
#                  callgrind (steady on a busy machine), once: those of every thread, and
#                  those of the UI thread alone (the application loads its fonts on a
#                  thread of its own beside it, so the UI thread's are the first frame's path)
# Results in build/artifacts/benchmarks/: monitor-session-<n>.json, bare-window-<n>.json and
# bare-web-view-<n>.json (each with its *-screen-<n>.json), startup-<n>.json with the figures and their ratios to the floors
# of the same run, and startup-median.json with the median of each over the runs
# (startup-instructions.json for --callgrind). A measurement, not a test.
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
# Beside the program, screen_frame_watch notes when its window's first frame reached the
# screen (the window's place: 1280 by 900 at 10, 10) into <screen.json>, which it has held
# from before the start.
#   launched <screen.json> <program> [arguments]
launched() {
  local screen=$1
  shift
  xvfb-run -a -s "-screen 0 1440x1080x24" bash -c '
    watch=$1 screen=$2 ready=$2.ready
    shift 2
    rm -f "$ready" "$screen"
    "$watch" "$screen" "$ready" 10 10 1280 900 &
    watcher=$!
    while [ ! -e "$ready" ]; do
      kill -0 "$watcher" 2> /dev/null || { echo "screen_frame_watch did not start" >&2; exit 1; }
      sleep 0.002
    done
    export QUORVANE_LAUNCH_EPOCH_MS=$(date +%s%3N)
    echo "$QUORVANE_LAUNCH_EPOCH_MS" > "$ready"
    status=0
    "$@" || status=$?
    # Every program here lives on for a second past its first frame: a watcher still
    # watching then saw none.
    kill "$watcher" 2> /dev/null || true
    wait "$watcher" 2> /dev/null || true
    [ -s "$screen" ] || echo "{\"launchToScreenFrameMs\": -1}" > "$screen"
    rm -f "$ready"
    exit "$status"' launch "$BUILD/bin/screen_frame_watch" "$screen" "$@" > /dev/null
}
# startup.json from the session's and the floors' figures: each with its ratio to its floor.
ratios() {
  python3 - "$@" <<'PY'
import json, sys
session, floor, web, screen, floorScreen, target = (
    json.load(open(sys.argv[1])), json.load(open(sys.argv[2])), json.load(open(sys.argv[3])),
    json.load(open(sys.argv[4])), json.load(open(sys.argv[5])), sys.argv[6])
out = {"launchToScreenFrameMs": screen["launchToScreenFrameMs"],
       "bareWindowLaunchToScreenFrameMs": floorScreen["launchToScreenFrameMs"],
       "launchToFirstFrameMs": session["launchToFirstFrameMs"],
       "bareWindowLaunchToFirstFrameMs": floor["launchToFirstFrameMs"],
       "cpuPercentOfOneCore": session["cpuPercentOfOneCore"],
       "rssMaxKb": session["rssMaxKb"], "bareWindowRssKb": floor["rssKb"],
       "exampleToReadyMs": session["exampleToReadyMs"], "bareWebViewLoadMs": web["loadMs"],
       "bareWebViewStallMs": web.get("longestStallMs", -1),
       "exampleToProgressFrameMs": session["exampleToProgressFrameMs"],
       "longestUiStallMs": session["longestUiStallMs"],
       "scriptsPageStallMs": session.get("scriptsPageStallMs", -1),
       "glDriverWithScriptsPage": int(session.get("glDriverWithScriptsPage", False)),
       "rssAfterPackKb": session["rssAfterPackKb"], "bareWebViewRssKb": web["rssKb"],
       "treeRssAfterPackKb": session["treeRssAfterPackKb"], "bareWebViewTreeRssKb": web["treeRssKb"]}
def ratio(name, value, base):
    if value > 0 and base > 0:
        out[name] = value / base
ratio("screenFrameToBareWindow", screen["launchToScreenFrameMs"], floorScreen["launchToScreenFrameMs"])
ratio("firstFrameToBareWindow", session["launchToFirstFrameMs"], floor["launchToFirstFrameMs"])
ratio("rssMaxToBareWindow", session["rssMaxKb"], floor["rssKb"])
ratio("exampleToReadyToBareWebView", session["exampleToReadyMs"], web["loadMs"])
ratio("rssAfterPackToBareWebView", session["rssAfterPackKb"], web["rssKb"])
ratio("treeRssAfterPackToBareWebView", session["treeRssAfterPackKb"], web["treeRssKb"])
json.dump(out, open(target, "w"), indent=2)
print(json.dumps(out))
PY
}
for n in $(seq 1 "$RUNS"); do
  fresh_profile
  launched "$OUT/monitor-session-screen-$n.json" "$BUILD/bin/monitor_session" benchmark "$OUT/monitor-session-$n.json"
  echo "run $n: $(tr -d '\n ' < "$OUT/monitor-session-$n.json") $(cat "$OUT/monitor-session-screen-$n.json")"
  launched "$OUT/bare-window-screen-$n.json" "$BUILD/bin/bare_window" "$OUT/bare-window-$n.json"
  echo "floor $n: $(tr -d '\n ' < "$OUT/bare-window-$n.json") $(cat "$OUT/bare-window-screen-$n.json")"
  fresh_profile
  launched "$OUT/bare-web-view-screen-$n.json" "$BUILD/bin/bare_web_view" "$OUT/bare-web-view-$n.json"
  echo "web view floor $n: $(tr -d '\n ' < "$OUT/bare-web-view-$n.json")"
  ratios "$OUT/monitor-session-$n.json" "$OUT/bare-window-$n.json" "$OUT/bare-web-view-$n.json" \
    "$OUT/monitor-session-screen-$n.json" "$OUT/bare-window-screen-$n.json" "$OUT/startup-$n.json"
done
# The median of every figure and ratio over the runs: one run on a busy machine says little.
python3 - "$OUT" "$RUNS" <<'PY'
import json, statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
results = [json.load(open(f"{out}/startup-{n}.json")) for n in range(1, runs + 1)]
median = {key: statistics.median(r[key] for r in results if key in r) for key in results[0]}
json.dump(median, open(f"{out}/startup-median.json", "w"), indent=2)
print("median:", json.dumps(median))
PY
if [ "$CALLGRIND" = 1 ]; then
  CG="$SESSION_DIR/callgrind"
  mkdir -p "$CG"
  fresh_profile
  launched "$CG/screen.json" valgrind --tool=callgrind --callgrind-out-file="$CG/session.out" "$BUILD/bin/monitor_session" benchmark "$CG/unused.json" 2> "$CG/session.log" || true
  fresh_profile
  # The dump at the first frame, per thread: <file>.1-01 is the UI thread's.
  launched "$CG/screen.json" valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$CG/threads.out" "$BUILD/bin/monitor_session" benchmark "$CG/unused.json" 2> "$CG/threads.log" || true
  launched "$CG/screen.json" valgrind --tool=callgrind --callgrind-out-file="$CG/floor.out" "$BUILD/bin/bare_window" "$CG/unused.json" 2> "$CG/floor.log" || true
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
