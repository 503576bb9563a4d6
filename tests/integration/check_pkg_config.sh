#!/bin/sh
# check_pkg_config.sh WORK SOURCE MULTIARCH ARCH_FLAG: pkg-config finds
# vantrel.pc through the multiarch folder of the tree check_install.sh
# installed in WORK/root, and a C host built (with ARCH_FLAG, -m32 or -m64)
# with its flags alone runs against the library there.
set -eu
work=$1; source=$2; multiarch=$3; arch_flag=$4
root=$work/root
export PKG_CONFIG_SYSROOT_DIR="$root"
export PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig"
flags=$(pkg-config --cflags --libs vantrel)
echo "pkg-config --cflags --libs vantrel: $flags"
# shellcheck disable=SC2086
gcc $arch_flag -std=c99 -Wall -Werror "$source/tests/integration/pkg_config_host.c" $flags -o "$work/pkg_config_host"
LD_LIBRARY_PATH="$root/usr/lib/$multiarch" "$work/pkg_config_host"
