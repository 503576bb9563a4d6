#!/bin/sh
# container_dev.sh [COMMAND...]: runs COMMAND (default: sh scripts/test.sh)
# with /dev as a container engine makes it: a tmpfs holding null, zero,
# full, random, urandom and tty, a devpts of its own at /dev/pts with
# /dev/ptmx a link to pts/ptmx, /dev/shm, the fd links, and no /dev/console
# and no serial port. No container engine is needed: the new /dev is
# mounted over the old one in a private mount namespace (unshare -m), so
# that nothing outside it sees the change; the rest of the root is the
# machine's. A tool to run by hand, as root, from the top of the tree; not
# part of the suite. Its exit status is COMMAND's.
#
#   sudo sh tests/system/container_dev.sh
#   sudo taskset -c 0-7 sh tests/system/container_dev.sh   # 8 cores for the suite
#   sudo sh tests/system/container_dev.sh ctest --test-dir build-x86_64 -L doors
set -eu
if [ "$(id -u)" != 0 ]; then
  echo "container_dev.sh: run it as root (it mounts a /dev of its own in a private namespace)" >&2
  exit 2
fi
[ $# -gt 0 ] || set -- sh scripts/test.sh
exec unshare --mount --propagation private sh -eu -c '
  dev=$(mktemp -d /tmp/vantrel-container-dev.XXXXXX)
  mount -t tmpfs -o mode=755,nosuid vantrel-dev "$dev"
  for node in null zero full random urandom tty; do
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
  done
  mkdir "$dev/pts" "$dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 vantrel-devpts "$dev/pts"
  ln -s pts/ptmx "$dev/ptmx"
  mount -t tmpfs -o mode=1777,nosuid,nodev vantrel-shm "$dev/shm"
  ln -s /proc/self/fd "$dev/fd"
  ln -s /proc/self/fd/0 "$dev/stdin"
  ln -s /proc/self/fd/1 "$dev/stdout"
  ln -s /proc/self/fd/2 "$dev/stderr"
  mount --move "$dev" /dev
  rmdir "$dev"
  # What a test meets there: said once, before the command.
  [ -L /dev/ptmx ] && [ ! -e /dev/console ] && [ ! -e /dev/ttyS0 ] \
    || { echo "container_dev.sh: the new /dev is not as meant" >&2; exit 2; }
  echo "container_dev.sh: /dev/ptmx -> $(readlink /dev/ptmx), no /dev/console, no /dev/ttyS0; running: $*" >&2
  exec "$@"
' container_dev "$@"
