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

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. The
# fake line is preloaded ahead of the sanitizer runtime, which is fine here;
# and the sanitized library needs that runtime besides the C library, so
# the check of its needed libraries is left out.
cmake -S . -B build-sanitize -G Ninja \
  -DCMAKE_PROJECT_INCLUDE="$PWD/tests/reliability/sanitize.cmake" >/dev/null
cmake --build build-sanitize
ASAN_OPTIONS=verify_asan_link_order=0 \
  GTEST_FILTER=-Frame.HasItsSonameAndNeedsOnlyTheCLibrary \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"

# A bounded fuzz run of the reading path (about a minute).
cmake -S tests/reliability/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure
