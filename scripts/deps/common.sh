# Shared by the engine steps: where the cache lives, locking, and checked npm downloads.
# Sourced, never run on its own.

deps_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=versions.env
source "$deps_dir/versions.env"

engines_dir="${TORVEL_ENGINES_DIR:-$HOME/.cache/torvel-engines}"
mkdir -p "$engines_dir/downloads"

# Install folders, one per engine, named after their pinned versions.
llama_prefix="$engines_dir/$LLAMA_KEY-$ENGINES_RECIPE"
whisper_prefix="$engines_dir/$WHISPER_KEY-$LLAMA_KEY-$ENGINES_RECIPE"
ort_prefix="$engines_dir/$ORT_KEY-$ENGINES_RECIPE"
# The prebuilt ggml and llama.cpp with run-time backends (CPU variants, Vulkan), and whisper.cpp on it.
ggml_dl_prefix="$engines_dir/$GGML_DL_KEY-$ENGINES_RECIPE"
whisper_dl_prefix="$engines_dir/$WHISPER_KEY-$GGML_DL_KEY-$ENGINES_RECIPE"

say() { printf 'setup: %s\n' "$*" >&2; }
die() {
  printf 'setup: %s\n' "$*" >&2
  exit 1
}

# Several work trees share one cache: one step at a time builds; the others wait, then find it done.
engines_lock() {
  exec 9>"$engines_dir/.lock"
  flock 9
}

is_complete() { [ -f "$1/.complete" ]; }

jobs() {
  local n
  n=$(nproc 2>/dev/null || echo 2)
  echo "$n"
}

# npm fetches the engine sources. Debian's package is installed only when no npm is there at all
# (some machines carry Node.js with its own npm, which Debian's package would conflict with).
ensure_npm() {
  command -v npm >/dev/null && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  say "installing npm"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    --no-install-recommends npm >/dev/null || die "npm is needed to fetch the engine sources"
}

# fetch_npm SPEC SHA256: the package tarball of SPEC (name@version) in downloads/, checked.
# Only `npm pack` is used: it fetches the tarball and runs none of the package's scripts.
fetch_npm() {
  local spec=$1 want=$2
  local name=${spec%@*} version=${spec##*@}
  # A scoped package (@scope/name) packs as scope-name-version.tgz.
  local packed=${name#@}
  packed=${packed//\//-}
  local file="$engines_dir/downloads/$packed-$version.tgz"
  if [ ! -f "$file" ] || [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$want" ]; then
    ensure_npm
    say "downloading $spec"
    local tmp
    tmp=$(mktemp -d "$engines_dir/downloads/.pack.XXXXXX")
    (cd "$tmp" && npm pack --ignore-scripts --silent --pack-destination "$tmp" "$spec" >/dev/null) ||
      {
        rm -rf "$tmp"
        die "could not download $spec from the npm registry"
      }
    local got
    got=$(sha256sum "$tmp/$packed-$version.tgz" | cut -d' ' -f1)
    if [ "$got" != "$want" ]; then
      rm -rf "$tmp"
      die "$spec has sha256 $got, expected $want; refusing to use it"
    fi
    mv "$tmp/$packed-$version.tgz" "$file"
    rm -rf "$tmp"
  fi
  printf '%s\n' "$file"
}

# A scratch folder inside the cache, removed when the step ends.
make_work_dir() {
  work=$(mktemp -d "$engines_dir/.work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# finish_prefix STAGED FINAL: put a fully installed tree in place in one rename.
finish_prefix() {
  local staged=$1 final=$2
  touch "$staged/.complete"
  rm -rf "$final"
  mv "$staged" "$final"
}
