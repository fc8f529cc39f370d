#!/usr/bin/env bash
# The first dictation after a start and after the idle unload against the next one, key-up to
# transcript, for recordings of 1, 2 and 5 seconds, on a whisper model of base size with random
# weights that make_whisper_base.py writes into a temporary folder (nothing is downloaded). Each
# run is a fresh process (a start); prints every dictation, then the median of each case.
# Usage: bench/dictation/first_dictation.sh [runs] [seconds ...]
#   (needs a built tree: scripts/build.sh torvel_first_dictation_bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
probe="$root/build/bench/dictation/torvel_first_dictation_bench"
[ -x "$probe" ] || { echo "build the tree first (scripts/build.sh torvel_first_dictation_bench)"; exit 1; }
runs="${1:-5}"
shift || true
durations=("$@")
[ ${#durations[@]} -gt 0 ] || durations=(1 2 5)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/dictation/make_whisper_base.py" "$work/whisper-base.bin"
echo "model: $(stat -c %s "$work/whisper-base.bin") bytes; cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
for seconds in "${durations[@]}"; do
  for _ in $(seq "$runs"); do
    "$probe" "$work/whisper-base.bin" "$seconds" | tee -a "$work/lines"
  done
done
echo
echo "medians (ms, key-up to text; load and what of it was left at key-up):"
awk '
  { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    key = v["seconds"] " s " v["case"]
    if (!(key in seen)) { order[++n] = key; seen[key] = 1 }
    t[key, ++c[key]] = v["key_up_to_text_ms"]; l[key, c[key]] = v["load_ms"]
    left[key, c[key]] = v["left_at_key_up_ms"] }
  function median(arr, key, count,   i, j, tmp, s) {
    for (i = 1; i <= count; i++) s[i] = arr[key, i]
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
      if (s[j] + 0 < s[i] + 0) { tmp = s[i]; s[i] = s[j]; s[j] = tmp }
    return count % 2 ? s[(count + 1) / 2] : (s[count / 2] + s[count / 2 + 1]) / 2
  }
  END { for (k = 1; k <= n; k++) { key = order[k]
    load = l[key, 1] == "-" ? "-" : sprintf("%.0f", median(l, key, c[key]))
    left_ms = left[key, 1] == "-" ? "-" : sprintf("%.0f", median(left, key, c[key]))
    printf "  %-32s %8.1f  load %6s  left %6s\n", key, median(t, key, c[key]), load, left_ms } }
' "$work/lines"
