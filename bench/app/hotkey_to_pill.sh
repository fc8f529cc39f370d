#!/usr/bin/env bash
# Hotkey to pill under Xvfb: starts torvel_voice on a private display, bus and sound server with a
# speech-model folder that passes the start-up check (dictation reaches "Listening"; the files
# are placeholders, so the transcription afterwards fails), then runs
# torvel_hotkey_to_pill_bench, which presses the hotkey through XTest and times the pill.
# Usage: bench/app/hotkey_to_pill.sh [runs] [program ...]   (needs a built tree, scripts/build.sh)
# With several programs (two builds of torvel_voice, say), each is measured in turn on the same
# desktop, one after the other, so their figures come from one run on one machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
runs="${1:-15}"
shift || true
programs=("$@")
((${#programs[@]})) || programs=("$root/build/src/app/torvel_voice")
probe="$root/build/bench/app/torvel_hotkey_to_pill_bench"
[ -x "$probe" ] || { echo "build the tree first (scripts/build.sh)"; exit 1; }
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "no program at $program (scripts/build.sh)"; exit 1; }
done

# shellcheck source=private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start hotkey-bench

echo "cores: $(nproc); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for program in "${programs[@]}"; do
  echo "== $program"
  folder="$data/$(basename "$program")-$RANDOM"
  models="$folder/Torvel/models"
  mkdir -p "$models/parakeet-tdt-0.6b-v3-int8"
  for file in parakeet-tdt-0.6b-v3-int8/encoder-model.int8.onnx \
    parakeet-tdt-0.6b-v3-int8/decoder_joint-model.int8.onnx parakeet-tdt-0.6b-v3-int8/vocab.txt \
    parakeet-tdt-0.6b-v3-int8/nemo128.onnx silero_vad.onnx; do
    head -c 4096 /dev/zero >"$models/$file"
  done

  APPDATA="$folder" XDG_CONFIG_HOME="$folder/config" "$program" >"$folder/out.log" 2>&1 &
  pid=$!
  log="$folder/Torvel/logs/torvel.log"
  for _ in $(seq 1 600); do
    grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null ||
    { echo "torvel_voice did not install its hotkey hook"; cat "$folder/out.log"; exit 1; }
  sleep 3  # the pages finish loading
  "$probe" "$runs"
  echo "states seen: $(grep -o 'overlay show status=[A-Za-z ]*headline' "$log" | sort | uniq -c |
    sed 's/ headline//' | tr '\n' ';')"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  pid=""
done
