#!/bin/sh
# meter_held.sh HOST HOLDER WORK: behind the simulated meter's door (fixed
# at 7.012, -123, 25), another program takes the meter's line in the middle
# of a recording run and keeps it past --lock-timeout. The run ends as on
# any other failure: exit 20 and the sentence naming the holder, the CSV's
# rows whole, the store holding every sample the CSV has, its session
# ended. One row a command: log --db with its CSV, serve --db.
set -eu
host=$1; holder=$2; work=$3
rm -rf "$work"; mkdir -p "$work/locks"
VANTREL_LOCK_DIR=$work/locks
export VANTREL_LOCK_DIR
fail() { echo "meter_held: $*" >&2; exit 1; }
device=$VANTREL_DEVICE
sql() { python3 -c "import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])" "$@"; }

while read -r name args; do
  db=$work/$name.db
  # The samples a second and a half apart: the holder finds the line free
  # between two of them.
  # shellcheck disable=SC2086
  "$host" --lock-timeout 0.3 $args -i 1.5 --db "$db" > "$work/$name.out" 2> "$work/$name.err" &
  pid=$!
  until [ -s "$db" ] && [ "$(sql "$db" 'SELECT count(*) FROM samples' 2>/dev/null || echo 0)" -ge 2 ]; do
    kill -0 $pid 2>/dev/null || fail "$name ended before its second sample: $(cat "$work/$name.err")"
    sleep 0.05
  done
  mkfifo "$work/$name.hold"
  "$holder" "$device" < "$work/$name.hold" > "$work/$name.held" &
  holder_pid=$!
  exec 3> "$work/$name.hold"
  status=0
  wait $pid || status=$?
  exec 3>&-
  wait $holder_pid
  [ $status = 20 ] || fail "$name with the meter held: exit $status, not 20: $(cat "$work/$name.err")"
  grep -qF "vantrel: the meter on $device is held by meter_lock_hold (process $holder_pid) past the 0.3 s a reading waits for its turn" \
    "$work/$name.err" || fail "$name said: $(cat "$work/$name.err")"
  [ "$(sql "$db" "SELECT count(*) FROM sessions WHERE kind = '$name' AND ended IS NOT NULL")" = 1 ] \
    || fail "$name: its session was not ended"
  stored=$(sql "$db" 'SELECT count(*) FROM samples')
  if [ -f "$work/$name.csv" ]; then
    # Every row whole: 13 fields, the fixed values, a line feed at its end.
    [ "$(tail -c 1 "$work/$name.csv" | od -An -c | tr -d ' ')" = '\n' ] || fail "$name: the CSV ends inside a row"
    rows=$(awk -F, 'NR > 1 && NF == 13 && $4 == "7.012" && $8 == "-123" && $12 == "25"' "$work/$name.csv" | wc -l)
    [ "$rows" = "$(($(wc -l < "$work/$name.csv") - 1))" ] || fail "$name: a row is not whole: $(cat "$work/$name.csv")"
    [ "$rows" = "$stored" ] || fail "$name: $rows rows in the CSV, $stored samples in the store"
  fi
done <<ROWS
log log -n 0 -o $work/log.csv
serve serve --listen 127.0.0.1:0
ROWS
[ -z "$(ls -A "$work/locks")" ] || fail "lock files left: $(ls -A "$work/locks")"
echo "the meter held past the timeout: log and serve ended with 20, rows whole, sessions ended"
