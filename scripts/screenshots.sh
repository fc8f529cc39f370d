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
  cmake --build build --target torvel_app_tests torvel_overlay_alone_tests >/dev/null &&
    TORVEL_SCREENSHOT_DIR="$out" build/tests/app/torvel_app_tests \
      --gtest_filter='OverlayDesktop.*' --gtest_brief=1 &&
    TORVEL_SCREENSHOT_DIR="$out" build/tests/app/torvel_overlay_alone_tests \
      --gtest_filter='OverlayShapeDesktop.*' --gtest_brief=1
}
step "overlay and mascot windows" real_windows

# --- The pages alone: recipe picker, pill and mascot ----------------------------------------
# The picker's page with five recipes (recipe-picker-<light|dark>.png), and every state of the pill
# and the mascot (overlay-<state>-<light|dark>.png, mascot-<state>-<light|dark>.png), shot by their
# page tests in Chromium on the built pages.
pages_alone() {
  (cd frontend && npm run --silent build &&
    npx vitest run tests/pages/recipe_picker.test.ts tests/pages/overlay.test.ts \
      tests/pages/mascot.test.ts)
}
step "recipe picker, pill and mascot pages" pages_alone

# --- torvel_voice itself: the recipe picker and the no-microphone card ------------------------
# The program as a user starts it, on the test environment's private display with openbox, first
# without a compositor, then with one (xcompmgr): window-picker-<desktop>.png is the picker opened
# by its shortcut (Ctrl+Alt+R) with four recipes, window-picker-<desktop>-closed.png the same place
# once Escape closed it (nothing of it may stay on screen), window-pill-<desktop>-no-microphone.png
# the card the dictation hotkey brings up when there is no microphone (the program runs without a
# sound server, with placeholder speech-model files that pass its start-up check).
# (A function called as the condition of `if` runs with `set -e` off: each step says `|| exit 1`.)
program_windows() (
  cmake --build build --target torvel_voice torvel_devtool >/dev/null || exit 1
  # shellcheck source=SCRIPTDIR/lib/test_env.sh
  source scripts/lib/test_env.sh
  torvel_test_env_start >/dev/null
  [ -n "${DISPLAY:-}" ] || { echo "no display (Xvfb missing)"; exit 1; }
  data="$(mktemp -d /tmp/torvel-shots.XXXXXX)"
  pids=()
  finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    torvel_test_env_stop >/dev/null 2>&1 || true
    rm -rf "$data"
  }
  trap finish EXIT
  export APPDATA="$data" XDG_CONFIG_HOME="$data/config"
  build/tools/devtool/torvel_devtool settings-defaults | node -e '
    let text = "";
    process.stdin.on("data", (chunk) => (text += chunk)).on("end", () => {
      const settings = JSON.parse(text);
      settings.displayName = "Ada";
      settings.recipes = [
        { id: "tidy", name: "Tidy up", description: "Fix grammar and punctuation, keep my words", prompt: "p" },
        { id: "short", name: "Make it shorter", description: "Half the length, same meaning", prompt: "p" },
        { id: "mail", name: "Polite email", description: "", prompt: "p" },
        { id: "bullets", name: "Bullet points", description: "One idea per line", prompt: "p" },
      ];
      process.stdout.write(JSON.stringify(settings));
    });' | build/tools/devtool/torvel_devtool settings-save >/dev/null || exit 1
  torvel_test_env_speech_model "$data"

  openbox --sm-disable >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 300); do
    xdotool get_desktop >/dev/null 2>&1 && break # answers once a window manager runs
    sleep 0.1
  done
  log="$data/Torvel/logs/torvel.log"
  # Waits (up to 60 s) until the log holds more than `count` lines matching `pattern`.
  logged_more() {
    local pattern="$1" count="$2"
    for _ in $(seq 1 600); do
      (($(seen "$pattern") > count)) && return 0
      sleep 0.1
    done
    echo "torvel_voice never logged \"$pattern\""
    return 1
  }
  # How many log lines match; 0 while the log is not written yet.
  seen() {
    local n
    n=$(grep -c "$1" "$log" 2>/dev/null) || true
    echo "${n:-0}"
  }
  PULSE_SERVER="unix:$data/no-sound-server" build/src/app/torvel_voice >"$data/out.log" 2>&1 &
  pids+=("$!")
  logged_more "recipe picker hotkey registered" 0 || exit 1
  logged_more "desktop runtime hotkey installed" 0 || exit 1
  sleep 3 # the pages finish loading

  for desktop in no-compositor compositor; do
    if [ "$desktop" = compositor ]; then
      xcompmgr >/dev/null 2>&1 &
      pids+=("$!")
      sleep 2
    fi
    # The no-microphone card: the dictation hotkey, Ctrl+Super, held a moment.
    before=$(seen "dictation overlay state=NoMicrophone")
    xdotool keydown ctrl+super sleep 0.3 keyup super ctrl
    logged_more "dictation overlay state=NoMicrophone" "$before" || exit 1
    sleep 1
    import -window root -crop 700x300+610+780 +repage "$out/window-pill-$desktop-no-microphone.png" || exit 1
    sleep 4 # the card goes away

    before=$(seen "recipe picker opened")
    xdotool key ctrl+alt+r
    logged_more "recipe picker opened" "$before" || exit 1
    sleep 1.5
    shown="$(xdotool search --onlyvisible --name '^Torvel Recipes$' || true)"
    [ "$(grep -c . <<<"$shown")" = 1 ] || { echo "not one picker on screen: ${shown:-none}"; exit 1; }
    picker="$shown"
    eval "$(xdotool getwindowgeometry --shell "$picker")" # X, Y, WIDTH, HEIGHT
    crop="$((WIDTH + 200))x$((HEIGHT + 120))+$((X - 100))+$((Y - 60))"
    import -window root -crop "$crop" +repage "$out/window-picker-$desktop.png" || exit 1
    before=$(seen "recipe picker closed")
    xdotool key Escape
    logged_more "recipe picker closed" "$before" || exit 1
    sleep 1
    import -window root -crop "$crop" +repage "$out/window-picker-$desktop-closed.png" || exit 1
  done
)
step "torvel_voice: recipe picker and no-microphone card" program_windows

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
  for shot in "picker-$desktop" "picker-$desktop-closed" "pill-$desktop-no-microphone"; do
    expected+=("window-$shot.png")
  done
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
