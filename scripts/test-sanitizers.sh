#!/usr/bin/env bash
# The sanitizer job: every test program built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of its own (build-sanitize), the journey tests with
# the robot program built the same way; any report fails the run. ccache makes reruns cheap.
# The fuzz job (scripts/fuzz.sh) builds its harnesses in the same folder.
# Prints its wall time; SANITIZE_PROGRAMS="a_test b_test" runs only those test files.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
started=$(date +%s)

source scripts/sanitize-tree.sh

# Each test file (its name without .cpp) runs in the program of its folder; the build wrote
# which (tests/CMakeLists.txt). SANITIZE_PROGRAMS names the files to run.
declare -A program_of
while read -r name program; do program_of[$name]=$program; done <"$BUILD_DIR/test-programs.txt"
programs=()
if [ -n "${SANITIZE_PROGRAMS:-}" ]; then
  read -r -a programs <<<"$SANITIZE_PROGRAMS"
else
  mapfile -t programs < <(printf '%s\n' "${!program_of[@]}" | sort)
fi
targets=()
for program in "${programs[@]}"; do
  [ -n "${program_of[$program]:-}" ] || { echo "sanitizer job: no test file $program" >&2; exit 1; }
  targets+=("${program_of[$program]}")
done
mapfile -t targets < <(printf '%s\n' "${targets[@]}" | sort -u)
# The journey tests depend on the robot program, so it is built with them.
# The leak check is on (SANITIZE_LEAKS=0 leaves it out), with the probe that proves it (below).
leaks=${SANITIZE_LEAKS:-1}
extra=()
[ "$leaks" = 1 ] && extra=(leak_probe)
cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}" --target "${extra[@]}" "${targets[@]}"
built=$(date +%s)

export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# Reports inside system libraries that are not ours are suppressed one by one, each with its
# reason, in scripts/sanitizer-suppressions/.
suppressions=$PWD/scripts/sanitizer-suppressions
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=$leaks:strict_string_checks=1:detect_stack_use_after_return=1:abort_on_error=1:suppressions=$suppressions/asan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$suppressions/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp}

# With the leak check, a leak in our own code must fail the job: the probe drops an object of
# ours from a slot of the event loop, with Qt's libraries on its stack, and must be reported
# past the suppressions.
if [ "$leaks" = 1 ]; then
  probe_log="$BUILD_DIR/leak-probe.log"
  if ASAN_OPTIONS="$ASAN_OPTIONS:abort_on_error=0" "$BUILD_DIR/bin/leak_probe" >"$probe_log" 2>&1 || ! grep -q 'dropProbeRecord' "$probe_log" ||
     ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$probe_log"; then
    echo "sanitizer job: the leak check did not report the probe's leak (see $probe_log)" >&2
    exit 1
  fi
fi
# Each program runs whole, several at a time (the robot of a journey test inherits the
# options); a program that fails, or runs no test case, fails the job.
log_dir="$BUILD_DIR/sanitizer-logs"
rm -rf "$log_dir"
mkdir -p "$log_dir"
run_one() {
  local program=$1 executable=$2 log="$log_dir/$1.log" launch=()
  # Qt WebEngine cannot make its shared OpenGL context offscreen: real web pages get an
  # X server of their own, as under CTest. The engine's own allocator frees some of its
  # objects with a sized delete of another type, inside the library, which the check of
  # new/delete sizes reports. ASan cannot scope that check to a library or to frames (its
  # suppressions do not apply to it), so it is off for the web page programs only; our code
  # there is still checked for everything else, and the rest of the suite checks it too.
  # The engine's GL context loads Mesa's software driver, and the GL library unloads it
  # before the leak check, which then cannot name the driver's blocks for its suppression:
  # it is preloaded there, so that it stays (past ASan's check that it comes first).
  # The check of stack use after return moves every frame of the engine to ASan's own
  # stacks, and the instrumented engine then misses the pages' time limits: off there only.
  local engine=(ASAN_OPTIONS="$ASAN_OPTIONS:new_delete_type_mismatch=0:verify_asan_link_order=0:detect_stack_use_after_return=0")
  [ -f "$gl_driver" ] && engine+=(LD_PRELOAD="$gl_driver")
  if [[ $program =~ ^(pack_web_(view|library|prewarm)|script_session_web|engine_(network|clipboard))_test$ ]]; then
    launch=(xvfb-run -a env QT_QPA_PLATFORM=xcb "${engine[@]}")
  # The benchmarks' screen watcher reads the X screen that the file's window draws on.
  elif [[ $program == screen_frame_watch_test ]]; then
    launch=(xvfb-run -a env QT_QPA_PLATFORM=xcb)
  # The journeys whose robot opens pack pages load the same engine in the robot program.
  elif [[ $program =~ ^(script|records)_journey_test$ ]]; then
    launch=(env "${engine[@]}")
  # Every other journey whose robot passes the Scripts page starts the engine there too (the
  # page makes it ready as it first shows), and with it the GL driver: kept loaded the same way.
  # So do the files that start the program itself on an X server: the X platform loads the
  # GL library as it starts, and the driver with it.
  elif [[ ( $program =~ _journey_test$ || $program =~ ^(app_start|installed_program)_test$ ) && -f $gl_driver ]]; then
    launch=(env ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD="$gl_driver")
  fi
  local attempt
  # The time-out ends a program that hangs, nothing else: the script journey's four runs
  # take over ten minutes on a loaded machine.
  for attempt in 1 2; do
    if timeout 3600 "${launch[@]}" "$BUILD_DIR/bin/$executable" --tests-of="$program" >"$log" 2>&1 &&
       grep -q '^\[  PASSED  \] [1-9]' "$log"; then
      return 0
    fi
    # LeakSanitizer's own stop-the-world tracer sometimes crashes at a process's exit on a
    # busy machine ("Tracer caught signal 11"): a fault of the tool that checked nothing,
    # not a finding. Such a run is made once more, and its log kept beside the new one; a
    # log with any report of the sanitizers in it is never run again.
    [ "$attempt" = 1 ] && grep -q 'LeakSanitizer has encountered a fatal error' "$log" &&
      grep -q '^Tracer caught signal' "$log" &&
      ! grep -qE 'ERROR: (Address|Leak)Sanitizer: [a-z]|runtime error' "$log" || break
    mv "$log" "$log_dir/$program.tracer-crash.txt"
    echo "sanitizer job: $program: the leak check's tracer crashed at a process's exit; run again" >&2
  done
  echo "sanitizer job: $program failed" >&2
  grep -E -m1 -A40 "ERROR: (Address|Leak)Sanitizer|runtime error|\[  FAILED  \]" "$log" >&2 || tail -n 60 "$log" >&2
  touch "$log_dir/$program.failed"
  return 1
}
export -f run_one
gl_driver=$(find /usr/lib -path '*/dri/swrast_dri.so' 2>/dev/null | head -n 1)
export BUILD_DIR log_dir gl_driver
# The longest programs (the journeys drive the whole program) start first.
# The programs with real web pages (the Scripts journey's robot among them) run last, two at
# a time: an instrumented engine starting beside a full machine misses the pages' own time limits.
web='^(pack_web_(view|library|prewarm)|script_session_web|script_journey)_test$'
ordered=() pages=()
for program in "${programs[@]}"; do [[ $program == *journey_test && ! $program =~ $web ]] && ordered+=("$program"); done
for program in "${programs[@]}"; do
  if [[ $program =~ $web ]]; then pages+=("$program"); elif [[ $program != *journey_test ]]; then ordered+=("$program"); fi
done
with_program() { for program in "$@"; do echo "$program ${program_of[$program]}"; done; }
if [ "${#ordered[@]}" -gt 0 ]; then
  with_program "${ordered[@]}" | xargs -P "${SANITIZE_PARALLEL:-$(nproc)}" -I{} bash -c 'run_one {}' || true
fi
if [ "${#pages[@]}" -gt 0 ]; then
  with_program "${pages[@]}" | xargs -P 2 -I{} bash -c 'run_one {}' || true
fi
failed=$(find "$log_dir" -name '*.failed' | wc -l)
cases=$(cat "$log_dir"/*.log | grep -h '^\[  PASSED  \]' | awk '{s+=$4} END{print s+0}')
finished=$(date +%s)
echo "sanitizer job: ${#programs[@]} test files in ${#targets[@]} programs, build $((built - started)) s, run $((finished - built)) s"
echo "sanitizers: $cases cases passed, $failed programs failed"
[ "$failed" -eq 0 ]
