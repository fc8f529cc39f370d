#!/usr/bin/env bash
# When a paste's reads end and what follows them, in a GTK entry and in Chromium on private
# displays with openbox: every request for the pasted text with its time from the paste keys and
# its requestor, the moment the text shows, the moment the insertion returns (the dictation's
# end), the moment the earlier clipboard comes back, what a hand paste `hand_ms` after the text
# showed gets, and a row of 10 pastes each started 100 ms after the one before showed its text
# (or once that one returned, if later).
# Usage: bench/insertion/paste_reads.sh [pastes] [hand_ms] [probe ...]
#   (needs a built tree, scripts/build.sh torvel_paste_reads_bench; further probes, such as one
#   built from an earlier commit, run right after it for figures from one run)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
pastes="${1:-10}"
hand_ms="${2:-1500}"
probes=("$root/build/bench/insertion/torvel_paste_reads_bench" "${@:3}")
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
for probe in "${probes[@]}"; do
  [ -x "$probe" ] || { echo "build the tree first (scripts/build.sh torvel_paste_reads_bench)"; exit 1; }
  echo "== $probe"
  "$probe" "$pastes" "$hand_ms" entry chromium
done
