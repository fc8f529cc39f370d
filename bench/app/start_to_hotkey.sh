#!/usr/bin/env bash
# Start to hotkey under Xvfb: times torvel_voice from its launch until the dictation hotkey is
# installed (torvel_start_to_hotkey_bench), with an empty data folder and with one holding a
# history of 300,000 dictations (made once by torvel_fill_history_bench, about 400 MB, copied into
# a fresh folder for each start and written out, so it is read from the page cache). The two alternate, round by
# round; the medians follow.
# Usage: bench/app/start_to_hotkey.sh [rounds] [program ...]   (needs a built tree, scripts/build.sh)
# With several programs (two builds of torvel_voice, say), each is measured in turn in every round.
# TORVEL_BENCH_HISTORY names a history.db to use instead of a generated one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
runs="${1:-5}"
shift || true
programs=("$@")
((${#programs[@]})) || programs=("$root/build/src/app/torvel_voice")
timer="$root/build/bench/app/torvel_start_to_hotkey_bench"
filler="$root/build/bench/app/torvel_fill_history_bench"
for tool in "$timer" "$filler" "${programs[@]}"; do
  [ -x "$tool" ] || { echo "no program at $tool (scripts/build.sh)"; exit 1; }
done

# shellcheck source=private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start start-bench

history="${TORVEL_BENCH_HISTORY:-}"
if [ -z "$history" ]; then
  history="$data/history.db"
  echo "writing a history of 300,000 dictations..."
  "$filler" "$history" 300000
fi
echo "history: $(du -h "$history" | cut -f1); cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A figures
for round in $(seq 1 "$runs"); do
  for program in "${programs[@]}"; do
    for kind in empty large; do
      folder="$data/round-$round-$kind-$RANDOM"
      torvel_test_env_speech_model "$folder"
      if [ "$kind" = large ]; then
        cp "$history" "$folder/Torvel/history.db"
        # Written out before the start, so that the disk is quiet while it runs.
        sync "$folder/Torvel/history.db"
      fi
      ms="$("$timer" "$program" "$folder")"
      figures["$program $kind"]+="$ms "
      echo "round $round $kind: $ms ms ($program)"
      rm -rf "$folder"
    done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for program in "${programs[@]}"; do
  empty="$(echo "${figures["$program empty"]}" | median)"
  large="$(echo "${figures["$program large"]}" | median)"
  echo "== $program: start to hotkey, median of $runs: empty history $empty ms, 300,000 dictations $large ms ($(awk -v a="$large" -v b="$empty" 'BEGIN {printf "%+.1f %%", (a - b) * 100 / b}'))"
done
