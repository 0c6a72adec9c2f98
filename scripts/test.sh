#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The benchmarks are left out: no test runs them.
bash scripts/build.sh -DQUORVANE_BUILD_TESTS=ON -DQUORVANE_BUILD_BENCHMARKS=OFF
export QT_QPA_PLATFORM=offscreen
# Qt WebEngine refuses its sandbox when running as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu}"
# Every job runs even when one before it failed, so one run shows all that is wrong; the
# run fails at the end when any of them did.
failed=()
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 300 ||
  failed+=(suite)
# The sanitizer job (QUORVANE_SANITIZE_JOB=0 leaves it out): every test program with ASan and
# UBSan in build-sanitize, with the leak check (SANITIZE_LEAKS=0 leaves it out). Then each fuzz harness for FUZZ_SECONDS (10) on its
# corpus, all at once, built in the same tree (QUORVANE_FUZZ_JOB=0 leaves it out): a
# regression of a parser's properties fails CI there.
if [ "${QUORVANE_SANITIZE_JOB:-1}" = 1 ]; then
  bash scripts/test-sanitizers.sh || failed+=(sanitizers)
fi
if [ "${QUORVANE_FUZZ_JOB:-1}" = 1 ]; then
  FUZZ_SECONDS=${FUZZ_SECONDS:-10} bash scripts/fuzz.sh || failed+=(fuzz)
fi
if [ "${#failed[@]}" -gt 0 ]; then
  failed_tests=${BUILD_DIR:-build}/Testing/Temporary/LastTestsFailed.log
  if [[ " ${failed[*]} " == *" suite "* && -f $failed_tests ]]; then
    echo "---- suite: failed programs (their output is above): $(cut -d: -f2 "$failed_tests" | xargs)" >&2
  fi
  # What failed in the sanitizer job is said again here, at the end, where a shortened log
  # still shows it: each program and the start of its report.
  for marker in "${SANITIZE_BUILD_DIR:-build-sanitize}"/sanitizer-logs/*.failed; do
    [[ -e $marker && " ${failed[*]} " == *" sanitizers "* ]] || continue
    echo "---- sanitizer job: $(basename "$marker" .failed) failed" >&2
    grep -E -m1 -A25 "ERROR: (Address|Leak)Sanitizer|runtime error|\[  FAILED  \]|Failure$" "${marker%.failed}.log" >&2 ||
      tail -n 30 "${marker%.failed}.log" >&2
  done
  echo "test run failed: ${failed[*]}" >&2
  exit 1
fi
echo "test run passed"
