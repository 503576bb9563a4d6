#!/bin/sh
# check_install.sh BUILD SOURCE WORK MULTIARCH DEB_ARCH: installs the build
# into WORK/root, makes the Debian packages into WORK/debs, and checks both:
# the library in lib/MULTIARCH with vantrel.pc beside it, vantrel.h in
# include, the tools and the meter's door in bin, a manual page for each
# command; the packages for DEB_ARCH holding exactly the installed files,
# with stripped binaries, Depends computed from them and gnuplot recommended;
# python3-vantrel, the package in Debian's Python folder with its shared
# objects in the folder for MULTIARCH (on i386 the cdecl calls too).
set -eu
build=$1; source=$2; work=$3; multiarch=$4; deb_arch=$5
rm -rf "$work"; mkdir -p "$work"
fail() { echo "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/root/usr" >/dev/null
for file in usr/lib/$multiarch/libvantrel.so usr/lib/$multiarch/pkgconfig/vantrel.pc \
            usr/include/vantrel.h usr/bin/vantrel usr/bin/vantrel-meter-sim usr/bin/vantrel-with-meter \
            usr/share/man/man1/vantrel.1.gz usr/share/man/man1/vantrel-meter-sim.1.gz \
            usr/share/man/man1/vantrel-with-meter.1.gz; do
  [ -f "$work/root/$file" ] || fail "not installed: $file"
done

cmake -DVANTREL_PACKAGING_CONFIG="$build/packaging-config.cmake" -DOUT="$work/debs" \
  -P "$source/cmake/packaging.cmake" >/dev/null
packages="libvantrel libvantrel-dev vantrel python3-vantrel"
for package in $packages; do
  deb=$(ls "$work"/debs/${package}_*_"$deb_arch".deb) || fail "no package $package for $deb_arch"
  dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' >> "$work/packaged"
  mkdir -p "$work/unpacked"; dpkg-deb --extract "$deb" "$work/unpacked"
done

# Everything installed is packaged, once, and the packages hold nothing else.
sort "$work/packaged" > "$work/packaged.sorted"
[ -z "$(uniq -d "$work/packaged.sorted")" ] || fail "files in two packages: $(uniq -d "$work/packaged.sorted")"
(cd "$work/root" && find usr -type f | sort) > "$work/installed"
diff "$work/installed" "$work/packaged.sorted" || fail "packages and installation differ"

for binary in usr/lib/$multiarch/libvantrel.so usr/bin/vantrel usr/bin/vantrel-meter-sim; do
  file -L "$work/unpacked/$binary" | grep -q ', stripped' || fail "not stripped: $binary"
done
field() { dpkg-deb --field "$work"/debs/$1_*_"$deb_arch".deb "$2"; }
field libvantrel Depends | grep -Eq '^libc6 \(>= [0-9.]+\)$' || fail "libvantrel Depends: $(field libvantrel Depends)"
field vantrel Depends | grep -q 'libstdc++6 (>= ' || fail "vantrel Depends lacks the C++ runtime"
field vantrel Depends | grep -q 'libvantrel (= ' || fail "vantrel Depends lacks the library it loads"
field vantrel Recommends | grep -q gnuplot || fail "vantrel does not recommend gnuplot"
python=usr/lib/python3/dist-packages/vantrel
shared_objects=$multiarch/libvantrel-chemistry.so
[ "$deb_arch" != i386 ] || shared_objects="$shared_objects $multiarch/libvantrel-cdecl.so"
for file in __init__.py _meter.py py.typed $shared_objects; do
  [ -f "$work/unpacked/$python/$file" ] || fail "python3-vantrel lacks $python/$file"
done
for file in $shared_objects; do
  file -L "$work/unpacked/$python/$file" | grep -q ', stripped' || fail "not stripped: $python/$file"
done
field python3-vantrel Depends | grep -q 'python3:any' || fail "python3-vantrel does not depend on Python 3"
field python3-vantrel Depends | grep -q "libvantrel (= " || fail "python3-vantrel Depends lacks the library"
for package in libvantrel libvantrel-dev python3-vantrel; do
  [ "$(field $package Multi-Arch)" = same ] || fail "$package is not Multi-Arch: same"
done
echo "installed and packaged alike:"; cat "$work/installed"
