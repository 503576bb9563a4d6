#!/bin/sh
# The whole test suite: installs what is missing, then builds and runs every
# test for both targets, i386 (build/) and x86-64 (build-x86_64/): the
# suite, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a bounded fuzz run of the reading path. No test reaches the real
# /dev/ttyS0: see "The doors" in doc/developer.md.
#
# --quick, for the edit-build-test loop: the x86-64 build alone, without
# the sanitizers, the fuzz run and the tests labelled slow.
set -eu
cd "$(dirname "$0")/.."
quick=no
case "${1-}" in
  "") ;;
  --quick) quick=yes ;;
  *) echo "usage: sh scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
sh scripts/setup-deps.sh
jobs=$(nproc)
started=$(date +%s)
took() { echo "   ($(($(date +%s) - started)) s since the start)"; }

if [ $quick = yes ]; then
  echo "== x86_64: the suite but its slow tests (build-x86_64/)"
  cmake -S . -B build-x86_64 -G Ninja -DVANTREL_ARCH=x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-x86_64
  ctest --test-dir build-x86_64 --output-on-failure -j "$((2 * jobs))" -LE slow
  took
  exit 0
fi

# Most tests wait on a meter's replies rather than work: twice as many at
# once as there are processors (on 2 cores this takes the suite's test
# stages from about 200 s to about 120 s each).
for arch in i386 x86_64; do
  suffix=""; [ "$arch" = i386 ] || suffix="-$arch"
  echo "== $arch: the suite (build$suffix/)"
  cmake -S . -B "build$suffix" -G Ninja -DVANTREL_ARCH=$arch -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "build$suffix"
  ctest --test-dir "build$suffix" --output-on-failure -j "$((2 * jobs))"
  took

  # The fake line is preloaded ahead of the sanitizer runtime, which is fine
  # here; and the sanitized library needs that runtime besides the C
  # library, so the check of its needed libraries is left out.
  echo "== $arch: under the sanitizers (build-sanitize$suffix/)"
  cmake -S . -B "build-sanitize$suffix" -G Ninja -DVANTREL_ARCH=$arch -DVANTREL_BENCH=OFF \
    -DCMAKE_PROJECT_INCLUDE="$PWD/tests/reliability/sanitize.cmake" >/dev/null
  cmake --build "build-sanitize$suffix"
  ASAN_OPTIONS=verify_asan_link_order=0 \
    GTEST_FILTER=-Frame.HasItsSonameAndNeedsOnlyTheCLibrary \
    ctest --test-dir "build-sanitize$suffix" --output-on-failure -j "$((2 * jobs))"
  took

  echo "== $arch: a bounded fuzz run of the reading path (build-fuzz$suffix/, about a minute)"
  cmake -S tests/reliability/fuzz -B "build-fuzz$suffix" -G Ninja -DVANTREL_ARCH=$arch \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "build-fuzz$suffix"
  ctest --test-dir "build-fuzz$suffix" --output-on-failure
  took
done

echo "== the same answers from both builds, bit for bit, in every reading form"
sh tests/crossbuild/compare.sh build build-x86_64
sh tests/crossbuild/analyses.sh build build-x86_64
echo "== one record store format and one page on both builds"
python3 tests/crossbuild/records.py build build-x86_64

echo "== the library and Python packages of both architectures side by side"
sh tests/integration/check_coinstallable.sh build build-x86_64

echo "== the Python package over the x86-64 library (build-python/)"
sh python/run-tests.sh
took
