#!/usr/bin/env bash
# Developer tool: screenshots of Torvel's windows under a private virtual display, written to
# build/screenshots/. Each section below captures one part of the program; add new sections at
# the end. Run after a build (scripts/build.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$root/build/screenshots"
mkdir -p "$out"

section() { echo "== $1"; }

# --- Overlay pill (listening, processing, pending, dictionary notice) and the mascot ----------
# The desktop test drives the real windows under its own Xvfb, openbox and compositor, and
# captures the screen in each state when TORVEL_SCREENSHOT_DIR is set.
section "overlay and mascot"
TORVEL_SCREENSHOT_DIR="$out" build/tests/app/torvel_app_tests \
  --gtest_filter='OverlayDesktop.*' --gtest_brief=1
ls "$out"/overlay-*.png "$out"/mascot.png

echo "screenshots in $out"
