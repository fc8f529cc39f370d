#!/usr/bin/env bash
# Memory of torvel_voice idle after start-up (no speech model installed): the main process with its
# controller and keyboard-hook threads running, and the web processes it spawned, measured on a
# private display, bus and sound server; then, in the same run, one bare WebKitGTK window showing
# a small page (bench/app/bare_webview.cpp) and the ratio of the two totals (PSS).
# Goals: main process under 200 MB resident; the whole program at most 1.1 times the bare window.
# Usage: bench/app/idle_memory.sh [settle-seconds]   (needs a built tree, scripts/build.sh;
# TORVEL_VOICE=path measures another build of the program against the same bare window)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
settle="${1:-15}"
program="${TORVEL_VOICE:-$root/build/src/app/torvel_voice}"
[ -x "$program" ] || { echo "build torvel_voice first (scripts/build.sh)"; exit 1; }

# shellcheck source=private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start idle-memory

APPDATA="$data" XDG_CONFIG_HOME="$data/config" "$program" >"$data/out.log" 2>&1 &
pid=$!
log="$data/Torvel/logs/torvel.log"
for _ in $(seq 1 600); do
  grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null ||
  { echo "torvel_voice did not install its hotkey hook"; cat "$data/out.log"; exit 1; }
sleep "$settle"

# kB figures of one process: resident set (VmRSS) and proportional set (Pss).
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
threads="$(ls "/proc/$pid/task" | wc -l)"
printf '%-28s %8s %8s\n' process "RSS MB" "PSS MB"
printf '%-28s %8.1f %8.1f   (%s threads)\n' "torvel_voice" "$(echo "$(rss_kb "$pid")/1024" | bc -l)" \
  "$(echo "$(pss_kb "$pid")/1024" | bc -l)" "$threads"
for child in $(descendants "$pid"); do
  name="$(tr -d '\0' <"/proc/$child/comm")"
  printf '%-28s %8.1f %8.1f\n' "$name" "$(echo "$(rss_kb "$child")/1024" | bc -l)" \
    "$(echo "$(pss_kb "$child")/1024" | bc -l)"
done
echo "runtime threads: $(cat /proc/"$pid"/task/*/comm | grep '^Torvel' | sort | tr '\n' ' ')"

# The whole of a process tree in kB of PSS.
tree_kb() {
  local total child
  total="$("$1" "$2")"
  for child in $(descendants "$2"); do total=$((total + $("$1" "$child"))); done
  echo "$total"
}
torvel_total="$(tree_kb pss_kb "$pid")"
torvel_rss="$(tree_kb rss_kb "$pid")"

bare="$root/build/bench/app/torvel_bare_webview_bench"
if [ -x "$bare" ]; then
  "$bare" >"$data/bare.log" 2>&1 &
  bare_pid=$!
  for _ in $(seq 1 300); do
    [ "$(descendants "$bare_pid" | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  sleep "$settle"
  bare_total="$(tree_kb pss_kb "$bare_pid")"
  bare_rss="$(tree_kb rss_kb "$bare_pid")"
  for child in $(descendants "$bare_pid"); do
    printf '%-28s %8s %8.1f\n' "bare: $(tr -d '\0' <"/proc/$child/comm")" "" \
      "$(echo "$(pss_kb "$child")/1024" | bc -l)"
  done
  kill "$bare_pid" 2>/dev/null; wait "$bare_pid" 2>/dev/null || true
  printf 'total RSS: torvel_voice %.1f MB, bare web view %.1f MB, ratio %.2f\n' \
    "$(echo "$torvel_rss/1024" | bc -l)" "$(echo "$bare_rss/1024" | bc -l)" \
    "$(echo "$torvel_rss/$bare_rss" | bc -l)"
  printf 'total PSS: torvel_voice %.1f MB, bare web view %.1f MB, ratio %.2f (goal <= 1.10)\n' \
    "$(echo "$torvel_total/1024" | bc -l)" "$(echo "$bare_total/1024" | bc -l)" \
    "$(echo "$torvel_total/$bare_total" | bc -l)"
else
  printf 'total PSS: torvel_voice %.1f MB (build torvel_bare_webview_bench for the comparison)\n' \
    "$(echo "$torvel_total/1024" | bc -l)"
fi
