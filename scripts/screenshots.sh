#!/usr/bin/env bash
# Developer tool: screenshots of Torvel's windows into build/screenshots/, one step per part of the
# program; add new steps at the end. Needs a built tree (scripts/build.sh). A failed step does not
# stop the next one; at the end the script names the failed steps and every shot they left out,
# and exits 1 when any step failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$root/build/screenshots"
previous="$out/previous"
mkdir -p "$out"

# The last run's shots move aside, so a shot this run did not take shows as missing instead of
# passing for a new one.
rm -rf "$previous"
mkdir -p "$previous"
find "$out" -maxdepth 1 -name '*.png' -exec mv -t "$previous" {} +

failed=()
step() {
  local name="$1"
  shift
  echo "== $name"
  if ! "$@"; then
    failed+=("$name")
    echo "!! step failed: $name (the steps after it still run)"
  fi
}

# --- Main window pages ---------------------------------------------------------------------
# Light and dark at 1140x750 and 1380x920 (<page>[-<state>]-<width>x<height>-<light|dark>.png),
# from snapshots the devtool's dispatcher writes on a throw-away data folder; needs Debian's
# chromium. Each step of a shot has a limit that grows with the machine's load.
main_pages() {
  cmake --build build --target torvel_devtool >/dev/null &&
    (cd frontend && npm run --silent build && npx vitest run --config tests/screenshots/vitest.config.ts)
}
step "main window pages" main_pages

# --- Overlay pill (listening, processing, pending, dictionary notice) and the mascot ----------
# The pages in their real windows: the desktop tests drive them under their own Xvfb and openbox
# and capture the screen in each state, light and dark, when TORVEL_SCREENSHOT_DIR is set
# (window-overlay-<state>-<light|dark>.png and window-mascot-<state>-<light|dark>.png with a
# compositor, window-pill-<compositor|no-compositor>-<state>.png and
# window-mascot-<compositor|no-compositor>-listening.png on a desktop with and without one
# (the real-window tests switch xcompmgr themselves); the page tests' overlay-*/mascot-* shots are the pages alone in
# Chromium).
real_windows() {
  cmake --build build --target torvel_app_tests >/dev/null &&
    TORVEL_SCREENSHOT_DIR="$out" build/tests/app/torvel_app_tests \
      --gtest_filter='OverlayDesktop.*:*OverlayShapeDesktop.*' --gtest_brief=1
}
step "overlay and mascot windows" real_windows

# --- Recipe picker ---------------------------------------------------------------------------
# The picker's page with five recipes, light and dark (recipe-picker-<light|dark>.png), shot by its
# page test in Chromium on the built pages.
recipe_picker() {
  (cd frontend && npm run --silent build && npx vitest run tests/pages/recipe_picker.test.ts)
}
step "recipe picker" recipe_picker

# --- What is missing -----------------------------------------------------------------------
# Shots of the last run that this one did not take, and the real-window shots always expected.
expected=()
for state in listening processing pending notice; do
  for theme in light dark; do expected+=("window-overlay-$state-$theme.png"); done
done
for state in idle listening processing error; do
  for theme in light dark; do expected+=("window-mascot-$state-$theme.png"); done
done
expected+=(recipe-picker-light.png recipe-picker-dark.png)
for desktop in compositor no-compositor; do
  for state in listening processing pending inserted error; do
    expected+=("window-pill-$desktop-$state.png")
  done
  expected+=("window-mascot-$desktop-listening.png")
done
for shot in "$previous"/*.png; do
  [[ -e "$shot" ]] && expected+=("$(basename "$shot")")
done
missing=()
while IFS= read -r name; do
  [[ -e "$out/$name" ]] || missing+=("$name")
done < <(printf '%s\n' "${expected[@]}" | sort -u)

taken=$(find "$out" -maxdepth 1 -name '*.png' | wc -l)
echo "== $taken screenshots in $out"
if ((${#missing[@]} > 0)); then
  echo "!! missing shots (${#missing[@]}):"
  printf '   %s\n' "${missing[@]}"
fi
if ((${#failed[@]} > 0)); then
  echo "!! failed steps: ${failed[*]}"
  exit 1
fi
