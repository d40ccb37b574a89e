#!/usr/bin/env bash
# One J2534 session against the simulated device, from a fresh Debian 12 machine (run as root):
# installs and builds what it needs, starts velksim with a bus console and its ISO 15765 engine
# controller (uds:can6-14, which answers the CAN request and the VIN request), registers the library
# in a registry of its own, runs the sample host examples/can_session and prints every frame that
# went over the bus, as a peer on the console hears it.
# Usage: scripts/run-session.sh [build-dir]
set -euo pipefail

# The peer: started by socat with the console on stdin and stdout. It shows every line it reads.
if [ "${1:-}" = "--peer" ]; then
  # The console answers a line it cannot read to its writer alone: once that answer is back, the
  # console serves the peer and it hears every frame.
  echo "?"
  while IFS= read -r line; do
    [[ $line == error* ]] && break
  done
  touch "$2"
  while IFS= read -r line; do
    echo "bus: $line" >&2
  done
  exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/install-deps.sh"
if ! command -v socat >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends socat
fi

# The build folder, type and compiler cache of scripts/test.sh: the tests afterwards compile nothing of
# this again.
. "$root/scripts/build-settings.sh"
vz_configure "$build"
cmake --build "$build" -j "$jobs" --target velkqx32 velksim can_session

library="$build/passthru/libvelkqx32.so"
work=$(mktemp -d /tmp/vz-session-XXXXXX)
velksim_pid=
peer_pid=
finish() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null || true
  [ -n "$velksim_pid" ] && kill "$velksim_pid" 2>/dev/null && wait "$velksim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# The machine hive names the library, as an installer registers it (/etc/passthru/machine.reg
# without VZ_REGISTRY_DIR); the user hive keeps the per-user settings.
export VZ_REGISTRY_DIR="$work/registry" VZ_DEVICE_DIR="$work/devices" VZ_LOG_DIR="$work/logs"
mkdir -p "$VZ_REGISTRY_DIR" "$VZ_DEVICE_DIR" "$VZ_LOG_DIR"
key='Software\PassThruSupport.04.04\Torvane Technologies Inc. - Velkordrive QZ7'
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\%s]\r\n"Vendor"="Torvane Technologies Inc."\r\n"Name"="Velkordrive QZ7"\r\n"FunctionLibrary"="%s"\r\n' \
  "$key" "${library//\\/\\\\}" >"$VZ_REGISTRY_DIR/machine.reg"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n' "$key" >"$VZ_REGISTRY_DIR/user.reg"

bus="$work/bus"
"$build/sim/velksim" --dir "$VZ_DEVICE_DIR" --bus "$bus" --ecu uds:can6-14 &
velksim_pid=$!
for _ in $(seq 100); do
  [ -S "$bus" ] && break
  kill -0 "$velksim_pid" 2>/dev/null || { echo "velksim ended early" >&2; exit 1; }
  sleep 0.1
done
[ -S "$bus" ] || { echo "velksim's bus console did not appear" >&2; exit 1; }

socat UNIX-CONNECT:"$bus" EXEC:"bash $0 --peer $work/peer-ready" &
peer_pid=$!
for _ in $(seq 100); do
  [ -e "$work/peer-ready" ] && break
  sleep 0.1
done

echo "--- the sample host"
status=0
"$build/examples/can_session" || status=$?
echo "--- the session ended with status $status"
exit "$status"
