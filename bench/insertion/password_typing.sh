#!/usr/bin/env bash
# How long typing a 20-character password with characters the layout lacks takes: the devtool's
# `insert --password` into a GTK password entry on a private display, under the US and the
# Russian layout, each run `runs` times; prints the wall time of each run and whether the entry
# then held exactly the password.
# Usage: bench/insertion/password_typing.sh [runs] [build folder ...]
#   (needs scripts/build.sh torvel_devtool torvel_entry_window; further build folders, such as
#   one built from an earlier commit, run right after for figures from one run)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
runs="${1:-3}"
builds=("$root/build" "${@:2}")
# shellcheck source=../app/private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start password-typing
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
password='Tr0ub4dor&3 Äß€ñ~ø@!'
for build in "${builds[@]}"; do
  devtool="$build/tools/devtool/torvel_devtool"
  entry="$build/tests/insertion/torvel_entry_window"
  [ -x "$devtool" ] && [ -x "$entry" ] || { echo "build $build first"; exit 1; }
  echo "== $build"
  for layout in us ru; do
    setxkbmap "$layout"
    for run in $(seq 1 "$runs"); do
      coproc ENTRY { "$entry" --password ""; }
      read -r ready _ <&"${ENTRY[0]}"
      [ "$ready" = ready ] || { echo "the entry window did not start"; exit 1; }
      start=$(date +%s%N)
      APPDATA="$data" "$devtool" insert --text "$password" --password >/dev/null
      end=$(date +%s%N)
      sleep 0.3
      echo text >&"${ENTRY[1]}"
      read -r -t 10 held <&"${ENTRY[0]}" || held=""
      exact=no
      [ "$held" = "$password" ] && exact=yes
      printf '%s run %s: %d ms, exact: %s\n' "$layout" "$run" $(((end - start) / 1000000)) "$exact"
      exec {ENTRY[1]}>&-
      wait "$ENTRY_PID" 2>/dev/null || true
    done
  done
done
setxkbmap us
