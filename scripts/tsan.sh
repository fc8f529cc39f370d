#!/usr/bin/env bash
# Every test under ThreadSanitizer, then a summary of its reports grouped by their first frame in
# our own code ("no own-code report" when there is none). Too slow for every run: not part of
# scripts/test.sh. Builds into build-tsan/; the reports stay in build-tsan/tsan-reports/.
#   scripts/tsan.sh [ctest arguments, e.g. -R Shortcut]
# TORVEL_TSAN_JOBS (default 4) and TORVEL_TSAN_TIMEOUT (seconds per test, default 1800) tune the
# run; TORVEL_TSAN_SUPPRESSIONS= (empty) runs without tests/tsan.supp.
# Exits non-zero when a test failed or a report has a frame of our own.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs="${TORVEL_TSAN_JOBS:-4}"
timeout="${TORVEL_TSAN_TIMEOUT:-1800}"
suppressions="${TORVEL_TSAN_SUPPRESSIONS-$root/tests/tsan.supp}"
build=build-tsan
reports="$root/$build/tsan-reports"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEL_TSAN=ON \
    -DTORVEL_BUILD_BENCH=OFF >/dev/null || exit 1
fi
TORVEL_BUILD_TREE="$build" TORVEL_BUILD_JOBS="$jobs" nice -n 10 bash scripts/build.sh ||
  { echo "build failed"; exit 1; }

cleanup() {
  if declare -F torvel_test_env_stop >/dev/null; then torvel_test_env_stop; fi
}
trap cleanup EXIT
source scripts/lib/test_env.sh
torvel_test_env_start

rm -rf "$reports"
mkdir -p "$reports"
# Open to every user, as /tmp is: a test that runs the program as another user (nobody) would
# otherwise be ended by the sanitizer, which cannot open its report file.
chmod 1777 "$reports"
# Reports go to one file per process (programs the tests start included) and do not change any
# exit code, so a test fails only for its own reasons; the summary below judges the reports.
options="log_path=$reports/r halt_on_error=0 exitcode=0 second_deadlock_stack=1 print_suppressions=1"
[ -n "$suppressions" ] && options="$options suppressions=$suppressions"
export TSAN_OPTIONS="$options ${TSAN_OPTIONS:-}"

nice -n 10 ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout "$timeout" "$@" \
  >"$reports/ctest.log" 2>&1
tests_rc=$?
grep -E "tests passed|tests failed|Total Test time" "$reports/ctest.log"
sed -n '/The following tests FAILED/,$p' "$reports/ctest.log"

shopt -s nullglob
files=("$reports"/r.*)
python3 scripts/lib/tsan_summary.py "$root" "${files[@]}"
reports_rc=$?
[ "$tests_rc" -eq 0 ] && [ "$reports_rc" -eq 0 ]
