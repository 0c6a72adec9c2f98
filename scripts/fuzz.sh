#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with clang in build-fuzz and runs each on its seed
# seeds (fuzz/corpus/<name> and the large ones fuzz/make_seeds.py writes to
# build-fuzz/seeds/<name>, with -max_len from fuzz/corpus/<name>.max_len when there is one)
# for FUZZ_SECONDS seconds (60 unless told; CI gives 10), as
# many at once as there are cores (FUZZ_PARALLEL). The seeds stay as they are: what a run
# finds new goes to build-fuzz/corpus/. A crash or a broken property fails the run and
# leaves its input in build-fuzz/findings/<harness>/; replay it with
#   build-fuzz/bin/<harness> build-fuzz/findings/<harness>/<file>
# Usage: bash scripts/fuzz.sh [harness-name ...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
started=$(date +%s)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DQUORVANE_FUZZ=ON >/dev/null
harnesses=("$@")
if [ "${#harnesses[@]}" -eq 0 ]; then
  for source in fuzz/*_fuzzer.cpp; do harnesses+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}" --target "${harnesses[@]}"
python3 fuzz/make_seeds.py "$BUILD_DIR/seeds"
built=$(date +%s)

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
export BUILD_DIR SECONDS_EACH
fuzz_one() {
  local name=$1
  local seeds=fuzz/corpus/${name%_fuzzer} grown=$BUILD_DIR/corpus/${name%_fuzzer} findings=$BUILD_DIR/findings/$name
  local made=$BUILD_DIR/seeds/${name%_fuzzer}
  # A harness whose input may be large (up to its parser's cap) names that size beside its seeds.
  local limit=()
  [ -f "$seeds.max_len" ] && limit=(-max_len="$(tr -d '[:space:]' <"$seeds.max_len")")
  mkdir -p "$grown" "$findings"
  local corpora=("$grown")
  [ -d "$seeds" ] && corpora+=("$seeds")
  [ -d "$made" ] && corpora+=("$made")
  rm -f "$BUILD_DIR/$name.found"
  if ! "$BUILD_DIR/bin/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 "${limit[@]}" \
       -artifact_prefix="$findings/" "${corpora[@]}" >"$BUILD_DIR/$name.log" 2>&1; then
    touch "$BUILD_DIR/$name.found"
  fi
}
export -f fuzz_one
printf '%s\n' "${harnesses[@]}" | xargs -P "${FUZZ_PARALLEL:-$(nproc)}" -I{} bash -c 'fuzz_one {}'

failed=()
printf '%-26s %8s %12s %s\n' harness seconds executions result
for name in "${harnesses[@]}"; do
  log=$BUILD_DIR/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  result=clean
  if [ -f "$BUILD_DIR/$name.found" ]; then
    result="FOUND (see $log, input in $BUILD_DIR/findings/$name/)"
    failed+=("$name")
  fi
  printf '%-26s %8s %12s %s\n' "$name" "$SECONDS_EACH" "${runs:-?}" "$result"
done
echo "fuzz job: build $((built - started)) s, runs $(($(date +%s) - built)) s"
if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "---- $name"
    grep -E -A25 "ERROR: |property broken|unexpected|runtime error" "$BUILD_DIR/$name.log" | head -60 || tail -40 "$BUILD_DIR/$name.log"
  done
  exit 1
fi
