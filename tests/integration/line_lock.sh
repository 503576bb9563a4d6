#!/bin/sh
# line_lock.sh HOST HOLDER WORK: behind the simulated meter's door (fixed at
# 7.012, -123, 25), the host program and the lock on the meter's line:
# - a holder that keeps the lock past --lock-timeout is named, exit 20;
# - two log runs started while the lock is held both wait, say so, then
#   read by turns, each of their readings right.
# The lock files go to a folder of the test's own.
set -eu
host=$1; holder=$2; work=$3
rm -rf "$work"; mkdir -p "$work/locks"
VANTREL_LOCK_DIR=$work/locks
export VANTREL_LOCK_DIR
fail() { echo "line_lock: $*" >&2; exit 1; }
device=$VANTREL_DEVICE

# The holder keeps the lock while its input, a FIFO held open here, stays open.
mkfifo "$work/hold"
"$holder" "$device" < "$work/hold" > "$work/held" &
holder_pid=$!
exec 3> "$work/hold"
until [ -s "$work/held" ]; do kill -0 $holder_pid || fail "the holder stopped"; sleep 0.02; done
release() { exec 3>&-; wait $holder_pid; }

status=0
"$host" --lock-timeout 0.2 read -c 0 > "$work/read.out" 2> "$work/read.err" || status=$?
[ $status = 20 ] || fail "read while the meter is held: exit $status, not 20"
expected="vantrel: the meter on $device is held by meter_lock_hold (process $holder_pid) past the 0.2 s a reading waits for its turn; try again once it is done"
told="vantrel: the meter on $device is held by meter_lock_hold (process $holder_pid); waiting up to 0.2 s for its turn"
[ "$(cat "$work/read.err")" = "$(printf '%s\n%s' "$told" "$expected")" ] || fail "read said: $(cat "$work/read.err")"

for run in a b; do
  "$host" log -n 2 -i 0 -o "$work/$run.csv" > /dev/null 2> "$work/$run.err" 3>&- &
  eval "pid_$run=\$!"
done
waiting="vantrel: the meter on $device is held by meter_lock_hold (process $holder_pid); waiting up to 10 s for its turn"
for run in a b; do
  until grep -qF "$waiting" "$work/$run.err"; do
    eval "kill -0 \$pid_$run" || fail "log $run ended without waiting: $(cat "$work/$run.err")"
    sleep 0.02
  done
done
release
wait $pid_a || fail "log a: exit $?: $(cat "$work/a.err")"
wait $pid_b || fail "log b: exit $?: $(cat "$work/b.err")"
for run in a b; do
  rows=$(awk -F, 'NR > 1 && $4 == "7.012" && $8 == "-123" && $12 == "25" && $5 $9 $13 == "okokok"' "$work/$run.csv" | wc -l)
  [ "$rows" = 2 ] || fail "log $run: $rows right samples of 2: $(cat "$work/$run.csv")"
done
[ -z "$(ls -A "$work/locks")" ] || fail "lock files left: $(ls -A "$work/locks")"
echo "the meter held: named past the timeout; two logs waited, then read by turns, every reading right"
