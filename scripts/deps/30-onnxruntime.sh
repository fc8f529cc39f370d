#!/usr/bin/env bash
# Unpacks a prebuilt ONNX Runtime library (from its npm package) and Debian's header-only
# development package, fetched through a private apt state that leaves the system's apt alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

engines_lock
is_complete "$ort_prefix" && exit 0

tarball=$(fetch_npm "$ORT_NPM" "$ORT_NPM_SHA256")
say "unpacking ONNX Runtime into $ort_prefix"
make_work_dir
staged="$ort_prefix.staged"
rm -rf "$staged"
mkdir -p "$staged/lib" "$staged/include"
tar -xzf "$tarball" -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
install -m 0755 "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$staged/lib/"
ln -s libonnxruntime.so.1 "$staged/lib/libonnxruntime.so"

# Headers: testing's package first (newer C API), stable's when testing no longer has one.
# Headers older than the runtime work; newer ones would not, hence the version check below.
apt_state="$work/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
touch "$apt_state/status"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
  echo "deb [signed-by=$keyring] http://deb.debian.org/debian testing main"
  echo "deb [signed-by=$keyring] http://deb.debian.org/debian trixie main"
} >"$apt_state/sources.list"
apt_opts=(-o Dir::Etc::sourcelist="$apt_state/sources.list" -o Dir::Etc::sourceparts=-
  -o Dir::State::lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache"
  -o Dir::State::status="$apt_state/status" -o APT::Architecture=amd64
  -o APT::Sandbox::User=root -o Debug::NoLocking=1)
deb=$(ls "$engines_dir"/downloads/libonnxruntime-dev_*.deb 2>/dev/null | sort -V | tail -1 || true)
if [ -z "$deb" ]; then
  apt-get "${apt_opts[@]}" -qq update >"$work/apt.log" 2>&1 ||
    die "could not read Debian's package lists: $(tail -5 "$work/apt.log")"
  mkdir -p "$work/deb"
  for candidate in libonnxruntime-dev=1.23.2+dfsg-6.1 libonnxruntime-dev/testing \
    libonnxruntime-dev/trixie; do
    if (cd "$work/deb" && apt-get "${apt_opts[@]}" -qq download "$candidate" >>"$work/apt.log" 2>&1); then
      break
    fi
  done
  deb=$(ls "$work"/deb/libonnxruntime-dev_*.deb 2>/dev/null | head -1 || true)
  [ -n "$deb" ] || die "no libonnxruntime-dev package could be downloaded: $(tail -5 "$work/apt.log")"
  mv "$deb" "$engines_dir/downloads/"
  deb="$engines_dir/downloads/$(basename "$deb")"
fi
mkdir -p "$work/dev"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/dev" ./usr/include/onnxruntime
cp -r "$work/dev/usr/include/onnxruntime" "$staged/include/"

api=$(sed -n 's/^#define ORT_API_VERSION \([0-9]*\).*/\1/p' "$staged/include/onnxruntime/onnxruntime_c_api.h")
runtime_api=${ORT_KEY##*-1.}
runtime_api=${runtime_api%%.*}
[ -n "$api" ] && [ "$api" -le "$runtime_api" ] ||
  die "ONNX Runtime headers declare API ${api:-?}, newer than the runtime's $runtime_api"
echo "$api" >"$staged/include/onnxruntime/.api-version"

finish_prefix "$staged" "$ort_prefix"
say "ONNX Runtime ready (headers of API $api)"
