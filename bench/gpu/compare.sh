#!/usr/bin/env bash
# Compares, in one run on the same model (random weights of whisper "base" dimensions) and the same
# audio: today's static CPU-only build, the CPU variant ggml chooses at run time, and the Vulkan
# device (Mesa's lavapipe on a machine without a GPU). Each side runs pinned to the same CPUs.
#   bench/gpu/compare.sh [SECONDS=5] [RUNS=3] [THREADS=2] [CPUS=0-1] [MODEL=base|tiny]
# Each line: load time, the first transcription after load (Vulkan compiles its pipelines then),
# and the mean of the following ones. lavapipe runs on the same pinned CPUs: it shows the Vulkan
# path working and its first-use cost, not a GPU's speed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TORVEL_BUILD_TREE:-$root/build}/bench/gpu"
seconds=${1:-5} runs=${2:-3} threads=${3:-2} cpus=${4:-0-1} size=${5:-base}
for program in whisper_devices whisper_devices_static; do
  [ -x "$build/$program" ] || {
    echo "build $program first: scripts/build.sh $program" >&2
    exit 1
  }
done
model="${TMPDIR:-/tmp}/torvel-bench-$size-whisper.bin"
[ -f "$model" ] || "$build/whisper_devices" --make-model "$size" "$model"
pin=(taskset -c "$cpus")
"${pin[@]}" "$build/whisper_devices_static" "$model" "$seconds" "$runs" "$threads" cpu
"${pin[@]}" "$build/whisper_devices" "$model" "$seconds" "$runs" "$threads" cpu
# lavapipe is a CPU device, which ggml lists only when it is named.
# Without and with the pass the program makes at load on a GPU.
for warm in "" warm; do
  GGML_VK_VISIBLE_DEVICES="${GGML_VK_VISIBLE_DEVICES:-0}" \
    "${pin[@]}" "$build/whisper_devices" "$model" "$seconds" "$runs" "$threads" gpu $warm
done
