# Sourced by the desktop benchmarks: starts the test environment's private display, bus and sound
# server and a throw-away data folder in $data; stops the program in $pid, the environment and
# the folder when the script ends. Usage: private_desktop_start <name>
# shellcheck source=../../scripts/lib/test_env.sh
source scripts/lib/test_env.sh

private_desktop_start() {
  torvel_test_env_start >/dev/null
  data="$(mktemp -d "/tmp/torvel-$1.XXXXXX")"
  pid=""
  trap private_desktop_finish EXIT
}

private_desktop_finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  torvel_test_env_stop >/dev/null 2>&1 || true
  rm -rf "$data"
}

# Files in the speech-model folder of data folder $1 that pass the program's start-up check, so it
# starts ready to dictate (dictation reaches "Listening"); they are placeholders, so a transcription
# afterwards fails and leaves a failure card.
speech_model_placeholders() {
  local models="$1/Torvel/models" file
  mkdir -p "$models/parakeet-tdt-0.6b-v3-int8"
  for file in parakeet-tdt-0.6b-v3-int8/encoder-model.int8.onnx \
    parakeet-tdt-0.6b-v3-int8/decoder_joint-model.int8.onnx parakeet-tdt-0.6b-v3-int8/vocab.txt \
    parakeet-tdt-0.6b-v3-int8/nemo128.onnx silero_vad.onnx; do
    head -c 4096 /dev/zero >"$models/$file"
  done
}
