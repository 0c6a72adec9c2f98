#!/usr/bin/env bash
# The window at the sizes the program allows (a measurement, not a test): the robot program
# under Xvfb against the simulated BMS, from a clean profile, saves 10,000 run records, reads
# an event log of 10,000 records on the Log page and opens a 16 MiB pack, each beside the
# same actions at a small size (see benchmarks/monitor_session/scale_benchmark.h).
#   benchmarks/scale_benchmark.sh [--records N] [--small-records N] [--log N] [--small-log N]
#                                 [--log-seconds S] [--pack-bytes N] [--small-pack-bytes N]
#                                 [--only records,log,pack]
# The data folder (the run records' database and reports) lies on a tmpfs where there is
# one: 10,000 saves with their reports are some 40,000 committed writes, which a disk's
# syncs on a busy machine stretch to a quarter of an hour. The measured actions only read.
# The log is read at the protocol's pace (a record takes at least 100 ms), so 10,000 records
# take about half an hour: the reading stops after --log-seconds (120; 0: no limit) and the
# figures say how far it came.
# The result lands in build/artifacts/benchmarks/scale.json; the lines of the figures on the
# standard output.
set -euo pipefail
source "$(dirname "$0")/../scripts/monitor-session-env.sh"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  DATA_DIR=$(mktemp -d -p /dev/shm quorvane-scale-data.XXXXXX)
  trap 'rm -rf "$SESSION_DIR" "$RUNTIME_DIR" "$DATA_DIR"' EXIT
  export XDG_DATA_HOME=$DATA_DIR
fi
OUT="$BUILD/artifacts/benchmarks"
mkdir -p "$OUT"
fresh_profile
xvfb-run -a -s "-screen 0 1440x1080x24" "$BUILD/bin/monitor_session" scale "$OUT/scale.json" "$@"
echo "figures in $OUT/scale.json"
