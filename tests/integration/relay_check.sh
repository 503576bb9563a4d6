#!/bin/sh
# relay_check.sh SIMULATOR VANTREL FAKELINE WORK: the demo's fallback where
# no private mount namespace can be had: the fake line relays the library's
# open of /dev/ttyS0 to the simulated meter's pseudo-terminal, and the
# reading is the simulator's; a relay to anything but a pseudo-terminal
# slave is refused before it is opened.
set -eu
simulator=$1 vantrel=$2 fakeline=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
"$simulator" --mode fixed --fixed 7.012,-123,25 --delay-ms 0 --pty-path "$work/pty" &
meter=$!
trap 'kill "$meter" 2>/dev/null; wait "$meter" 2>/dev/null || true' EXIT
# Waiting for the meter to serve its line; this bounds the wait, it judges nothing.
tries=0
while [ ! -s "$work/pty" ] && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
slave=$(cat "$work/pty")
read=$(env -u VANTREL_PTY LD_PRELOAD="$fakeline" FAKELINE_RELAY="$slave" "$vantrel" read -c 0)
printf '%s\n' "$read"
printf '%s\n' "$read" | grep -Eq '^0 +pH +7\.012$' || { echo "FAIL: no reading of the simulator through the relay"; exit 1; }
for refused in "$work/pty" /dev/null; do
  said=$(env -u VANTREL_PTY LD_PRELOAD="$fakeline" FAKELINE_RELAY="$refused" "$vantrel" read -c 0 2>&1 || true)
  printf '%s\n' "$said" | grep -q "FAKELINE_RELAY $refused is no pseudo-terminal slave; refused" ||
    { printf '%s\n' "$said"; echo "FAIL: a relay to $refused was not refused"; exit 1; }
done
echo "relay: the simulator read through it, and nothing else relayed"
