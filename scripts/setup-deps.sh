#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build and test the driver:
# the 32-bit compiler and C library, CMake, GoogleTest's sources, and the
# tools the tests, the demo and the benchmarks use, and Debian's Python tools
# for the Python package (python/); for the front-ends SQLite, libzip,
# cpp-httplib, Chart.js and libmosquitto with Debian's broker (and for its
# tests paho-mqtt and openssl, for a TLS certificate of their own), libqrencode
# for the page's QR code, and Chromium with its driver, Selenium, zbar's
# zbarimg (to read the QR code back) and npm (the accessibility checker's
# installer, for the tests alone) for the browser tests; systemd's tools,
# desktop-file-utils, appstream and bash-completion to check the units, the
# desktop entry, the AppStream data and the completion. Safe to run again.
set -eu

PACKAGES="
  g++-multilib cmake make ninja-build googletest
  clang libclang-rt-14-dev
  util-linux strace valgrind hyperfine
  libcli11-dev gnuplot-nox
  python3 python3-serial libserialport-dev
  python3-venv python3-pip python3-setuptools python3-pytest mypy
  binutils file dpkg-dev lintian pkgconf man-db
  libsqlite3-dev sqlite3 libcpp-httplib-dev libjs-chart.js libzip-dev libqrencode-dev
  libmosquitto-dev mosquitto mosquitto-clients python3-paho-mqtt openssl
  chromium chromium-driver python3-selenium zbar-tools
  systemd desktop-file-utils appstream bash-completion
"
# The i386 C and C++ runtimes as Debian knows them (not only the multilib
# copies), so that dpkg-shlibdeps can name the i386 packages the binaries need;
# and the front-ends' libraries for the i386 build, multi-arch beside the
# amd64 ones (cpp-httplib's header is in both, its compiled library and .pc
# file in each architecture's folder).
I386_PACKAGES="
  libc6:i386 libstdc++6:i386 libgcc-s1:i386
  libsqlite3-dev:i386 libcpp-httplib-dev:i386 libmosquitto-dev:i386 libssl-dev:i386 libzip-dev:i386
  libqrencode-dev:i386
"

missing=""
add_i386=""
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=yes
for p in $PACKAGES $I386_PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Debian's npm, unless a Node.js of another origin brings its own.
command -v npm >/dev/null || missing="$missing npm"
[ -z "$missing" ] && [ -z "$add_i386" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing:$missing" >&2
[ -z "$add_i386" ] || $SUDO dpkg --add-architecture i386
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
