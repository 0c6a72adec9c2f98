#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with clang in the sanitizer job's tree,
# build-sanitize (FUZZ_BUILD_DIR), and runs each on its seeds (fuzz/corpus/<name> and the
# large ones fuzz/make_seeds.py writes to build-sanitize/seeds/<name>, with -max_len from
# fuzz/corpus/<name>.max_len when there is one) for FUZZ_SECONDS seconds (60 unless told; CI gives 10), as
# many at once as there are cores (FUZZ_PARALLEL). Each input may take the seconds in
# fuzz/corpus/<name>.timeout (10 without one): at least 20 times the slowest seed on a quiet
# machine, so that a loaded one stays inside it. The seeds stay as they are: what a run
# finds new goes to build-sanitize/corpus/. A crash, a time-out or a broken property fails the
# run, names the seed when the input was one, and leaves the input in
# build-sanitize/findings/<harness>/; replay it with
#   build-sanitize/bin/<harness> build-sanitize/findings/<harness>/<file>
# --seed-times runs each seed once, in a process of its own, and prints per harness the
# slowest seed's CPU time and how many times it fits in the harness's limit.
# Usage: bash scripts/fuzz.sh [--seed-times] [harness-name ...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-${SANITIZE_BUILD_DIR:-build-sanitize}}
SECONDS_EACH=${FUZZ_SECONDS:-60}
started=$(date +%s)

# libFuzzer needs clang.
SANITIZE_CXX=clang++
source scripts/sanitize-tree.sh
seed_times=0
if [ "${1:-}" = --seed-times ]; then
  seed_times=1
  shift
fi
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
# A harness's own value beside its seeds, or the default.
setting() {
  if [ -f "fuzz/corpus/$1.$2" ]; then tr -d '[:space:]' <"fuzz/corpus/$1.$2"; else echo "$3"; fi
}
seed_files() {
  local base=${1%_fuzzer} folder
  for folder in fuzz/corpus/$base "$BUILD_DIR/seeds/$base"; do
    [ -d "$folder" ] && find "$folder" -type f | sort
  done
  return 0
}
export -f setting seed_files

if [ "$seed_times" -eq 1 ]; then
  printf '%-30s %8s %8s %7s  %s\n' harness cpu-s limit-s times "slowest seed"
  for name in "${harnesses[@]}"; do
    slowest=0 slowest_seed=-
    while IFS= read -r seed; do
      cpu=$( { TIMEFORMAT='%3U %3S'; time "$BUILD_DIR/bin/$name" -rss_limit_mb=2048 "$seed" >/dev/null 2>&1; } 2>&1 |
            awk '{ print $1 + $2 }')
      if awk -v a="$cpu" -v b="$slowest" 'BEGIN { exit !(a > b) }'; then slowest=$cpu slowest_seed=$seed; fi
    done < <(seed_files "$name")
    limit=$(setting "${name%_fuzzer}" timeout 10)
    printf '%-30s %8.2f %8s %7.0f  %s\n' "$name" "$slowest" "$limit" \
      "$(awk -v l="$limit" -v s="$slowest" 'BEGIN { print (s > 0 ? l / s : 0) }')" "$slowest_seed"
  done
  exit 0
fi

fuzz_one() {
  local name=$1
  local base=${name%_fuzzer}
  local seeds=fuzz/corpus/$base grown=$BUILD_DIR/corpus/$base findings=$BUILD_DIR/findings/$name
  local made=$BUILD_DIR/seeds/$base
  # A harness whose input may be large (up to its parser's cap) names that size beside its seeds.
  local limit=()
  [ -f "$seeds.max_len" ] && limit=(-max_len="$(setting "$base" max_len 0)")
  mkdir -p "$grown" "$findings"
  local corpora=("$grown")
  [ -d "$seeds" ] && corpora+=("$seeds")
  [ -d "$made" ] && corpora+=("$made")
  rm -f "$BUILD_DIR/$name.found"
  if ! "$BUILD_DIR/bin/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
       -timeout="$(setting "$base" timeout 10)" -rss_limit_mb=2048 "${limit[@]}" \
       -artifact_prefix="$findings/" "${corpora[@]}" >"$BUILD_DIR/$name.log" 2>&1; then
    touch "$BUILD_DIR/$name.found"
  fi
}
export -f fuzz_one
printf '%s\n' "${harnesses[@]}" | xargs -P "${FUZZ_PARALLEL:-$(nproc)}" -I{} bash -c 'fuzz_one {}'

# The seed an input the harness failed on was, if it was one: libFuzzer cuts a seed longer
# than -max_len to that length.
seed_of() {
  local input=$1 name=$2 seed seed_size
  local max_len size
  max_len=$(setting "${name%_fuzzer}" max_len 0)
  size=$(stat -c %s "$input")
  while IFS= read -r seed; do
    seed_size=$(stat -c %s "$seed")
    if [ "$seed_size" -eq "$size" ] || { [ "$seed_size" -gt "$size" ] && [ "$size" -eq "$max_len" ]; }; then
      if cmp -s -n "$size" "$input" "$seed"; then
        echo "$seed"
        return
      fi
    fi
  done < <(seed_files "$name"; [ -d "$BUILD_DIR/corpus/${name%_fuzzer}" ] && find "$BUILD_DIR/corpus/${name%_fuzzer}" -type f)
}

failed=()
printf '%-30s %8s %10s %12s %s\n' harness seconds "per-input" executions result
for name in "${harnesses[@]}"; do
  log=$BUILD_DIR/$name.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  result=clean
  if [ -f "$BUILD_DIR/$name.found" ]; then
    result="FOUND (see $log, input in $BUILD_DIR/findings/$name/)"
    failed+=("$name")
  fi
  printf '%-30s %8s %10s %12s %s\n' "$name" "$SECONDS_EACH" "$(setting "${name%_fuzzer}" timeout 10)" "${runs:-?}" \
    "$result"
done
echo "fuzz job: build $((built - started)) s, runs $(($(date +%s) - built)) s"
if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "---- $name"
    # libFuzzer names the input it kept, not the seed it came from.
    sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$BUILD_DIR/$name.log" | while IFS= read -r input; do
      [ -f "$input" ] || continue
      seed=$(seed_of "$input" "$name")
      echo "$name failed on ${seed:+the seed $seed, }the input $input"
    done
    grep -E -A25 "ERROR: |property broken|unexpected|runtime error" "$BUILD_DIR/$name.log" | head -60 || tail -40 "$BUILD_DIR/$name.log"
  done
  exit 1
fi
