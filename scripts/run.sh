#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the desktop program in the user's session.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# Only the desktop program and what it runs (the local model helper is one of its dependencies);
# scripts/test.sh builds everything.
bash scripts/build.sh torvel_voice
program=build/src/app/torvel_voice
if [ ! -x "$program" ]; then
  echo "The desktop program is not built yet: nothing to start."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found. Torvel needs an X11 session (or XWayland)."
  echo "To try it without one: Xvfb :99 -screen 0 1920x1080x24 & DISPLAY=:99 $program"
  exit 1
fi
exec "$program" "$@"
