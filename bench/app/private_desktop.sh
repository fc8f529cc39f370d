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
