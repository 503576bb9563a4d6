#!/bin/sh
# calibrated.sh BUILD WITH_METER HOST WORK: electrode --save with the
# simulated electrode at 96 % and +12 mV in buffers at 20 °C, then read
# --calibrated with the meter fixed at 200 mV and 20 °C. An old calibration
# gives one warning.
set -eu
build=$1; with_meter=$2; host=$3; work=$4
rm -rf "$work"; mkdir -p "$work"
meter() { BUILD_DIR="$build" sh "$with_meter" --delay-ms 0 "$@"; }
meter --mode buffers --slope-percent 96 --offset-mv 12 --celsius 20 -- \
  sh -c "printf '\n\n\n' | \"\$0\" electrode --db \"\$1\" --save" "$host" "$work/records.db"
meter --mode fixed --fixed 7.01,200,20 -- "$host" read --db "$work/records.db" --calibrated 2> "$work/said"
grep -q "calibrated pH with calibration 1 of " "$work/said"
if grep -q warning "$work/said"; then echo "a fresh calibration warned" >&2; exit 1; fi
# The same calibration, saved two days ago.
python3 -c "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute(\"UPDATE calibrations SET saved = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 days')\"); c.commit()" "$work/records.db"
meter --mode fixed --fixed 7.01,200,20 -- "$host" read -c 0 --db "$work/records.db" --calibrated 2> "$work/said-old" > /dev/null
[ "$(grep -c 'warning: calibration 1 is 48 hours old' "$work/said-old")" = 1 ] || { cat "$work/said-old"; exit 1; }
# Without a calibration in the store: its own code and a sentence.
rm -f "$work/empty.db"
meter --mode fixed --fixed 7.01,200,20 -- sh -c "\"\$0\" log -n 1 -o \"\$1/x.csv\" --db \"\$1/empty.db\" && \"\$0\" read --db \"\$1/empty.db\" --calibrated; echo \"exit \$?\"" "$host" "$work" 2>&1 | grep -q "exit 9" \
  || { echo "--calibrated without a saved calibration did not end with 9" >&2; exit 1; }
