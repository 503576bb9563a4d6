#!/bin/sh
# The main command: installs what is missing, builds the library and the
# tools (only those, and only when something changed), starts the simulated
# meter and runs the host program against the library as built: the
# driver's identity, its channel names, the channels in every calling form
# and a short live series of a titration, plotted on the terminal.
#
# The library opens /dev/ttyS0, fixed. The host runs in a private mount
# namespace in which the meter's pseudo-terminal is mounted over /dev/ttyS0
# (vantrel simulate checks the device number first). Where no namespace can
# be had, the fake-line interposer relays the library's open of /dev/ttyS0
# to the same simulated meter's pseudo-terminal (FAKELINE_RELAY, checked to
# be a pty slave), and says so. The real port is never opened.
#
# BUILD_DIR selects the build directory (default build/); DEMO_DOOR=fake
# forces the fallback.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
HOST="$BUILD_DIR/bin/vantrel"
CSV="$BUILD_DIR/demo-titration.csv"
SAMPLES=${DEMO_SAMPLES:-16}

sh scripts/setup-deps.sh

# Builds the targets, silently; the build's output is shown only when it
# fails. Once configured, the build reconfigures by itself when a
# CMakeLists.txt changed.
build() {
  log=$(mktemp)
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    echo "Building the library and the tools (the first time only; about a minute)..."
    cmake -S . -B "$BUILD_DIR" -G Ninja >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
  fi
  cmake --build "$BUILD_DIR" --target "$@" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
  rm -f "$log"
}

namespace_possible() {
  [ "${DEMO_DOOR:-}" != fake ] || return 1
  [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null && return 0
  unshare --user --map-root-user --mount true 2>/dev/null
}

build vantrel vantrel-host vantrel-meter-sim

echo "== The driver: its identity and channel names, from the library alone"
"$HOST" info

SERIES_TITLE="== A titration: one sample a second for $SAMPLES s, into $CSV, plotted"
if namespace_possible; then
  echo
  echo "== Each channel in the four calling forms, from the simulated meter on a pseudo-terminal over /dev/ttyS0"
  "$HOST" simulate --equivalence-s 8 -- sh -c '
    "$1" read -f all &&
    echo && echo "$4" &&
    "$1" log -n "$3" -i 1 -o "$2" --force --plot-terminal' demo "$HOST" "$CSV" "$SAMPLES" "$SERIES_TITLE"
else
  build fakeline
  FAKE_LINE="$BUILD_DIR/tests/libfakeline.so"
  work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo.XXXXXX")
  "$BUILD_DIR/bin/vantrel-meter-sim" --equivalence-s 8 --pty-path "$work/pty" &
  meter=$!
  trap 'kill "$meter" 2>/dev/null; wait "$meter" 2>/dev/null; rm -rf "$work"' EXIT
  tries=0
  while [ ! -s "$work/pty" ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
  [ -s "$work/pty" ] || { echo "demo: the simulated meter did not come up" >&2; exit 1; }
  relay="LD_PRELOAD=$FAKE_LINE FAKELINE_RELAY=$(cat "$work/pty")"
  echo
  echo "== Each channel in the four calling forms, from the simulated meter through the fake line's relay (no private mount namespace for this user)"
  env $relay "$HOST" read -f all
  echo
  echo "$SERIES_TITLE"
  env $relay "$HOST" log -n "$SAMPLES" -i 1 -o "$CSV" --force --plot-terminal
fi
