#!/bin/sh
# outputs_case.sh CASE: what every command that writes a file promises
# (doc/scripter.md, "Output files"), each case the failing invocation and
# what must come of it. Run by tests/port/on_meter.sh: METER_PTY is the
# simulated meter's pseudo-terminal, given with --port, and WORK a folder of the
# case's own. VANTREL is the host program, SAMPLE_CSV a titration CSV of
# another instrument. The case's exit status is the command's, or 99 when
# what it left is wrong.
set -u

vantrel() { "$VANTREL" --port "$METER_PTY" "$@"; }
wrong() { echo "wrong: $*"; exit 99; }
# Waits (boundedly) until FILE holds N lines.
await_lines() {
  tries=0
  until [ "$(cat "$1" 2>/dev/null | wc -l)" -ge "$2" ]; do
    tries=$((tries + 1))
    [ $tries -le 1000 ] || wrong "$1 never held $2 lines"
    sleep 0.01
  done
}
rows_of() { tail -n +2 "$1" | wc -l; }
unchanged() { cmp -s "$1" "$2" || wrong "$2 was changed"; }

# --- an output that is an input or another output ------------------------------
# Each refused before anything is read or written, the files untouched.
same_file_analyze() {
  cp "$SAMPLE_CSV" "$WORK/mine.csv"
  "$VANTREL" analyze "$WORK/mine.csv" --plot "$WORK/mine.csv"
  status=$?
  unchanged "$SAMPLE_CSV" "$WORK/mine.csv"
  return $status
}
same_file_analyze_link() {
  cp "$SAMPLE_CSV" "$WORK/mine.csv" && ln -s mine.csv "$WORK/plot.png"
  "$VANTREL" analyze "$WORK/mine.csv" --plot "$WORK/plot.png" --force
  status=$?
  unchanged "$SAMPLE_CSV" "$WORK/mine.csv"
  return $status
}
same_file_log() {
  vantrel log -n 1 -o "$WORK/x.csv" --plot "$WORK/./x.csv"
  status=$?
  [ ! -e "$WORK/x.csv" ] || wrong "x.csv was made"
  return $status
}
same_file_titrate() {
  mkdir "$WORK/sub" && ln -s sub "$WORK/there"
  vantrel titrate --rate 10 -n 1 -o "$WORK/sub/t.csv" --plot "$WORK/there/t.csv"
}

# --- a second writer ------------------------------------------------------------
# Two runs on one CSV: the second is refused while the first writes (and
# named), then while the file is there without --force or --append; with
# --append its rows follow the first run's under the one header.
second_writer() {
  csv=$WORK/same.csv
  vantrel log -n 2 -i 0 -o "$csv" >"$WORK/first.log" 2>&1 &
  first=$!
  await_lines "$csv" 1
  vantrel log -n 1 -o "$csv"
  second=$?
  wait "$first" || { cat "$WORK/first.log"; wrong "the first run failed"; }
  [ $second -eq 19 ] || wrong "the second writer ended with $second, not 19"
  [ "$(rows_of "$csv")" -eq 2 ] || wrong "the first run's rows: $(cat "$csv")"
  cut -d, -f1 "$csv" | tr '\n' ' ' | grep -qx 'sample 1 2 ' || wrong "rows out of order: $(cat "$csv")"
  cp "$csv" "$WORK/first.csv"
  vantrel log -n 1 -o "$csv"
  third=$?
  [ $third -eq 18 ] || wrong "a third plain run ended with $third, not 18"
  unchanged "$WORK/first.csv" "$csv"
  vantrel log -n 1 -i 0 --append -o "$csv" || wrong "--append failed"
  [ "$(grep -c '^sample,' "$csv")" -eq 1 ] || wrong "the header is there more than once"
  [ "$(rows_of "$csv")" -eq 3 ] || wrong "--append: $(cat "$csv")"
  head -n 3 "$csv" | cmp -s - "$WORK/first.csv" || wrong "--append changed the first run's rows"
  echo "refused while written (19), then as existing (18), then appended"
}
append_other_file() {
  cp "$SAMPLE_CSV" "$WORK/other.csv"
  vantrel titrate --rate 10 -n 1 --append -o "$WORK/other.csv"
  status=$?
  unchanged "$SAMPLE_CSV" "$WORK/other.csv"
  return $status
}

# --- a full disk ----------------------------------------------------------------
# A tmpfs of a private mount namespace, filled up but for the last 20 bytes
# of the CSV's own last page: no row fits whole. The command stops at the
# first row, cuts it off again, and says that none of its rows is on disk;
# the rows there before stay as they were.
full_disk() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root for a tmpfs of its own"; exit 77; }
  header=$1; shift
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c '
    work=$1 header=$2; shift 2
    mkdir "$work/disk" && mount -t tmpfs -o size=32k tmpfs "$work/disk" || exit 77
    csv=$work/disk/full.csv
    # The header, and one earlier row up to 20 bytes short of two pages.
    filler=$((8192 - 20 - ${#header} - 2))
    { printf "%s\n" "$header"; head -c "$filler" /dev/zero | tr "\0" "#"; echo; } >"$csv"
    cat /dev/zero >"$work/disk/filler" 2>/dev/null
    cp "$csv" "$work/before.csv"
    "$@" --append -o "$csv"
    status=$?
    cmp -s "$csv" "$work/before.csv" || { echo "wrong: the CSV is not as it was: $(tail -c 300 "$csv")"; exit 99; }
    exit $status' full "$WORK" "$header" "$VANTREL" --port "$METER_PTY" "$@"
}
full_disk_log() { full_disk "$(log_header)" log -n 3 -i 0; }
full_disk_titrate() { full_disk "time,seconds,ml,ph,millivolts,celsius,dph_dml,d2ph_dml2" titrate --rate 10 -n 3; }
log_header() {
  printf sample
  for name in ph millivolts celsius; do printf ',%s_time,%s_seconds,%s,%s_status' $name $name $name $name; done
}

# --- the output's folder gone during the run -----------------------------------
# Removed, or (on a tmpfs of a private mount namespace) unmounted: said,
# and nothing counted.
vanished_removed() {
  mkdir "$WORK/gone"
  vantrel log -n 3 -i 0 -o "$WORK/gone/log.csv" &
  run=$!
  await_lines "$WORK/gone/log.csv" 2
  rm -r "$WORK/gone"
  wait "$run"
}
vanished_on_tmpfs() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root for a tmpfs of its own"; exit 77; }
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c '
    mkdir "$WORK/disk" && mount -t tmpfs -o size=64k tmpfs "$WORK/disk" && mkdir "$WORK/disk/gone" || exit 77
    "$VANTREL" --port "$METER_PTY" titrate --rate 10 -n 3 -o "$WORK/disk/gone/t.csv" &
    run=$!
    tries=0
    until [ "$(cat "$WORK/disk/gone/t.csv" 2>/dev/null | wc -l)" -ge 2 ]; do
      tries=$((tries + 1)); [ $tries -le 1000 ] || exit 98; sleep 0.01
    done
    rm -r "$WORK/disk/gone"
    wait "$run"'
}

# --- Ctrl-C during a titration --------------------------------------------------
# With a meter that answers in 150 ms, SIGINT comes while a row's readings
# are taken: the titration ends after that row, and every row has all
# three values.
interrupted_titration() {
  "$VANTREL" --port "$METER_PTY" titrate --rate 10 -o "$WORK/t.csv" >/dev/null &
  run=$!
  await_lines "$WORK/t.csv" 2
  sleep 0.2
  kill -INT "$run"
  tries=0
  while kill -0 "$run" 2>/dev/null && [ "$(cut -d' ' -f3 "/proc/$run/stat" 2>/dev/null)" != Z ]; do
    tries=$((tries + 1))
    [ $tries -le 1000 ] || { kill -KILL "$run"; wrong "titrate did not stop on Ctrl-C"; }
    sleep 0.01
  done
  wait "$run"
  status=$?
  rows=$(rows_of "$WORK/t.csv")
  [ "$rows" -ge 1 ] || wrong "no row"
  awk -F, 'NR > 1 && ($4 == "" || $5 == "" || $6 == "") { bad = 1; print "a row without all values: " $0 }
           END { exit bad }' "$WORK/t.csv" || exit 99
  echo "$rows rows, each with pH, mV and temperature"
  return $status
}

"$1"
