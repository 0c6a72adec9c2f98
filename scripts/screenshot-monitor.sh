#!/usr/bin/env bash
# Starts the application under Xvfb from a clean profile against the simulated BMS (fake
# vendor CAN library), lets the robot agree to both consents and connect GC_CAN1, and saves
# the monitor page with live data in the light and the dark theme.
#   scripts/screenshot-monitor.sh [output folder]   (default build/artifacts/screenshots)
set -euo pipefail
source "$(dirname "$0")/monitor-session-env.sh"
OUT=$(realpath -m "${1:-$BUILD/artifacts/screenshots}")
mkdir -p "$OUT"
xvfb-run -a -s "-screen 0 1440x1080x24" "$BUILD/bin/monitor_session" screenshot "$OUT"
ls -l "$OUT"/monitor-live-*.png
