#!/bin/sh
# calibrated.sh BUILD WITH_METER HOST WORK: electrode --save with the
# simulated electrode at 96 % and +12 mV in buffers at 20 °C, then read
# --calibrated with the meter fixed at 200 mV and 20 °C. An old calibration
# gives one warning. A poor electrode's check is kept, but is never made
# the calibration in force. titrate --celsius takes the slope at its
# temperature.
set -eu
build=$1; with_meter=$2; host=$3; work=$4
rm -rf "$work"; mkdir -p "$work"
meter() { BUILD_DIR="$build" sh "$with_meter" --delay-ms 0 "$@"; }
meter --mode buffers --slope-percent 96 --offset-mv 12 --celsius 20 -- \
  sh -c "printf '\n\n\n' | \"\$0\" electrode --db \"\$1\" --save" "$host" "$work/records.db"
meter --mode fixed --fixed 7.01,200,20 -- "$host" read --db "$work/records.db" --calibrated 2> "$work/said" > "$work/read"
# By hand 7 - (200 - 12) / (0.96 x 58.167) = 3.633 (the fit's own slope and
# offset within 0.3 % and 0.3 mV).
grep -Eq 'pH +calib\. +3\.6[2-4][0-9]  \(from 200 mV at 20 °C\)' "$work/read" \
  || { cat "$work/read"; echo "the calibrated pH is not 3.633 within 0.01" >&2; exit 1; }
grep -q "calibrated pH with calibration 1 of bench $(hostname), saved 20" "$work/said"
if grep -q warning "$work/said"; then echo "a fresh calibration warned" >&2; exit 1; fi
# titrate --celsius 40, the meter's probe out of the sample at 20 °C: the
# Nernst slope at 40 °C, 7 - 188 / (0.96 x 62.14) = 3.848 (within the
# fit's own slope and offset), on the terminal and in the store.
meter --mode fixed --fixed 7.01,200,20 -- sh -c "printf 'q\n' | \"\$0\" titrate --force -o \"\$1/t.csv\" --db \"\$1/records.db\" --calibrated --celsius 40" "$host" "$work" > "$work/titrated" 2>&1
grep -Eq 'calibrated pH 3\.8[45][0-9]' "$work/titrated" || { cat "$work/titrated"; echo "titrate --celsius 40 did not take the slope at 40 °C" >&2; exit 1; }
python3 -c "import sqlite3, sys; ph = sqlite3.connect(sys.argv[1]).execute('SELECT calibrated_ph FROM samples ORDER BY session DESC LIMIT 1').fetchone()[0]; sys.exit(0 if abs(ph - 3.848) < 0.012 else 'the store kept calibrated pH %s for titrate --celsius 40' % ph)" "$work/records.db"
# The same calibration, saved two days ago.
python3 -c "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute(\"UPDATE calibrations SET saved = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 days')\"); c.commit()" "$work/records.db"
meter --mode fixed --fixed 7.01,200,20 -- "$host" read -c 0 --db "$work/records.db" --calibrated 2> "$work/said-old" > /dev/null
[ "$(grep -c 'warning: calibration 1 is 48 hours old' "$work/said-old")" = 1 ] || { cat "$work/said-old"; exit 1; }
# Its age past 2038: saved at noon UTC on 2040-06-01 (the programs' clock
# set there), read 2 hours and 30 hours later.
june_2040=2222164800
in_2040() { echo "LD_PRELOAD=$build/tests/libfakeclock.so VANTREL_FAKE_CLOCK=$((june_2040 + $1 * 3600))"; }
meter --mode buffers --slope-percent 96 --offset-mv 12 --celsius 20 -- \
  sh -c "printf '\n\n\n' | env $(in_2040 0) \"\$0\" electrode --db \"\$1\" --save" "$host" "$work/in-2040.db" 2> /dev/null
for hours in 2 30; do
  meter --mode fixed --fixed 7.01,200,20 -- env $(in_2040 $hours) "$host" read -c 0 --db "$work/in-2040.db" \
    --calibrated 2> "$work/said-2040" > /dev/null
  warnings=$(grep -c 'warning: calibration 1 is 30 hours old' "$work/said-2040" || true)
  [ "$warnings" = "$((hours / 30))" ] || { cat "$work/said-2040"; echo "read $hours hours after a save in 2040" >&2; exit 1; }
  grep -q 'calibration 1 of bench .*, saved 2040-06-01T12:00:0' "$work/said-2040" || { cat "$work/said-2040"; exit 1; }
done
# Without a calibration in the store: its own code and a sentence.
rm -f "$work/empty.db"
meter --mode fixed --fixed 7.01,200,20 -- sh -c "\"\$0\" log -n 1 -o \"\$1/x.csv\" --db \"\$1/empty.db\" && \"\$0\" read --db \"\$1/empty.db\" --calibrated; echo \"exit \$?\"" "$host" "$work" 2>&1 | grep -q "exit 9" \
  || { echo "--calibrated without a saved calibration did not end with 9" >&2; exit 1; }
# electrode --save, one simulated electrode a row: its slope and offset,
# the exit status, the calibrations then in the store and what it says last.
# Every check is recorded; a poor one leaves the calibration before in force.
rm -f "$work/checks.db"
while read -r slope offset status calibrations said; do
  set +e
  meter --mode buffers --slope-percent "$slope" --offset-mv "$offset" --celsius 20 -- \
    sh -c "printf '\n\n\n' | \"\$0\" electrode --db \"\$1\" --save" "$host" "$work/checks.db" \
    > "$work/check.out" 2> "$work/check.err"
  got=$?
  set -e
  row="electrode at $slope % and $offset mV"
  [ "$got" = "$status" ] || { cat "$work/check.err"; echo "$row: exit $got, not $status" >&2; exit 1; }
  grep -q "$said" "$work/check.err" || { cat "$work/check.err"; echo "$row did not say: $said" >&2; exit 1; }
  kept=$(python3 -c "import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM calibrations').fetchone()[0])" "$work/checks.db")
  [ "$kept" = "$calibrations" ] || { echo "$row: $kept calibrations in the store, not $calibrations" >&2; exit 1; }
done <<'ROWS'
96 12 0 1 saved in .* as calibration 1 (session 1)
92 -20 0 2 saved in .* as calibration 2 (session 2)
80 12 17 2 recorded in .* (session 3) but not saved as the calibration, the electrode being poor
98 75 17 2 recorded in .* (session 4) but not saved as the calibration, the electrode being poor
ROWS
verdicts=$(python3 -c "import sqlite3, sys; print(' '.join(v for (v,) in sqlite3.connect(sys.argv[1]).execute('SELECT verdict FROM electrode_checks ORDER BY session')))" "$work/checks.db")
[ "$verdicts" = "good usable poor poor" ] || { echo "the checks recorded: $verdicts" >&2; exit 1; }
meter --mode fixed --fixed 7.01,200,20 -- "$host" read -c 0 --db "$work/checks.db" --calibrated 2> "$work/said-after" > /dev/null
grep -q "calibrated pH with calibration 2 of .*slope 9[12]\.[0-9] %" "$work/said-after" \
  || { cat "$work/said-after"; echo "--calibrated after a poor check did not use the usable one before it" >&2; exit 1; }
# Two benches' electrode checks in one store: each bench's calibrated pH
# is from its own, and says whose; a bench without one is told so (9).
# Bench-1's electrode at 96 % and +12 mV: 7 - 188 / (0.96 x 58.167) = 3.633;
# bench-5's at 92 % and -20 mV: 7 - 220 / (0.92 x 58.167) = 2.889.
rm -f "$work/class.db"
for check in "bench-1 96 12" "bench-5 92 -20"; do
  set -- $check
  meter --mode buffers --slope-percent "$2" --offset-mv "$3" --celsius 20 -- \
    sh -c "printf '\n\n\n' | \"\$0\" electrode --db \"\$1\" --bench \"\$2\" --save" "$host" "$work/class.db" "$1" 2> /dev/null
done
while read -r command bench status said; do
  set +e
  case $command in
    read) meter --mode fixed --fixed 7.01,200,20 -- "$host" read --db "$work/class.db" --bench "$bench" --calibrated \
            > "$work/bench.out" 2> "$work/bench.err" ;;
    log) meter --mode fixed --fixed 7.01,200,20 -- "$host" log -n 1 -i 0 -o "$work/bench.csv" --force --db "$work/class.db" --bench "$bench" \
           --calibrated > "$work/bench.out" 2> "$work/bench.err" ;;
  esac
  got=$?
  set -e
  row="$command --bench $bench"
  [ "$got" = "$status" ] || { cat "$work/bench.err"; echo "$row: exit $got, not $status" >&2; exit 1; }
  grep -Eq "$said" "$work/bench.out" "$work/bench.err" || { cat "$work/bench.out" "$work/bench.err"; echo "$row did not say: $said" >&2; exit 1; }
done <<'ROWS'
read bench-1 0 calib\. +3\.6[2-4][0-9]
read bench-1 0 calibration 1 of bench bench-1, saved 20.*slope 9[56]\.[0-9] %
read bench-5 0 calib\. +2\.8[7-9][0-9]
read bench-5 0 calibration 2 of bench bench-5, saved 20.*slope 9[12]\.[0-9] %
log bench-5 0 calibrated pH 2\.8[7-9][0-9]
log bench-1 0 calibrated pH 3\.6[2-4][0-9]
read bench-2 9 holds no saved calibration of bench bench-2 \(vantrel electrode --bench bench-2 --save
log Bench-1 9 holds no saved calibration of bench Bench-1
ROWS
