#!/bin/sh
# check_units.sh WORK: the systemd units, the system user, the desktop entry
# and the AppStream data of the vantrel package unpacked in WORK/unpacked
# (check_install.sh): systemd-analyze verify on each unit, in a root of the
# package's files with the system's targets, saying nothing and ending 0;
# systemd-sysusers making the units' user from the package's sysusers.d
# file; desktop-file-validate and appstreamcli validate --no-net passing.
# Exit 77 where systemd's tools are missing.
set -eu
work=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in systemd-analyze systemd-sysusers desktop-file-validate appstreamcli; do
  command -v $tool >/dev/null || { echo "no $tool here"; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp -a "$work/unpacked/usr" "$root/"
units=$root/usr/lib/systemd/system
cp -n /usr/lib/systemd/system/*.target "$units/"

for unit in vantrel-publish@bench07.service vantrel-serve.service vantrel-class.service; do
  said=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "usr/lib/systemd/system/$unit" 2>&1) ||
    fail "systemd-analyze verify $unit: $said"
  [ -z "$said" ] || fail "systemd-analyze verify $unit says: $said"
  echo "verified: $unit"
done

# Every unit runs as the user the package makes, with dialout, and the
# store's folder is its state directory.
mkdir -p "$root/etc"
systemd-sysusers --root="$root" >/dev/null
user=$(sed -n 's/^User=//p' "$units"/vantrel-*.service | sort -u)
[ "$user" = vantrel ] || fail "the units run as '$user', not as the package's user vantrel"
grep -q "^vantrel:x:[0-9]*:[0-9]*:[^:]*:/var/lib/vantrel:/usr/sbin/nologin$" "$root/etc/passwd" ||
  fail "systemd-sysusers made no system user vantrel: $(cat "$root/etc/passwd")"
uid=$(awk -F: '$1 == "vantrel" { print $3 }' "$root/etc/passwd")
[ "$uid" -lt 1000 ] || fail "vantrel is no system user (uid $uid)"
for unit in "$units"/vantrel-*.service; do
  grep -qx 'SupplementaryGroups=dialout' "$unit" || fail "$unit lacks the group dialout"
  grep -qx 'StateDirectory=vantrel' "$unit" || fail "$unit has no state directory /var/lib/vantrel"
done

desktop=$(ls "$root"/usr/share/applications/*.desktop)
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
exec_path=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root$exec_path" ] || fail "the desktop entry runs $exec_path, which the package lacks"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net $metainfo"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
  fail "the AppStream data does not launch $(basename "$desktop")"
echo "units, user, desktop entry and AppStream data: sound"
