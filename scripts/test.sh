#!/usr/bin/env bash
# The one test command: set-up, build, then every test. Exits non-zero on any failure.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh || { echo "setup failed"; exit 1; }
bash scripts/build.sh || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
run_suite() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "suite failed: $name"; fi
}

# Displays, buses and sound servers that the tests need, stopped on exit.
if [ -f scripts/lib/test_env.sh ]; then
  source scripts/lib/test_env.sh
  torvel_test_env_start
  trap torvel_test_env_stop EXIT
fi

run_suite "C++ tests" ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
if [ -f frontend/package.json ]; then
  run_suite "front-end tests" bash -c 'cd frontend && npm run --silent test'
fi

echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
