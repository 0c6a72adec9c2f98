#!/usr/bin/env bash
# The window at the sizes the program allows (a measurement, not a test): the robot program
# under Xvfb against the simulated BMS, from a clean profile, saves 10,000 run records, reads
# an event log of 10,000 records on the Log page and opens a 16 MiB pack, each beside the
# same actions at a small size (see benchmarks/monitor_session/scale_benchmark.h).
#   benchmarks/scale_benchmark.sh [--records N] [--small-records N] [--log N] [--small-log N]
#                                 [--log-seconds S] [--pack-bytes N] [--small-pack-bytes N]
#                                 [--small-pack-example] [--only records,log,pack]
# The data folder (the run records' database and reports) lies on a tmpfs where there is
# one: 10,000 saves with their reports are some 40,000 committed writes, which a disk's
# syncs on a busy machine stretch to a quarter of an hour. The measured actions only read.
# The log is read at the protocol's pace (a record takes at least 100 ms), so 10,000 records
# take about half an hour: the reading stops after --log-seconds (120; 0: no limit) and the
# figures say how far it came.
# Each size of the run records is measured in a process and a data folder of its own, so that
# the page's first open is a new session's (a store opened at the small size first hides the
# opening's cost): the small size's figures land in scale-records-small.json, and the large
# size's run compares them.
# The run records' figures end with the delete preview (all records, from "Clear all" to its
# confirmation); the 16 MiB pack is opened twice, and the resident size after each is told.
# SCALE_BLAME=1 writes the UI thread's stacks during each stall of 80 ms or more
# (SCALE_BLAME_MS=N: of N ms or more) to the standard error, with function names from
# addr2line (benchmarks/monitor_session/stall_blame.h).
# The result lands in build/artifacts/benchmarks/scale.json; the lines of the figures on the
# standard output.
set -euo pipefail
source "$(dirname "$0")/../scripts/monitor-session-env.sh"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  DATA_DIR=$(mktemp -d -p /dev/shm quorvane-scale-data.XXXXXX)
  trap 'rm -rf "$SESSION_DIR" "$RUNTIME_DIR" "$DATA_DIR"' EXIT
  export XDG_DATA_HOME=$DATA_DIR
fi
ONLY=records,log,pack
SMALL_RECORDS=100
LARGE_RECORDS=10000
PASSED=()
while [ $# -gt 0 ]; do
  case "$1" in
    --only) ONLY=$2; shift 2 ;;
    --records) LARGE_RECORDS=$2; shift 2 ;;
    --small-records) SMALL_RECORDS=$2; shift 2 ;;
    *) PASSED+=("$1"); shift ;;
  esac
done
OTHERS=$(echo ",$ONLY," | sed 's/,records,/,/g; s/^,//; s/,$//')
scale() {
  fresh_profile
  xvfb-run -a -s "-screen 0 1440x1080x24" "$BUILD/bin/monitor_session" scale "$@"
}
OUT="$BUILD/artifacts/benchmarks"
mkdir -p "$OUT"
if [[ ",$ONLY," == *,records,* ]]; then
  scale "$OUT/scale-records-small.json" "${PASSED[@]}" --only records --records-at "$SMALL_RECORDS"
  scale "$OUT/scale.json" "${PASSED[@]}" --only records --records-at "$LARGE_RECORDS" \
    --records-baseline "$OUT/scale-records-small.json"
fi
if [ -n "$OTHERS" ]; then
  RESULT="$OUT/scale.json"
  [[ ",$ONLY," == *,records,* ]] && RESULT="$OUT/scale-others.json"
  scale "$RESULT" "${PASSED[@]}" --only "$OTHERS"
fi
echo "figures in $OUT"
