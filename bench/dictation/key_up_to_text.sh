#!/usr/bin/env bash
# Key-up to text against the paste floor: runs torvel_key_up_to_text_bench inside the test
# environment (its private runtime, data and cache folders); the bench starts its own display,
# sound server, bus, torvel_voice with the tiny generated Parakeet model, mousepad and Chromium.
# Usage: bench/dictation/key_up_to_text.sh [runs] [mousepad|chromium ...]
#   TORVEL_KEY_UP_PROGRAM=<path to torvel_voice> times another build (an earlier commit's); its
#   stages are shown only when it logs them.
#   (needs a built tree: scripts/build.sh torvel_key_up_to_text_bench)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
probe="$root/build/bench/dictation/torvel_key_up_to_text_bench"
[ -x "$probe" ] || { echo "build the tree first (scripts/build.sh torvel_key_up_to_text_bench)"; exit 1; }
# shellcheck source=../app/private_desktop.sh
source bench/app/private_desktop.sh
private_desktop_start key-up-bench
"$probe" "$@"
