#!/bin/sh
# The whole test suite: installs what is missing, builds, runs every test.
# No test reaches the real /dev/ttyS0: see "How the tests keep off the
# serial port" in README.md.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
