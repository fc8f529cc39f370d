# Sourced by scripts/test.sh: a virtual display, a private D-Bus session with a Secret Service
# (gnome-keyring) and a PulseAudio daemon with a null sink and a microphone for the tests, all
# private to this run and stopped by torvel_test_env_stop.
# Each piece is skipped with a note when its program is missing; tests that need it then skip.

torvel_test_env_pids=()
torvel_test_env_dir=""

torvel_test_env_free_display() {
  local n
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

torvel_test_env_start() {
  torvel_test_env_dir="$(mktemp -d /tmp/torvel-test-env.XXXXXX)"
  chmod 700 "$torvel_test_env_dir"
  export XDG_RUNTIME_DIR="$torvel_test_env_dir/runtime"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  # Web views and other programs under test keep their data and caches here, not in HOME.
  export XDG_DATA_HOME="$torvel_test_env_dir/data"
  export XDG_CACHE_HOME="$torvel_test_env_dir/cache"

  if command -v Xvfb >/dev/null 2>&1; then
    local display
    if display="$(torvel_test_env_free_display)"; then
      Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$torvel_test_env_dir/xvfb.log" 2>&1 &
      torvel_test_env_pids+=("$!")
      local i
      for i in $(seq 1 1200); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.05
      done
      if [ -e "/tmp/.X11-unix/X$display" ]; then
        export DISPLAY=":$display"
      else
        echo "test environment: Xvfb did not start; display tests will skip"
      fi
    fi
  else
    echo "test environment: Xvfb is missing; display tests will skip"
  fi
  unset WAYLAND_DISPLAY
  # No accessibility bus per test program.
  export NO_AT_BRIDGE=1

  if command -v dbus-daemon >/dev/null 2>&1; then
    if dbus-daemon --session --fork --nopidfile --address="unix:path=$torvel_test_env_dir/bus" \
      --print-address=3 --print-pid=4 3>"$torvel_test_env_dir/bus.address" \
      4>"$torvel_test_env_dir/bus.pid" 2>/dev/null; then
      export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$torvel_test_env_dir/bus.address")"
      torvel_test_env_pids+=("$(head -n1 "$torvel_test_env_dir/bus.pid")")
    fi
  fi

  # A Secret Service on the private bus: gnome-keyring with a throwaway home, its login keyring
  # created and unlocked with a fixed password, so the credential-store tests use the real thing.
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v gnome-keyring-daemon >/dev/null 2>&1; then
    mkdir -m 700 -p "$torvel_test_env_dir/keyring-home"
    printf '%s' torvel-test | HOME="$torvel_test_env_dir/keyring-home" \
      gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$torvel_test_env_dir/keyring.log" 2>&1 &
    torvel_test_env_pids+=("$!")
    local i
    for i in $(seq 1 1200); do
      if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; then
        export TORVEL_TEST_SECRET_SERVICE=1
        break
      fi
      sleep 0.05
    done
    [ -n "${TORVEL_TEST_SECRET_SERVICE:-}" ] ||
      echo "test environment: the keyring did not start; Secret Service tests will skip"
  else
    echo "test environment: gnome-keyring is missing; Secret Service tests will skip"
  fi

  # The sound server as a desktop runs it: the system's default script (the restore modules that
  # remember each application's volume and mute among them, their settings kept in this run's
  # folder), then a null output "nul" and a microphone "mic" that hears what "nul" plays.
  if command -v pulseaudio >/dev/null 2>&1; then
    HOME="$torvel_test_env_dir" pulseaudio --daemonize=no --exit-idle-time=-1 \
      --load="module-null-sink sink_name=nul" \
      --load="module-remap-source master=nul.monitor source_name=mic" \
      >"$torvel_test_env_dir/pulse.log" 2>&1 &
    torvel_test_env_pids+=("$!")
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    local i
    for i in $(seq 1 1200); do
      [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break
      sleep 0.05
    done
  fi
}

torvel_test_env_stop() {
  unset TORVEL_TEST_SECRET_SERVICE
  local pid
  for pid in "${torvel_test_env_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${torvel_test_env_pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  torvel_test_env_pids=()
  if [ -n "$torvel_test_env_dir" ]; then
    rm -rf "$torvel_test_env_dir"
    torvel_test_env_dir=""
  fi
}

# Files in the speech-model folder of data folder $1 that pass the program's start-up check, so it
# starts ready to dictate (dictation reaches "Listening"); they are placeholders, so a transcription
# afterwards fails and leaves a failure card.
torvel_test_env_speech_model() {
  local models="$1/Torvel/models" file
  mkdir -p "$models/parakeet-tdt-0.6b-v3-int8"
  for file in parakeet-tdt-0.6b-v3-int8/encoder-model.int8.onnx \
    parakeet-tdt-0.6b-v3-int8/decoder_joint-model.int8.onnx parakeet-tdt-0.6b-v3-int8/vocab.txt \
    parakeet-tdt-0.6b-v3-int8/nemo128.onnx silero_vad.onnx; do
    head -c 4096 /dev/zero >"$models/$file"
  done
}
