#!/usr/bin/env bash
# Developer tool: screenshots of Torvel's windows into build/screenshots/, one section per part of
# the program; add new sections at the end. Needs a built tree (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$root/build/screenshots"
mkdir -p "$out"

section() { echo "== $1"; }

# --- Main window pages ---------------------------------------------------------------------
# Light and dark at 1280x800 (<page>[-<state>]-<light|dark>.png), from snapshots the devtool's
# dispatcher writes on a throw-away data folder; needs Debian's chromium.
section "main window pages"
cmake --build build --target torvel_devtool >/dev/null
(cd frontend && npm run --silent build && npx vitest run --config tests/screenshots/vitest.config.ts)

# --- Overlay pill (listening, processing, pending, dictionary notice) and the mascot ----------
# The pages in their real windows: the desktop test drives them under its own Xvfb, openbox and
# compositor and captures the screen in each state, light and dark, when TORVEL_SCREENSHOT_DIR is
# set (window-overlay-<state>-<light|dark>.png, window-mascot-<state>-<light|dark>.png; the
# page tests' overlay-*/mascot-* shots are the pages alone in Chromium).
section "overlay and mascot"
cmake --build build --target torvel_app_tests >/dev/null
TORVEL_SCREENSHOT_DIR="$out" build/tests/app/torvel_app_tests \
  --gtest_filter='OverlayDesktop.*' --gtest_brief=1
ls "$out"/window-overlay-*.png "$out"/window-mascot-*.png

echo "screenshots in $out"
