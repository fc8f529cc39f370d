#!/usr/bin/env bash
# The secret tests again and again under load: the clipboard managers' tests (CopyQ and
# xfsettingsd beside real pastes, copies and quits) and the clipboard readers' tests, each run of
# them beside two busy loops per core. Prints one line per run and, at the end, how many runs
# failed and how many of those failed with a secret found where it must not be.
#   scripts/secret_loop.sh [runs]   (default 200; needs a build made by scripts/build.sh)
# Not part of scripts/test.sh: it takes hours for the default count.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
runs="${1:-200}"
tests='DesktopPasswordManagers|X11ClipboardReaders|X11ClipboardSlowOwner'
logs="$(mktemp -d /tmp/torvel-secret-loop.XXXXXX)"

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  busy=()
}
cleanup() {
  stop_load
  if declare -F torvel_test_env_stop >/dev/null; then torvel_test_env_stop; fi
}
trap cleanup EXIT
source scripts/lib/test_env.sh
torvel_test_env_start

for _ in $(seq 1 $((2 * $(nproc)))); do
  (while :; do :; done) &
  busy+=("$!")
done

failed=0
leaked=0
for run in $(seq 1 "$runs"); do
  log="$logs/run-$run.log"
  if ctest --test-dir build -R "$tests" --output-on-failure --timeout 600 >"$log" 2>&1; then
    echo "run $run: passed"
    rm -f "$log"
  else
    failed=$((failed + 1))
    # A secret seen by a manager or a reader is what these tests look for above all.
    if grep -qiE 'history|clear|unmarked|without (its|the) mark' "$log"; then
      leaked=$((leaked + 1))
      echo "run $run: FAILED, a secret reached a manager or a reader ($log)"
    else
      echo "run $run: FAILED ($log)"
    fi
  fi
done
stop_load
echo "secret loop: $runs runs, $failed failed, $leaked with a secret where it must not be"
[ "$failed" -eq 0 ]
