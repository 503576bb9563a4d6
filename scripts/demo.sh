#!/bin/sh
# The main command: installs what is missing, builds, starts the simulated
# meter and runs the host program against the library as built: the
# driver's identity, its channel names, the channels in every calling form
# and a short live series of a titration, plotted on the terminal.
#
# The library opens /dev/ttyS0, fixed. The host runs in a private mount
# namespace in which the meter's pseudo-terminal is mounted over /dev/ttyS0
# (scripts/with-meter.sh checks the device number first). Where no namespace
# can be had, it falls back to the fake-line interposer, scripted with the
# simulated meter's replies, and says so. The real port is never opened.
#
# BUILD_DIR selects the build directory (default build/); DEMO_DOOR=fake
# forces the fallback.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR

sh scripts/setup-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR"

HOST="$BUILD_DIR/tools/vantrel"
CSV="$BUILD_DIR/demo-titration.csv"
SAMPLES=${DEMO_SAMPLES:-16}

namespace_possible() {
  [ "${DEMO_DOOR:-}" != fake ] || return 1
  [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null && return 0
  unshare --user --map-root-user --mount true 2>/dev/null
}

echo
echo "== The driver"
"$HOST" info

if namespace_possible; then
  echo
  echo "== Live readings: simulated meter on a pseudo-terminal mounted over /dev/ttyS0"
  sh scripts/with-meter.sh --equivalence-s 8 -- sh -c '
    "$1" read -f all &&
    echo && echo "== A titration, one sample a second (CSV in $2)" &&
    "$1" log -n "$3" -i 1 -o "$2" --plot-terminal' demo "$HOST" "$CSV" "$SAMPLES"
else
  echo
  echo "== No private mount namespace is available to this user: falling back to"
  echo "   the fake-line interposer, scripted with the simulated meter's replies."
  FAKE_LINE="$BUILD_DIR/tests/libfakeline.so"
  LD_PRELOAD="$FAKE_LINE" "$HOST" read -f all
  echo
  echo "== A titration, one sample a second (CSV in $CSV)"
  LD_PRELOAD="$FAKE_LINE" "$HOST" log -n "$SAMPLES" -i 1 -o "$CSV" --plot-terminal
fi
