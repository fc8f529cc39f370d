#!/usr/bin/env bash
# Developer tool: renders the main window's pages, light and dark, at 1280x800 into
# build/screenshots/ (<page>[-<state>]-<light|dark>.png), from snapshots the devtool's dispatcher
# writes on a throw-away data folder. Needs a built tree (scripts/build.sh) and Debian's chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target torvel_devtool >/dev/null
cd frontend
npm run --silent build
npx vitest run --config tests/screenshots/vitest.config.ts
echo "screenshots in $(cd .. && pwd)/build/screenshots"
