#!/usr/bin/env bash
# Builds the front end (when present) and every C++ target into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build >/dev/null)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${TORVEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j"$(nproc)"
