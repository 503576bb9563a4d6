#!/bin/sh
# small_disk.sh HOST WORK, in a private mount namespace inside the door: a
# store on a small tmpfs filled up while log writes ends with 34 and keeps
# every sample stored; the same tmpfs read-only ends with 32, file untouched.
set -eu
host=$1; work=$2
rm -rf "$work"; mkdir -p "$work/disk"
mount -t tmpfs -o size=256k vantrel-small "$work/disk"
db="$work/disk/records.db"
"$host" log -n 1 -i 0 -o "$work/first.csv" --db "$db" --quiet
# Leave some 60 KiB free: room for the write-ahead log's index (32 KiB)
# and a few samples, then the disk is full.
free=$(df -k --output=avail "$work/disk" | tail -n 1)
dd if=/dev/zero of="$work/disk/filler" bs=1k count=$((free - 60)) 2>/dev/null
status=0
"$host" log -n 0 -i 0 -o "$work/second.csv" --db "$db" --quiet 2> "$work/said" || status=$?
cat "$work/said"
[ "$status" = 34 ] || { echo "a full disk ended log with $status, not 34" >&2; exit 1; }
grep -q "is full" "$work/said"
python3 - "$db" "$work/second.csv" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
stored = db.execute("SELECT count(*) FROM samples WHERE session = 2").fetchone()[0]
rows = sum(1 for _ in open(sys.argv[2])) - 1
first = db.execute("SELECT count(*) FROM samples WHERE session = 1").fetchone()[0]
print("full after %d samples stored, %d CSV rows" % (stored, rows))
assert first == 1, first
assert stored >= 1 and stored == rows, (stored, rows)
PY
rm -f "$work/disk/filler"
# Read-only: the store cannot be opened for writing; history still reads it.
sum_before=$(cat "$db"* | md5sum)
mount -o remount,ro "$work/disk"
status=0
"$host" log -n 1 -i 0 -o "$work/third.csv" --db "$db" 2> "$work/said-ro" || status=$?
cat "$work/said-ro"
[ "$status" = 32 ] || { echo "a read-only folder ended log with $status, not 32" >&2; exit 1; }
[ ! -e "$work/third.csv" ]
status=0
"$host" log -n 1 -i 0 -o "$work/third.csv" --db "$work/disk/new.db" 2>&1 || status=$?
[ "$status" = 32 ] || { echo "a new store in a read-only folder ended log with $status, not 32" >&2; exit 1; }
[ "$(cat "$db"* | md5sum)" = "$sum_before" ]
