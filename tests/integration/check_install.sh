#!/bin/sh
# check_install.sh BUILD WORK MULTIARCH DEB_ARCH: installs the build into
# WORK/root, makes the package, and checks both: the library in
# lib/MULTIARCH, vantrel.h in include, the tools in bin, and a .deb for
# DEB_ARCH holding the same files.
set -eu
build=$1; work=$2; multiarch=$3; deb_arch=$4
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/root/usr" >/dev/null
for file in usr/lib/$multiarch/libvantrel.so usr/include/vantrel.h usr/bin/vantrel usr/bin/vantrel-meter-sim; do
  [ -f "$work/root/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb --info "$deb"
dpkg-deb --field "$deb" Architecture | grep -qx "$deb_arch" || { echo "package is not for $deb_arch" >&2; exit 1; }
(cd "$work/root" && find usr -type f | sort) > "$work/installed"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort > "$work/packaged"
diff "$work/installed" "$work/packaged" || { echo "package and installation differ" >&2; exit 1; }
echo "installed and packaged alike:"; cat "$work/packaged"
