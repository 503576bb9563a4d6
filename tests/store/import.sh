#!/bin/sh
# import.sh BUILD WITH_METER HOST WORK: three benches' stores (an electrode
# check saved as the calibration and a calibrated log; a log and a check of
# another electrode; a log with a note) imported into a class store twice,
# and into another in another order, one of them first as a copy taken
# while its log still ran: both class stores export the same sessions, and
# the second round takes nothing. Then each bench's calibrated pH from the
# class store is its own, and the refusals with their codes.
set -eu
build=$1; with_meter=$2; host=$3; work=$4
fail() { echo "import: $*" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work"
meter() { BUILD_DIR="$build" sh "$with_meter" --delay-ms 0 "$@"; }
check() {  # BENCH SLOPE OFFSET STORE: electrode --save of that electrode
  meter --mode buffers --slope-percent "$2" --offset-mv "$3" --celsius 20 -- \
    sh -c "printf '\n\n\n' | \"\$0\" electrode --db \"\$1\" --bench \"\$2\" --save --quiet" "$host" "$4" "$1" \
    > /dev/null 2>&1
}
log() {  # BENCH STORE SAMPLES [OPTIONS]
  bench=$1; store=$2; count=$3; shift 3
  meter --mode fixed --fixed 7.01,200,20 -- "$host" log -n "$count" -i 0 -o "$work/$bench.csv" --force \
    --db "$store" --bench "$bench" --quiet "$@" > /dev/null
}
check bench-1 96 12 "$work/b1.db"
log bench-1 "$work/b1.db" 3 --calibrated
log bench-2 "$work/b2.db" 2
check bench-2 92 -20 "$work/b2.db"
log bench-3 "$work/b3.db" 2 --note "pH of the tap water"
# bench-1's store as a copy taken while its log ran: one sample less, no end.
cp "$work/b1.db" "$work/b1-early.db"
python3 - "$work/b1-early.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("DELETE FROM samples WHERE session = 2 AND seq = 3")
db.execute("UPDATE sessions SET ended = NULL WHERE id = 2")
db.commit()
EOF

import_into() {  # CLASS STORE...
  class=$1; shift
  for store in "$@"; do
    "$host" import "$store" --db "$class" > "$work/said" 2>&1 || { cat "$work/said"; fail "import of $store into $class: exit $?"; }
  done
}
import_into "$work/class-a.db" "$work/b1.db" "$work/b2.db" "$work/b3.db"
grep -q "^vantrel: from .*/b3.db into .*/class-a.db: 1 session taken, 0 sessions known already, 2 samples added$" "$work/said" \
  || { cat "$work/said"; fail "the import of b3.db did not say what it took"; }
import_into "$work/class-a.db" "$work/b1.db" "$work/b2.db" "$work/b3.db"
grep -q "^vantrel: from .*/b3.db into .*: 0 sessions taken, 1 session known already, 0 samples added$" "$work/said" \
  || { cat "$work/said"; fail "a second import took something again"; }
import_into "$work/class-b.db" "$work/b3.db" "$work/b1-early.db" "$work/b2.db" "$work/b1.db"
grep -q "^vantrel: from .*/b1.db into .*: 0 sessions taken, 2 sessions known already, 1 sample added$" "$work/said" \
  || { cat "$work/said"; fail "bench-1's whole store did not add the sample its early copy lacked"; }

# Every session of a class store, in the order of its start and bench: its
# history row and its exports, without the store's own session numbers.
exports() {
  "$host" history --db "$1" | tail -n +2 | sed -E 's/^ *[0-9]+  //' | sort > "$work/$2.history"
  "$host" history --db "$1" | awk 'NR > 1 && $1 ~ /^[0-9]+$/ {print $2, $1}' | sort | while read -r _ id; do
    "$host" export "$id" --db "$1"
    "$host" export "$id" --json --db "$1" | sed -E 's/^\{"session": [0-9]+, /{/'
  done > "$work/$2.exports"
}
exports "$work/class-a.db" a
exports "$work/class-b.db" b
[ "$(wc -l < "$work/a.history")" = 6 ] || { cat "$work/a.history"; fail "class-a holds not the 5 sessions and a note"; }
cmp "$work/a.history" "$work/b.history" || { diff "$work/a.history" "$work/b.history"; fail "the histories differ"; }
cmp "$work/a.exports" "$work/b.exports" || { diff "$work/a.exports" "$work/b.exports" | head; fail "the exports differ"; }
grep -q '"calibrated_ph": 3\.6' "$work/a.exports" || fail "bench-1's calibrated samples lost their calibrated pH"

# Each bench's calibration in force in the class store is its own.
for row in "bench-1 3\.6[2-4]" "bench-2 2\.8[7-9]"; do
  set -- $row
  meter --mode fixed --fixed 7.01,200,20 -- "$host" read -c 1 --db "$work/class-b.db" --bench "$1" --calibrated \
    > "$work/read" 2> /dev/null || fail "read --bench $1 --calibrated: exit $?"
  grep -Eq "calib\. +$2" "$work/read" || { cat "$work/read"; fail "$1's calibrated pH is not its own"; }
done

# Refused with their codes; the class store left as it was.
printf 'not a store\n' > "$work/text.db"
cp "$work/b3.db" "$work/newer.db"
python3 -c "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute('PRAGMA user_version = 99'); c.commit()" "$work/newer.db"
sum=$(md5sum < "$work/class-a.db")
while IFS='|' read -r status store db said; do
  set +e
  "$host" import "$work/$store" ${db:+--db "$work/$db"} > /dev/null 2> "$work/err"
  got=$?
  set -e
  [ "$got" = "$status" ] || { cat "$work/err"; fail "import $store: exit $got, not $status"; }
  grep -q -- "$said" "$work/err" || { cat "$work/err"; fail "import $store did not say: $said"; }
done <<'ROWS'
30|text.db|class-a.db|text.db is not a record store of vantrel
31|newer.db|class-a.db|newer.db was written by a newer version of vantrel
9|missing.db|class-a.db|cannot read .*missing.db
5|class-a.db|class-a.db|class-a.db is the store of --db itself
5|b1.db||into which record store? --db FILE
ROWS
[ "$(md5sum < "$work/class-a.db")" = "$sum" ] || fail "a refused import changed the class store"
echo "import: the same class store in either order, imported twice"
