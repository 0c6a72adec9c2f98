#!/usr/bin/env bash
# The sanitizer job: the device-side, core and view-flow tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer in a folder of their own (build-sanitize); any report of
# either fails the run. A subset, to keep CI time in bounds; ccache makes reruns cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
# Every program in these test folders...
FOLDERS=(communication core deep_link model privacy protocol sim task tools view_model)
# ...and the view programs that open and tear down panels and dialogs.
VIEW_PROGRAMS=(device_panel_flow_test header_view_test startup_sequence_test main_view_test dialog_and_page_test
               access_management_journey_test
               cloud_config_page_view_test)

programs=()
for folder in "${FOLDERS[@]}"; do
  while IFS= read -r source; do
    programs+=("$(basename "$source" .cpp)")
  done < <(find "tests/$folder" -name '*_test.cpp' | sort)
done
programs+=("${VIEW_PROGRAMS[@]}")

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_TESTS=ON \
      -DQUORVANE_SANITIZE=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}" --target "${programs[@]}"

export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:strict_string_checks=1:detect_stack_use_after_return=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each program runs whole, several at a time; a program that fails, or runs no test case,
# fails the job.
failed=0
log_dir="$BUILD_DIR/sanitizer-logs"
mkdir -p "$log_dir"
run_one() {
  local program=$1 log="$log_dir/$1.log"
  if ! timeout 600 "$BUILD_DIR/bin/$program" >"$log" 2>&1 || ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
    echo "sanitizer job: $program failed" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
}
export -f run_one
export BUILD_DIR log_dir
printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}' || failed=1
cases=$(cat "$log_dir"/*.log | grep -h '^\[  PASSED  \]' | awk '{s+=$4} END{print s+0}')
echo "sanitizer job: ${#programs[@]} programs"
echo "sanitizers: $cases passed, $failed failed"
exit $failed
