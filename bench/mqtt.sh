#!/bin/sh
# The MQTT publisher's benchmark: starts Debian's mosquitto on a free
# loopback port with a configuration of its own (anonymous, no
# persistence), runs vantrel-bench-mqtt against it (the queue in memory,
# then in a record store in the temporary folder), and stops it.
# BUILD_DIR selects the x86-64 build directory (default: build-x86_64).
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-x86_64}
cmake --build "$BUILD_DIR" --target vantrel-bench-mqtt >/dev/null
dir=$(mktemp -d)
trap 'kill "$broker" 2>/dev/null; wait "$broker" 2>/dev/null; rm -rf "$dir"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'user %s\nlistener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n' \
  "$(id -un)" "$port" > "$dir/mosquitto.conf"
/usr/sbin/mosquitto -c "$dir/mosquitto.conf" 2>"$dir/log" &
broker=$!
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
"$BUILD_DIR/bench/vantrel-bench-mqtt" "$port" "${1:-20000}" "${2:-500}" "$dir"
