#!/bin/sh
# on_meter.sh SIMULATOR [SIMULATOR OPTIONS] -- COMMAND [ARGS]: starts the
# simulated meter and runs COMMAND with METER_PTY naming the meter's
# pseudo-terminal slave and WORK a fresh folder of its own. No door is made
# here: COMMAND makes its own (vantrel --port, run, probe). The meter stops
# when COMMAND ends; the exit status is COMMAND's.
set -eu
simulator=$1; shift
options=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options="$options $1"
  shift
done
shift
WORK=$(mktemp -d "${TMPDIR:-/tmp}/port-test.XXXXXX")
export WORK
meter=""
finish() {
  [ -z "$meter" ] || { kill "$meter" 2>/dev/null || true; wait "$meter" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap finish EXIT
# The options are the test's own, words without spaces.
# shellcheck disable=SC2086
"$simulator" $options --pty-path "$WORK/pty" </dev/null >"$WORK/meter.log" 2>&1 &
meter=$!
tries=0
while [ ! -s "$WORK/pty" ]; do
  kill -0 "$meter" 2>/dev/null || { cat "$WORK/meter.log" >&2; exit 125; }
  tries=$((tries + 1))
  [ $tries -le 250 ] || { echo "on_meter: the meter did not come up" >&2; exit 125; }
  sleep 0.02
done
METER_PTY=$(cat "$WORK/pty")
export METER_PTY
status=0
"$@" || status=$?
exit $status
