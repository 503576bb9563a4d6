#!/bin/sh
# Builds the benchmarks and prints their table. Every reading, ours and the
# peers', goes to a pseudo-terminal mounted over /dev/ttyS0 in a private
# mount namespace (vantrel-bench-door), never to the machine's own port.
# BUILD_DIR selects the build directory (default: build).
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
sh scripts/setup-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target vantrel-bench vantrel-bench-parse vantrel-bench-door \
  bench_peer_libserialport >/dev/null
exec "$BUILD_DIR/bench/vantrel-bench-door" /usr/bin/python3 bench/collect.py "$BUILD_DIR"
