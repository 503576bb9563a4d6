#!/bin/sh
# port_case.sh CASE: one case of the host program's serial-device commands
# (--port, run, probe), run by on_meter.sh: METER_PTY is the simulated
# meter's pseudo-terminal slave, standing for a USB serial adapter, and WORK
# a folder of the case's own (simulate cases run alone and make their own).
# VANTREL is the host program, HEADER_HOST a C host linked against the
# library, NO_USER_NAMESPACES the helper that makes user namespaces
# unavailable; SIMULATOR, LIBRARY and BUILD_DIR what their names say. The
# case's exit status is the command's.
set -u

# An unprivileged user of no account, neither root nor the overflow id
# 65534, so that `id` inside a door shows whether it was mapped onto itself.
USER_ID=4242
DIALOUT=dialout

as_user() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root to become user $USER_ID"; exit 77; }
  setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups "$@"
}
as_user_in_dialout() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root to become user $USER_ID"; exit 77; }
  setpriv --reuid=$USER_ID --regid=$USER_ID --groups=$DIALOUT "$@"
}
# The unprivileged user may not reach the build tree (a checkout inside a
# private folder): the programs it runs are copied into a folder of the
# case's own that it can reach, laid out as in the build (the library beside
# tools/, where vantrel looks for it), and the names below point there; the
# meter's lock files go to a sticky folder there, as /run/lock is.
for_user() {
  reach=$(mktemp -d /tmp/port-user.XXXXXX) || return
  trap 'rm -rf "$reach"' EXIT
  chmod 0755 "$reach" && mkdir "$reach/bin" "$reach/locks" && chmod 1777 "$reach/locks" &&
    cp "$VANTREL" "$SIMULATOR" "$reach/bin/" && cp "$LIBRARY" "$NO_USER_NAMESPACES" "$reach/" || return
  VANTREL_LOCK_DIR=$reach/locks
  export VANTREL_LOCK_DIR
  VANTREL=$reach/bin/$(basename "$VANTREL")
  SIMULATOR=$reach/bin/$(basename "$SIMULATOR")
  LIBRARY=$reach/$(basename "$LIBRARY")
  NO_USER_NAMESPACES=$reach/$(basename "$NO_USER_NAMESPACES")
}
# The device readable and writable by its group only, as USB adapters are.
restrict_to_dialout() {
  chgrp $DIALOUT "$METER_PTY" && chmod 0660 "$METER_PTY"
}

# --port read, log, check ---------------------------------------------------
port_read() { "$VANTREL" --port "$METER_PTY" read -c all; }
# The same reading with --port after the command's name.
port_read_either_place() {
  before=$("$VANTREL" --port "$METER_PTY" read -c all) && after=$("$VANTREL" read -c all --port "$METER_PTY") &&
    printf '%s\n' "$before" && [ "$before" = "$after" ]
}
port_read_through_link() {
  ln -s "$METER_PTY" "$WORK/usb-QDX_Meter_0001-if00-port0"
  "$VANTREL" --port "$WORK/usb-QDX_Meter_0001-if00-port0" read -c 0
}
port_log() {
  "$VANTREL" --port "$METER_PTY" log -n 2 -i 0 -o "$WORK/log.csv" || return
  cat "$WORK/log.csv"
}
port_check() { "$VANTREL" --port "$METER_PTY" check; }
port_read_unprivileged() { for_user && restrict_to_dialout && as_user_in_dialout "$VANTREL" --port "$METER_PTY" read -c 0; }

# Device checks before any door ---------------------------------------------
port_no_such_device() { "$VANTREL" --port "$WORK/ttyUSB9" read; }
port_dangling_link() { ln -s "$WORK/ttyUSB9" "$WORK/usb-gone" && "$VANTREL" --port "$WORK/usb-gone" read; }
port_not_a_terminal() { "$VANTREL" --port /dev/null read; }
port_not_a_device() { "$VANTREL" --port "$WORK" read; }
port_no_permission() { for_user && restrict_to_dialout && as_user "$VANTREL" --port "$METER_PTY" read; }
port_owner_only() { for_user && chmod 0600 "$METER_PTY" && as_user "$VANTREL" --port "$METER_PTY" read; }
port_without_user_namespaces() {
  for_user || return
  chmod 0666 "$METER_PTY" && as_user "$NO_USER_NAMESPACES" "$VANTREL" --port "$METER_PTY" read
}

# Terminals that are not a meter's line, refused as /dev/null is.
port_own_terminal() { "$VANTREL" --port /dev/tty read -c 0; }
port_multiplexer() { "$VANTREL" --port /dev/ptmx read -c 0; }
# The console device (5, 1): absent in some containers, or a pseudo-terminal there.
port_console() {
  [ "$(stat -L -c %t:%T /dev/console 2>/dev/null)" = 5:1 ] || { echo "no console device at /dev/console here"; exit 77; }
  "$VANTREL" --port /dev/console read -c 0
}

# A system without a /dev/ttyS0 node (a container, a kernel without the PC
# serial driver), made in a private mount namespace of the test: /dev is a
# tmpfs holding the usual nodes and the pseudo-terminals, but no ttyS0.
without_serial_node() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root to hide /dev/ttyS0"; exit 77; }
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c '
    set -e
    old=$(mktemp -d)
    mount --rbind /dev "$old"
    mount -t tmpfs -o mode=0755 tmpfs /dev
    for node in null zero full random urandom tty; do
      : >"/dev/$node" && mount --bind "$old/$node" "/dev/$node"
    done
    mkdir /dev/pts && mount --rbind "$old/pts" /dev/pts && ln -s pts/ptmx /dev/ptmx
    umount -l "$old" && rmdir "$old"
    if [ -e /dev/ttyS0 ]; then echo "/dev/ttyS0 is still there"; exit 99; fi
    exec "$@"' hide "$@"
}
port_read_without_serial_node() { without_serial_node "$VANTREL" --port "$METER_PTY" read -c 0; }
run_without_serial_node() {
  without_serial_node "$VANTREL" run --port "$METER_PTY" -- sh -c 'ls /dev/null /dev/pts >/dev/null && "$1" read -c 0' door "$VANTREL"
}

# The shell door of the source tree and of the package, alike.
with_meter_without_serial_node() {
  without_serial_node sh "$WITH_METER_SCRIPT" --mode fixed --fixed 7.012,-123,25 -- "$VANTREL" read -c 0
}

# The device is checked, then the path given is swapped for /dev/null (a
# device the checks refuse) before the door mounts it: the door must not
# stand /dev/null over /dev/ttyS0, nor read from it.
port_swapped_after_check() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root for bind mounts"; exit 77; }
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c '
    : >"$WORK/ttyUSB0" && mount --bind "$METER_PTY" "$WORK/ttyUSB0" &&
      LD_PRELOAD=$SWAP_BEFORE_DOOR SWAP_PATH=$WORK/ttyUSB0 SWAP_WITH=/dev/null \
        "$VANTREL" --port "$WORK/ttyUSB0" read -c 0'
}

# run -----------------------------------------------------------------------
# What the command behind the door is and sees; then its own exit status.
identity_and_reading='echo "uid=$(id -u) gid=$(id -g)"; "$1" read -c 0; exit 7'
run_as_root() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 77; }
  "$VANTREL" run --port "$METER_PTY" -- sh -c "$identity_and_reading" door "$VANTREL"
}
# The device is open to the group only: the command reads it as the user
# who started it, through that user's own supplementary group.
run_as_user() {
  for_user || return
  restrict_to_dialout &&
    as_user_in_dialout "$VANTREL" run --port "$METER_PTY" -- sh -c "$identity_and_reading" door "$VANTREL"
}
run_foreign_host() { "$VANTREL" run --port "$METER_PTY" -- "$HEADER_HOST"; }
run_missing_command() { "$VANTREL" run --port "$METER_PTY" -- "$WORK/no-such-program"; }
run_no_permission() { for_user && restrict_to_dialout && as_user "$VANTREL" run --port "$METER_PTY" -- true; }
run_without_user_namespaces() {
  for_user || return
  chmod 0666 "$METER_PTY" && as_user "$NO_USER_NAMESPACES" "$VANTREL" run --port "$METER_PTY" -- true
}

# probe ---------------------------------------------------------------------
probe() { "$VANTREL" probe --port "$METER_PTY"; }
# What the probe shows of a meter that never stops sending stays small.
probe_bounded() {
  "$VANTREL" probe --port "$METER_PTY" >"$WORK/probe.out"
  status=$?
  cat "$WORK/probe.out"
  size=$(wc -c <"$WORK/probe.out")
  [ "$size" -le 16384 ] || { echo "the probe showed $size bytes"; return 99; }
  echo "probe output: $size bytes"
  return $status
}
probe_no_such_device() { "$VANTREL" probe --port "$WORK/ttyUSB9"; }
probe_no_permission() { for_user && restrict_to_dialout && as_user "$VANTREL" probe --port "$METER_PTY"; }
probe_not_a_terminal() { "$VANTREL" probe --port /dev/null; }
probe_own_terminal() { "$VANTREL" probe --port /dev/tty; }
probe_multiplexer() { "$VANTREL" probe --port /dev/ptmx; }
probe_without_user_namespaces() {
  for_user || return
  chmod 0666 "$METER_PTY" && as_user "$NO_USER_NAMESPACES" "$VANTREL" probe --port "$METER_PTY"
}
# A program of our own holds the device open: named with its process id,
# and the probe goes on to the channels.
probe_device_held() {
  sleep 30 3<>"$METER_PTY" &
  holder=$!
  # The probe starts once the holder has the device open, not before.
  tries=0
  while [ "$(readlink "/proc/$holder/fd/3" 2>/dev/null)" != "$METER_PTY" ]; do
    tries=$((tries + 1))
    [ $tries -le 500 ] || { echo "the holder did not open the device"; return 99; }
    sleep 0.01
  done
  output=$("$VANTREL" probe --port "$METER_PTY")
  status=$?
  kill "$holder"
  printf '%s\n' "$output"
  printf '%s\n' "$output" | grep -q "open in another program: sleep (pid $holder)" ||
    { echo "the holder, pid $holder, is not named"; return 99; }
  return $status
}

# Another process holds a descriptor with the meter's device number that is
# not the meter's line: a slave of another devpts instance (as a container's
# and the host's /dev/pts give out the same numbers), kept or gone. The probe
# says what it saw and does not count it as a holder.
probe_look_alike() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root for a devpts instance of its own"; exit 77; }
  index=${METER_PTY##*/}
  # shellcheck disable=SC2016
  unshare --mount --propagation private sh -c \
    'mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && mount --bind /dev/pts/ptmx /dev/ptmx &&
     exec python3 "$@"' keeper "$HOLD_LOOK_ALIKE" "$index" "$WORK/holder" "$1" &
  keeper=$!
  tries=0
  while [ ! -s "$WORK/holder" ]; do
    kill -0 "$keeper" 2>/dev/null || { echo "no devpts instance of its own here"; exit 77; }
    tries=$((tries + 1))
    [ $tries -le 500 ] || { echo "the look-alike holder did not start"; return 99; }
    sleep 0.01
  done
  holder=$(cat "$WORK/holder")
  output=$("$VANTREL" probe --port "$METER_PTY")
  status=$?
  kill "$keeper"
  wait "$keeper"
  printf '%s\n' "$output"
  # Other tests' lines may be listed too: this one must be, for what it is.
  printf '%s\n' "$output" | grep -qx "  sleep (pid $holder): $2" ||
    { echo "the look-alike holder, pid $holder, is not named as $2"; return 99; }
  return $status
}
probe_look_alike_kept() { probe_look_alike kept "a pseudo-terminal of another devpts instance"; }
probe_look_alike_gone() { probe_look_alike gone "a line that is gone"; }

# simulate (no meter of on_meter.sh: it starts its own) ---------------------
simulate_read() { "$VANTREL" simulate --mode fixed --fixed 7.012,-123,25 -- "$VANTREL" read -c all; }
simulate_passes_status() { "$VANTREL" simulate -- sh -c 'test -n "$VANTREL_PTY" && exit 3'; }
simulate_as_user() {
  for_user || return
  as_user "$VANTREL" simulate --mode fixed --fixed 7.012,-123,25 -- sh -c "$identity_and_reading" door "$VANTREL"
}
simulate_bad_meter_option() { "$VANTREL" simulate --mode bogus -- true; }
simulate_without_separator() { "$VANTREL" simulate --mode fixed true; }
simulate_without_serial_node() {
  without_serial_node "$VANTREL" simulate --mode fixed --fixed 7.012,-123,25 -- "$VANTREL" read -c 0
}
# kill -9 of simulate: the meter and the command end with it.
simulate_killed() {
  "$VANTREL" simulate -- sleep 60 &
  door=$!
  tries=0
  children=""
  while [ "$(echo "$children" | wc -w)" -lt 2 ]; do
    children=$(cat "/proc/$door/task/$door/children" 2>/dev/null)
    tries=$((tries + 1))
    [ $tries -le 500 ] || { echo "simulate did not start its meter and command"; return 99; }
    sleep 0.01
  done
  kill -KILL "$door"
  wait "$door"
  for child in $children; do
    tries=0
    while [ -e "/proc/$child" ] && [ "$(cut -d' ' -f3 "/proc/$child/stat" 2>/dev/null)" != Z ]; do
      tries=$((tries + 1))
      [ $tries -le 500 ] || { echo "$(cat "/proc/$child/comm") (pid $child) still runs"; kill "$child"; return 99; }
      sleep 0.01
    done
  done
  echo "meter and command ended with simulate"
}
simulate_without_user_namespaces() { for_user && as_user "$NO_USER_NAMESPACES" "$VANTREL" simulate -- true; }
# From an installed tree: the meter is found beside the installed vantrel.
simulate_installed() {
  WORK=$(mktemp -d) && trap 'rm -rf "$WORK"' EXIT &&
    cmake --install "$BUILD_DIR" --prefix "$WORK/usr" >/dev/null &&
    PATH=/usr/bin:/bin "$WORK/usr/bin/vantrel" simulate --mode fixed --fixed 7.012,-123,25 -- \
      "$WORK/usr/bin/vantrel" read -c 0
}
# A vantrel with no meter beside it finds the meter on the PATH.
simulate_from_path() {
  WORK=$(mktemp -d) && trap 'rm -rf "$WORK"' EXIT && cp "$VANTREL" "$WORK/vantrel" &&
    PATH="$(dirname "$SIMULATOR"):$PATH" "$WORK/vantrel" --library "$LIBRARY" simulate --mode fixed -- \
      "$WORK/vantrel" --library "$LIBRARY" read -c 0
}

"$1"
