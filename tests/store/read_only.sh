#!/bin/sh
# read_only.sh HOST WORK, behind the simulated meter's door: history, export
# and report read a store without writing beside it (no -wal or -shm left),
# and read one that this user may only read, in a folder it may only read.
set -eu
host=$1; work=$2
fail() { echo "read_only: $*" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work/store"
db=$work/store/records.db
"$host" log -n 2 -i 0 -o "$work/log.csv" --db "$db" --quiet
[ "$(ls "$work/store")" = records.db ] || fail "log left: $(ls "$work/store")"

# Each command as given, its exit status and that it said something.
read_all() {
  for command in "history" "export 1" "export --json 1" "report -o $work/report-$1.html"; do
    status=0
    # shellcheck disable=SC2086
    $2 "$host" $command --db "$db" > "$work/out" 2> "$work/err" || status=$?
    [ $status = 0 ] || fail "$1: $command: exit $status: $(cat "$work/err")"
    [ -s "$work/out" ] || [ -s "$work/report-$1.html" ] || fail "$1: $command printed nothing"
    [ "$(ls "$work/store")" = records.db ] || fail "$1: $command left: $(ls "$work/store")"
  done
}
read_all writable ""
echo "history, export and report leave nothing beside the store"

if [ "$(id -u)" = 0 ] && setpriv --reuid=4242 --regid=4242 --clear-groups test -x "$host"; then
  sum=$(md5sum < "$db")
  chmod 0444 "$db"; chmod 0555 "$work/store"
  chmod 0777 "$work"
  read_all read-only "setpriv --reuid=4242 --regid=4242 --clear-groups"
  [ "$(md5sum < "$db")" = "$sum" ] || fail "the read-only store changed"
  chmod 0755 "$work/store"
  echo "a store the user may only read: read, unchanged"
else
  echo "not root, or user 4242 cannot reach $host: the read-only store as another user is not tried"
fi
