#!/usr/bin/env bash
# The engines' thread counts on 2 and on 4 processors: torvel_thread_count_bench under taskset,
# once per processor set (fixed counts beside the rule's, in the same process).
# Usage: bench/transcription/thread_counts.sh [first-cpu]   (needs scripts/build.sh
# torvel_thread_count_bench; the processors used are first-cpu.. first-cpu+3, default 0)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench="$root/build/bench/transcription/torvel_thread_count_bench"
[ -x "$bench" ] || { echo "build torvel_thread_count_bench first (scripts/build.sh)"; exit 1; }
first="${1:-0}"
for count in 2 4; do
  cpus="$first-$((first + count - 1))"
  echo "== $count processors (taskset -c $cpus)"
  taskset -c "$cpus" "$bench" --benchmark_counters_tabular=true
done
