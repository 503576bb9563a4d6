#!/bin/sh
# check_pkg_config.sh WORK SOURCE: pkg-config finds vantrel.pc through the
# i386 multiarch folder of the tree check_install.sh installed in WORK/root,
# and a C host built with its flags alone runs against the library there.
set -eu
work=$1; source=$2
root=$work/root
export PKG_CONFIG_SYSROOT_DIR="$root"
export PKG_CONFIG_LIBDIR="$root/usr/lib/i386-linux-gnu/pkgconfig"
flags=$(pkg-config --cflags --libs vantrel)
echo "pkg-config --cflags --libs vantrel: $flags"
# shellcheck disable=SC2086
gcc -m32 -std=c99 -Wall -Werror "$source/tests/integration/pkg_config_host.c" $flags -o "$work/pkg_config_host"
LD_LIBRARY_PATH="$root/usr/lib/i386-linux-gnu" "$work/pkg_config_host"
