#!/bin/sh
# Builds the benchmarks for both targets and prints their tables side by
# side. Every reading, ours and the peers', goes to a pseudo-terminal mounted
# over /dev/ttyS0 in a private mount namespace (vantrel-bench-door), never to
# the machine's own port.
# BUILD_DIR selects the i386 build directory (default: build), BUILD_DIR_X86_64
# the x86-64 one (default: build-x86_64).
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR_X86_64=${BUILD_DIR_X86_64:-build-x86_64}
sh scripts/setup-deps.sh

build() {
  cmake -S . -B "$2" -G Ninja -DVANTREL_ARCH="$1" >/dev/null
  cmake --build "$2" --target vantrel-bench vantrel-bench-parse vantrel-bench-door \
    bench_peer_libserialport >/dev/null
}
build i386 "$BUILD_DIR"
build x86_64 "$BUILD_DIR_X86_64"
exec "$BUILD_DIR_X86_64/bench/vantrel-bench-door" /usr/bin/python3 bench/collect.py \
  "i386=$BUILD_DIR" "x86-64=$BUILD_DIR_X86_64"
