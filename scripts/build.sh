#!/usr/bin/env bash
# Builds the front end (when present) and the C++ targets into build/: every target, or only the
# ones named as arguments (scripts/build.sh torvel_voice).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -f frontend/package.json ]; then
  # The front end is built again only when one of its sources changed since the last build: the
  # stamp is a hash over every source file (tests and installed packages aside). It lives beside
  # the installed packages, not in the output, which the program embeds whole.
  stamp=frontend/node_modules/.torvel-sources.sha256
  sources=$(cd frontend && find . \( -path ./node_modules -o -path ./dist -o -path ./tests \) -prune \
    -o -type f ! -name '*.md' -print | LC_ALL=C sort | xargs -d '\n' sha256sum | sha256sum | cut -d' ' -f1)
  if [ ! -f frontend/dist/index.html ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sources" ]; then
    (cd frontend && npm run --silent build >/dev/null)
    mkdir -p "$(dirname "$stamp")"
    echo "$sources" >"$stamp"
  fi
fi
# TORVEL_BUILD_TREE and TORVEL_BUILD_JOBS choose another build folder (scripts/tsan.sh's) and fewer jobs.
build="${TORVEL_BUILD_TREE:-build}"
jobs="${TORVEL_BUILD_JOBS:-$(nproc)}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TORVEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
if (($#)); then
  cmake --build "$build" -j"$jobs" --target "$@"
else
  cmake --build "$build" -j"$jobs"
fi
