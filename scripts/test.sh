#!/usr/bin/env bash
# The one test command: set-up, build, then every test. Exits non-zero on any failure.
# Everything is built once (the front end's pages and every C++ target); then the C++ tests and
# the front-end tests run side by side, each using the cores this run may use, and their output
# is printed one suite after the other.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

started=$SECONDS
phase_started=$SECONDS
phase() {
  echo "== $1 took $((SECONDS - phase_started)) s"
  phase_started=$SECONDS
}

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
phase "set-up"
bash scripts/build.sh || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }
phase "build"

# Displays, buses and sound servers that the tests need, stopped on exit.
logs="$(mktemp -d /tmp/torvel-test-logs.XXXXXX)"
cleanup() {
  if declare -F torvel_test_env_stop >/dev/null; then torvel_test_env_stop; fi
  rm -rf "$logs"
}
trap cleanup EXIT
if [ -f scripts/lib/test_env.sh ]; then
  source scripts/lib/test_env.sh
  torvel_test_env_start
fi

# nproc counts only the cores this process may run on.
cores="$(nproc)"
names=()
pids=()
start_suite() {
  local name=$1
  shift
  names+=("$name")
  local n=${#names[@]}
  (
    begun=$SECONDS
    "$@" >"$logs/$n.log" 2>&1
    echo $? >"$logs/$n.rc"
    echo $((SECONDS - begun)) >"$logs/$n.seconds"
  ) &
  pids+=("$!")
}

# Every test runs once: a test that fails has found a fault, in the program or in the test.
start_suite "C++ tests" ctest --test-dir build --output-on-failure -j"$cores" --timeout 900
if [ -f frontend/package.json ]; then
  # The pages were built above; both projects (unit and pages) run in one vitest.
  start_suite "front-end tests" bash -c 'cd frontend && npx --no-install vitest run'
fi

passed=0
failed=0
for i in "${!names[@]}"; do
  wait "${pids[$i]}"
  n=$((i + 1))
  echo "== ${names[$i]}"
  cat "$logs/$n.log"
  echo "== ${names[$i]} took $(cat "$logs/$n.seconds" 2>/dev/null) s"
  if [ "$(cat "$logs/$n.rc" 2>/dev/null)" = "0" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "suite failed: ${names[$i]}"
  fi
done
phase "tests"

echo "== all took $((SECONDS - started)) s"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
