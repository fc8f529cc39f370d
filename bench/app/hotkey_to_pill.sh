#!/usr/bin/env bash
# Hotkey to pill under Xvfb: starts torvel_voice on a private display, bus and sound server with a
# speech-model folder that passes the start-up check (dictation reaches "Listening"; the files
# are placeholders, so the transcription afterwards fails and leaves a failure card), then runs
# torvel_hotkey_to_pill_bench, which presses the hotkey through XTest, from hidden and from a card,
# and films the listening pill's whole region. Each program is measured on a desktop without a
# compositor and then with xcompmgr, a fresh start of the program on each.
# Usage: bench/app/hotkey_to_pill.sh [rounds] [program ...]   (needs a built tree, scripts/build.sh)
# With several programs (two builds of torvel_voice, say), each is measured in turn on the same
# desktop, one after the other, so their figures come from one run on one machine.
# TORVEL_BENCH_BUSY=1 runs the program on two cores with two busy loops on each of them.
# TORVEL_BENCH_DESKTOPS chooses the desktops ("plain xcompmgr" by default).
# Faulty frames are saved as PNG files in TORVEL_BENCH_FRAMES (default /tmp/torvel-pill-frames).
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
frames="${TORVEL_BENCH_FRAMES:-/tmp/torvel-pill-frames}"
mkdir -p "$frames"
desktops=(${TORVEL_BENCH_DESKTOPS:-plain xcompmgr})

# shellcheck source=private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start hotkey-bench
helpers=()
stop_helpers() {
  for helper in "${helpers[@]}"; do kill "$helper" 2>/dev/null || true; done
  for helper in "${helpers[@]}"; do wait "$helper" 2>/dev/null || true; done
  helpers=()
}
trap 'stop_helpers; private_desktop_finish' EXIT

cores=""
if [ "${TORVEL_BENCH_BUSY:-0}" = 1 ]; then
  cores="$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | head -n1 | cut -d- -f1)"
  cores="$cores,$((cores + 1))"
fi

echo "cores: $(nproc); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for desktop in "${desktops[@]}"; do
  for program in "${programs[@]}"; do
    echo "== $program, desktop: $desktop${cores:+, on cores $cores with two busy loops each}"
    if [ "$desktop" = xcompmgr ]; then
      xcompmgr >/dev/null 2>&1 &
      helpers+=("$!")
    fi
    if [ -n "$cores" ]; then
      for core in ${cores//,/ }; do
        for _ in 1 2; do
          taskset -c "$core" sh -c 'while :; do :; done' &
          helpers+=("$!")
        done
      done
    fi
    folder="$data/$(basename "$program")-$RANDOM"
    torvel_test_env_speech_model "$folder"

    launch=("$program")
    [ -n "$cores" ] && launch=(taskset -c "$cores" "$program")
    APPDATA="$folder" XDG_CONFIG_HOME="$folder/config" "${launch[@]}" >"$folder/out.log" 2>&1 &
    pid=$!
    log="$folder/Torvel/logs/torvel.log"
    for _ in $(seq 1 600); do
      grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null && break
      sleep 0.1
    done
    grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null ||
      { echo "torvel_voice did not install its hotkey hook"; cat "$folder/out.log"; exit 1; }
    # The pages finish loading, unless the first press is to come at once.
    sleep "${TORVEL_BENCH_SETTLE:-3}"
    "$probe" "$runs" "$frames" || echo "the probe failed (rc=$?)"
    echo "states seen: $(grep -o 'overlay show status=[A-Za-z ]*headline' "$log" | sort | uniq -c |
      sed 's/ headline//' | tr '\n' ';')"
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    pid=""
    [ -n "${TORVEL_BENCH_KEEP_LOG:-}" ] && cp "$folder/out.log" "$TORVEL_BENCH_KEEP_LOG-out.log" && cp "$log" "$TORVEL_BENCH_KEEP_LOG-$desktop-$(basename "$program").log"
    stop_helpers
  done
done
