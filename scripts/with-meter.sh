#!/bin/sh
# with-meter.sh [SIMULATOR OPTIONS] -- COMMAND [ARGS]
#
# Runs COMMAND against the simulated meter: starts vantrel-meter-sim with the
# options given, then runs COMMAND in a private mount namespace in which the
# meter's pseudo-terminal is bind-mounted over /dev/ttyS0. The device number
# of /dev/ttyS0 is checked in the namespace before COMMAND starts (a pty
# slave, major 136 to 143, and the very slave the meter serves); COMMAND
# never runs otherwise, so it cannot reach the real port, which on the
# machines this is built on is the console. As root the namespace is a plain
# mount namespace; a normal user gets a user namespace where the system
# allows one.
#
# COMMAND sees VANTREL_PTY and VANTREL_DEVICE, the slave's path. The meter stops when COMMAND
# ends; the exit status is COMMAND's, or 125 when no door could be set up.
# BUILD_DIR selects the build directory (default build/ in the source tree).
# Installed as vantrel-with-meter, it starts the simulator beside it.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
if [ -z "${BUILD_DIR:-}" ] && [ -x "$HERE/vantrel-meter-sim" ]; then
  SIMULATOR="$HERE/vantrel-meter-sim"
else
  BUILD_DIR=${BUILD_DIR:-$HERE/../build}
  SIMULATOR="$BUILD_DIR/tools/vantrel-meter-sim"
fi
NO_DOOR=125

usage() {
  echo "usage: $0 [SIMULATOR OPTIONS] -- COMMAND [ARGS]" >&2
  exit 2
}

quote() {
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

simulator_options=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  simulator_options="$simulator_options $(quote "$1")"
  shift
done
[ $# -ge 2 ] || usage
shift

if [ ! -x "$SIMULATOR" ]; then
  echo "with-meter: no simulator at $SIMULATOR (build first, or set BUILD_DIR)" >&2
  exit $NO_DOOR
fi

if [ "$(id -u)" -eq 0 ]; then
  namespace="unshare --mount --propagation private"
elif unshare --user --map-root-user --mount true 2>/dev/null; then
  namespace="unshare --user --map-root-user --mount --propagation private"
else
  echo "with-meter: this system allows no user namespace to a normal user;" \
       "run as root, or use the fake-line interposer instead" >&2
  exit $NO_DOOR
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/with-meter.XXXXXX")
simulator_pid=""
stop_simulator() {
  if [ -n "$simulator_pid" ]; then
    kill -TERM "$simulator_pid" 2>/dev/null || true
    wait "$simulator_pid" 2>/dev/null || true
    simulator_pid=""
  fi
  rm -rf "$work"
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

eval "\"\$SIMULATOR\" $simulator_options --pty-path \"\$work/pty\" &"
simulator_pid=$!

tries=0
while [ ! -s "$work/pty" ]; do
  if ! kill -0 "$simulator_pid" 2>/dev/null; then
    simulator_pid=""
    echo "with-meter: the simulator stopped before it served its line" >&2
    exit $NO_DOOR
  fi
  tries=$((tries + 1))
  [ $tries -le 100 ] || { echo "with-meter: the simulator did not come up" >&2; exit $NO_DOOR; }
  sleep 0.05
done
slave=$(cat "$work/pty")

# Inside the namespace: mount, check, and only then run the command.
door='
set -eu
slave=$1; shift
device() { stat -L -c "%F %t %T" "$1"; }
is_pty() {
  set -- $(device "$1" | sed "s/^character special file /char /")
  [ "$1" = char ] && [ $((0x$2)) -ge 136 ] && [ $((0x$2)) -le 143 ]
}
is_pty "$slave" || { echo "with-meter: $slave is not a pty slave" >&2; exit 125; }
mount --bind "$slave" /dev/ttyS0 || { echo "with-meter: cannot mount over /dev/ttyS0" >&2; exit 125; }
if ! is_pty /dev/ttyS0 || [ "$(device /dev/ttyS0)" != "$(device "$slave")" ]; then
  echo "with-meter: /dev/ttyS0 is not the meter pty after the mount; refusing" >&2
  exit 125
fi
VANTREL_PTY=$slave
# The device standing at /dev/ttyS0, whose lock a reading takes.
VANTREL_DEVICE=$slave
export VANTREL_PTY VANTREL_DEVICE
exec "$@"
'

status=0
$namespace sh -c "$door" with-meter "$slave" "$@" || status=$?
exit $status
