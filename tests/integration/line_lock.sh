#!/bin/sh
# line_lock.sh HOST HOLDER WORK: behind the simulated meter's door (fixed at
# 7.012, -123, 25), the host program and the lock on the meter's line:
# - a holder that keeps the lock past --lock-timeout is named, exit 20;
# - two log runs started while the lock is held both wait, say so, then
#   read by turns, each of their readings right; two that read back to back
#   both finish within a short timeout;
# - a lock of a process id given again is taken over, a missing lock
#   folder ends with exit 25, and a stale lock another user cannot remove
#   counts as held, the wait sleeping to its deadline;
# - read prints nothing before it holds the lock.
# The lock files go to a folder of the test's own.
set -eu
host=$1; holder=$2; work=$3
rm -rf "$work"; mkdir -p "$work/locks"; chmod 1777 "$work/locks"  # sticky, as /run/lock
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
[ ! -s "$work/read.out" ] || fail "read printed before it had the lock: $(cat "$work/read.out")"

for run in a b; do
  "$host" log -n 2 -i 0 -o "$work/$run.csv" > /dev/null 2> "$work/$run.err" 3>&- &
  eval "pid_$run=\$!"
done
waiting="vantrel: the meter on $device is held by meter_lock_hold (process $holder_pid); waiting up to 10 s for its turn"
for run in a b; do
  until grep -sqF "$waiting" "$work/$run.err"; do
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

# Two series reading back to back, with a timeout far shorter than either
# run: each waits only for the other's reading under way, and both end with
# every sample.
for run in a b; do
  "$host" --lock-timeout 2 log -n 4 -i 0 -o "$work/turns-$run.csv" > /dev/null 2> "$work/turns-$run.err" 3>&- &
  eval "pid_$run=\$!"
done
wait $pid_a || fail "log a beside log b: exit $?: $(cat "$work/turns-a.err")"
wait $pid_b || fail "log b beside log a: exit $?: $(cat "$work/turns-b.err")"
for run in a b; do
  rows=$(awk -F, 'NR > 1 && $4 == "7.012" && $5 == "ok"' "$work/turns-$run.csv" | wc -l)
  [ "$rows" = 4 ] || fail "log $run beside another: $rows samples of 4"
done
[ -z "$(ls -A "$work/locks")" ] || fail "lock files left: $(ls -A "$work/locks")"
echo "two series back to back: both read by turns to their last sample"

lock_file=$work/locks/LCK..$(echo "${device#/dev/}" | tr / _)

# A lock file naming a live process that started after the file was written
# (its id given again) holds nothing.
sleep 60 3>&- &
unrelated=$!
printf '%10d\n' $unrelated > "$lock_file"
touch -d '1 hour ago' "$lock_file"
status=0
"$host" --lock-timeout 5 read -c 0 > "$work/reused.out" 2> "$work/reused.err" || status=$?
kill $unrelated
[ $status = 0 ] || fail "read beside a lock of a process started later: exit $status: $(cat "$work/reused.err")"
grep -q '^0 *pH *7.012' "$work/reused.out" || fail "read beside a reused process id: $(cat "$work/reused.out")"
[ ! -e "$lock_file" ] || fail "the stale lock file is left"

# A lock folder that cannot be used: its own code and sentence, nothing read.
status=0
VANTREL_LOCK_DIR=$work/no-such-folder "$host" read -c 0 > "$work/nofolder.out" 2> "$work/nofolder.err" || status=$?
[ $status = 25 ] || fail "read with a missing lock folder: exit $status, not 25"
[ "$(cat "$work/nofolder.err")" = "vantrel: the lock folder $work/no-such-folder cannot be used: No such file or directory (a reading writes its lock file there; VANTREL_LOCK_DIR names another folder)" ] ||
  fail "read with a missing lock folder said: $(cat "$work/nofolder.err")"
[ ! -s "$work/nofolder.out" ] || fail "read printed without a lock: $(cat "$work/nofolder.out")"
echo "a reused process id holds nothing; a missing lock folder: exit 25"

# A stale lock of root's in a sticky folder, which another user cannot
# remove: it counts as held, and the wait sleeps to its deadline (a wait
# that spun would use about as much processor time as it lasts).
if [ "$(id -u)" = 0 ] && setpriv --reuid=4242 --regid=4242 --clear-groups test -x "$host"; then
  sh -c 'exit 0' 3>&- &
  gone=$!
  wait $gone || true
  printf '%10d\n' $gone > "$lock_file"
  chmod 0644 "$lock_file"
  status=0
  used=$( (timeout 30 setpriv --reuid=4242 --regid=4242 --clear-groups "$host" --lock-timeout 1.5 read -c 0 \
             > "$work/sticky.out" 2> "$work/sticky.err" 3>&- || echo "exit $?"; times) )
  echo "$used" | grep -q '^exit 20$' || fail "read as another user beside a stale lock: $(echo "$used" | head -1): $(cat "$work/sticky.err")"
  expected="vantrel: the meter on $device is held past the 1.5 s by the lock file $lock_file of process $gone, which has ended, that this user cannot remove; its owner or root can remove it"
  [ "$(cat "$work/sticky.err")" = "$expected" ] || fail "read as another user said: $(cat "$work/sticky.err")"
  [ ! -s "$work/sticky.out" ] || fail "read printed without the lock: $(cat "$work/sticky.out")"
  # times: the children's user and system time, as 0m0.012s 0m0.004s.
  milliseconds=$(echo "$used" | tail -1 | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60000 + t[2] * 1000 } printf "%d", n }')
  [ "$milliseconds" -lt 750 ] || fail "the wait used $milliseconds ms of processor time in 1.5 s"
  rm -f "$lock_file"
  echo "a stale lock another user cannot remove: held, exit 20 after the timeout, $milliseconds ms of processor time"
else
  echo "not root, or user 4242 cannot reach $host: the stale lock as another user is not tried"
fi
