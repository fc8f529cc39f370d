#!/usr/bin/env bash
# Memory of torvel_voice idle after start-up (no speech model installed unless TORVEL_BENCH_READY
# says otherwise, the first update check done): the main process with its controller and
# keyboard-hook threads running, and the web processes it spawned, measured on a private display,
# bus and sound server; then, in the same run, one bare WebKitGTK window showing a small page at
# the size the main window opens at (bench/app/bare_webview.cpp), the ratio of the two totals
# (PSS), and the CPU both use while idle, over the same seconds: with Torvel's main window shown,
# then with it closed to the tray; and over those seconds the wake-ups of every thread of both
# trees (context switches: a thread that sleeps until something comes is switched once per
# wake-up), per second, busiest first.
# Goals: main process under 200 MB resident; the whole program at most 1.1 times the bare window;
# idle CPU at most 1.5 times the bare window's plus 0.1 points, shown and in the tray; fewer than
# 2 wake-ups a second for the whole program in the tray.
# Usage: bench/app/idle_memory.sh [settle-seconds]   (needs a built tree, scripts/build.sh;
# TORVEL_VOICE=path measures another build of the program against the same bare window;
# TORVEL_BENCH_READY=1 starts it with a speech model in place, ready to dictate, as it rests once
# set up, instead of asking for the set-up)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
settle="${1:-30}"
program="${TORVEL_VOICE:-$root/build/src/app/torvel_voice}"
[ -x "$program" ] || { echo "build torvel_voice first (scripts/build.sh)"; exit 1; }

# shellcheck source=private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start idle-memory

# A tray on the private display, so closing the main window leaves the program running.
tray_host="$root/build/bench/app/torvel_tray_host_bench"
tray_pid=""
if [ -x "$tray_host" ]; then
  "$tray_host" >"$data/tray.log" 2>&1 &
  tray_pid=$!
  trap '[ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null; private_desktop_finish' EXIT
fi

[ "${TORVEL_BENCH_READY:-0}" = 1 ] && torvel_test_env_speech_model "$data"
APPDATA="$data" XDG_CONFIG_HOME="$data/config" "$program" >"$data/out.log" 2>&1 &
pid=$!
log="$data/Torvel/logs/torvel.log"
for _ in $(seq 1 600); do
  grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -q "desktop runtime hotkey installed" "$log" 2>/dev/null ||
  { echo "torvel_voice did not install its hotkey hook"; cat "$data/out.log"; exit 1; }
# Idle begins once the start-up work is over: the first update check runs 30 s after the main page
# loads. Up to a minute is waited for it.
for _ in $(seq 1 600); do
  grep -Eq "source=updater check-[a-z-]+ source=startup" "$log" 2>/dev/null && break
  sleep 0.1
done
grep -Eq "source=updater check-[a-z-]+ source=startup" "$log" 2>/dev/null ||
  echo "note: the first update check was not seen; measuring anyway"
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
# The whole of a process tree in kB.
tree_kb() {
  local total child
  total="$("$1" "$2")"
  for child in $(descendants "$2"); do total=$((total + $("$1" "$child"))); done
  echo "$total"
}
# CPU time (user + system, clock ticks) a process has used; the fields after the name, which may
# hold spaces.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# One line per thread of a tree: "process/thread-id thread-name switches".
switch_counts() {
  local process task
  for process in "$1" $(descendants "$1"); do
    for task in /proc/"$process"/task/*; do
      awk -v id="$(tr -d '\0' 2>/dev/null <"/proc/$process/comm")/${task##*/}" \
        -v name="$(tr -d '\0' 2>/dev/null <"$task/comm" | tr ' ' '_')" \
        '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {if (name != "") print id, name, n}' \
        "$task/status" 2>/dev/null || true
    done
  done
}
# Wake-ups per second of each thread between two switch_counts listings (threads seen in both),
# the busiest first, and the tree's total, under the given title.
print_wakeups() {
  local title="$1" before="$2" after="$3"
  awk -v seconds="$settle" '
    NR == FNR { start[$1] = $3; next }
    ($1 in start) && $3 > start[$1] { printf "%.2f %s %s\n", ($3 - start[$1]) / seconds, $1, $2 }
  ' "$before" "$after" | sort -rn >"$after.rates"
  printf '%s: %.2f wake-ups/s in all\n' "$title" "$(awk '{n += $1} END {print n + 0}' "$after.rates")"
  head -n 12 "$after.rates" | awk '{printf "  %7.2f/s  %s %s\n", $1, $2, $3}'
}
# One line per process of a tree: name, RSS and PSS in MB.
print_tree() {
  local prefix="$1" process
  for process in "$2" $(descendants "$2"); do
    printf '%-28s %8.1f %8.1f\n' "$prefix$(tr -d '\0' <"/proc/$process/comm")" \
      "$(echo "$(rss_kb "$process")/1024" | bc -l)" "$(echo "$(pss_kb "$process")/1024" | bc -l)"
  done
}

bare="$root/build/bench/app/torvel_bare_webview_bench"
bare_pid=""
if [ -x "$bare" ]; then
  # Both run while either is measured: the pages of libraries both map are split between them
  # alike, instead of the one measured alone carrying them whole.
  "$bare" >"$data/bare.log" 2>&1 &
  bare_pid=$!
  for _ in $(seq 1 300); do
    [ "$(descendants "$bare_pid" | wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  sleep 3
  # Idle CPU and wake-ups of both, over the same seconds.
  switch_counts "$pid" >"$data/shown.before"
  switch_counts "$bare_pid" >"$data/bare-shown.before"
  torvel_cpu_start="$(tree_kb cpu_ticks "$pid")"
  bare_cpu_start="$(tree_kb cpu_ticks "$bare_pid")"
  sleep "$settle"
  torvel_cpu="$(($(tree_kb cpu_ticks "$pid") - torvel_cpu_start))"
  bare_cpu="$(($(tree_kb cpu_ticks "$bare_pid") - bare_cpu_start))"
  switch_counts "$pid" >"$data/shown.after"
  switch_counts "$bare_pid" >"$data/bare-shown.after"
  # Then closed to the tray, as the program mostly sits all day: the main window hidden, the
  # program running on; the bare window stays as it was.
  closer="$root/build/bench/app/torvel_close_window_bench"
  tray_cpu=""
  if [ -x "$closer" ] && [ -n "$tray_pid" ] && "$closer" Torvel; then
    sleep 3
    kill -0 "$pid" 2>/dev/null || { echo "torvel_voice ended when its window was closed"; exit 1; }
    switch_counts "$pid" >"$data/tray.before"
    switch_counts "$bare_pid" >"$data/bare-tray.before"
    torvel_cpu_start="$(tree_kb cpu_ticks "$pid")"
    bare_cpu_start="$(tree_kb cpu_ticks "$bare_pid")"
    sleep "$settle"
    tray_cpu="$(($(tree_kb cpu_ticks "$pid") - torvel_cpu_start))"
    tray_bare_cpu="$(($(tree_kb cpu_ticks "$bare_pid") - bare_cpu_start))"
    switch_counts "$pid" >"$data/tray.after"
    switch_counts "$bare_pid" >"$data/bare-tray.after"
  fi
fi

printf '%-28s %8s %8s\n' process "RSS MB" "PSS MB"
print_tree "" "$pid"
echo "torvel_voice threads: $(ls "/proc/$pid/task" | wc -l); runtime threads: $(cat /proc/"$pid"/task/*/comm | grep '^Torvel' | sort | tr '\n' ' ')"
torvel_total="$(tree_kb pss_kb "$pid")"
torvel_rss="$(tree_kb rss_kb "$pid")"
if [ -n "$bare_pid" ]; then
  print_tree "bare: " "$bare_pid"
  bare_total="$(tree_kb pss_kb "$bare_pid")"
  bare_rss="$(tree_kb rss_kb "$bare_pid")"
  kill "$bare_pid" 2>/dev/null; wait "$bare_pid" 2>/dev/null || true
  printf 'total RSS: torvel_voice %.1f MB, bare web view %.1f MB, ratio %.2f\n' \
    "$(echo "$torvel_rss/1024" | bc -l)" "$(echo "$bare_rss/1024" | bc -l)" \
    "$(echo "$torvel_rss/$bare_rss" | bc -l)"
  printf 'total PSS: torvel_voice %.1f MB, bare web view %.1f MB, ratio %.2f (goal <= 1.10)\n' \
    "$(echo "$torvel_total/1024" | bc -l)" "$(echo "$bare_total/1024" | bc -l)" \
    "$(echo "$torvel_total/$bare_total" | bc -l)"
  hz="$(getconf CLK_TCK)"
  # Percent of a core, and the goal the bare window's figure sets.
  percent() { echo "100*$1/$hz/$settle" | bc -l; }
  goal() { echo "1.5*$(percent "$1")+0.1" | bc -l; }
  printf 'idle CPU over %s s: torvel_voice %.2f %% of a core, bare web view %.2f %% (goal <= %.2f)\n' \
    "$settle" "$(percent "$torvel_cpu")" "$(percent "$bare_cpu")" "$(goal "$bare_cpu")"
  if [ -n "$tray_cpu" ]; then
    printf 'idle CPU closed to the tray over %s s: torvel_voice %.2f %% of a core, bare web view %.2f %% (goal <= %.2f)\n' \
      "$settle" "$(percent "$tray_cpu")" "$(percent "$tray_bare_cpu")" "$(goal "$tray_bare_cpu")"
  else
    echo "idle CPU closed to the tray: not measured (build torvel_close_window_bench and torvel_tray_host_bench)"
  fi
  print_wakeups "wake-ups, window shown: torvel_voice" "$data/shown.before" "$data/shown.after"
  print_wakeups "wake-ups, window shown: bare web view" "$data/bare-shown.before" \
    "$data/bare-shown.after"
  if [ -n "$tray_cpu" ]; then
    print_wakeups "wake-ups, closed to the tray: torvel_voice (goal < 2)" "$data/tray.before" \
      "$data/tray.after"
    print_wakeups "wake-ups, closed to the tray: bare web view" "$data/bare-tray.before" \
      "$data/bare-tray.after"
  fi
else
  printf 'total PSS: torvel_voice %.1f MB (build torvel_bare_webview_bench for the comparison)\n' \
    "$(echo "$torvel_total/1024" | bc -l)"
fi
