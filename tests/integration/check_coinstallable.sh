#!/bin/sh
# check_coinstallable.sh I386_BUILD X86_64_BUILD: the library and Python
# packages of the two architectures (made by each build's install_tree test) can be
# installed on one machine together: both Multi-Arch: same, and every file
# that both ship is byte for byte the same.
set -eu
fail() { echo "$*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for package in libvantrel libvantrel-dev python3-vantrel; do
  i386=$(ls "$1"/tests/integration/install-check/debs/${package}_*_i386.deb) || fail "no $package for i386"
  amd64=$(ls "$2"/tests/integration/install-check/debs/${package}_*_amd64.deb) || fail "no $package for amd64"
  for deb in "$i386" "$amd64"; do
    [ "$(dpkg-deb --field "$deb" Multi-Arch)" = same ] || fail "$deb is not Multi-Arch: same"
  done
  rm -rf "$work/i386" "$work/amd64"
  dpkg-deb --extract "$i386" "$work/i386"
  dpkg-deb --extract "$amd64" "$work/amd64"
  (cd "$work/i386" && find . -type f | sort) > "$work/i386.files"
  (cd "$work/amd64" && find . -type f | sort) > "$work/amd64.files"
  for file in $(comm -12 "$work/i386.files" "$work/amd64.files"); do
    cmp -s "$work/i386/$file" "$work/amd64/$file" || fail "$package: $file differs between i386 and amd64"
    echo "$package: $file alike"
  done
done
echo "the i386 and amd64 library and Python packages install side by side"
