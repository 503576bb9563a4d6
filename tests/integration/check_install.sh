#!/bin/sh
# check_install.sh BUILD WORK: installs the build into WORK/root, makes the
# package, and checks both: the library in lib/i386-linux-gnu, vantrel.h in
# include, the tools in bin, and a .deb for i386 holding the same files.
set -eu
build=$1; work=$2
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/root/usr" >/dev/null
for file in usr/lib/i386-linux-gnu/libvantrel.so usr/include/vantrel.h usr/bin/vantrel usr/bin/vantrel-meter-sim; do
  [ -f "$work/root/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb --info "$deb"
dpkg-deb --field "$deb" Architecture | grep -qx i386 || { echo "package is not for i386" >&2; exit 1; }
(cd "$work/root" && find usr -type f | sort) > "$work/installed"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort > "$work/packaged"
diff "$work/installed" "$work/packaged" || { echo "package and installation differ" >&2; exit 1; }
echo "installed and packaged alike:"; cat "$work/packaged"
