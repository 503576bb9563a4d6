#!/bin/sh
# The Python package's tests, under both processors' Pythons: with Debian's
# own Python, the package installed into a fresh virtual environment with
# Debian's setuptools and pip (nothing is fetched) over the x86-64 library;
# and with Debian's i386 Python, unpacked into the i386 build by
# scripts/i386-python.sh (fetched there once), the package laid out as
# Debian's i386 package installs it, over the i386 library. Under each, the
# tests run with pytest once per simulated meter mode, each session through
# scripts/with-meter.sh (the pseudo-terminal door), and once with the fake
# line playing a meter (LD_PRELOAD, FAKELINE_METER) for the readings of many
# threads, which the fake line answers at once. All sessions run side by side.
#
#   VANTREL_LIBRARY       the x86-64 library (default build-x86_64/libvantrel.so)
#   VANTREL_I386_LIBRARY  the i386 library (default build/libvantrel.so)
#   BUILD_DIR             the build whose simulated meter answers (default build/)
#   VANTREL_PROGRAM       the host program, for Meter(port=...) and probe()
#                         (default: bin/vantrel beside VANTREL_LIBRARY; under
#                         the i386 Python bin/vantrel beside the i386 library)
#   PYTHON_WORK_DIR       where the environment goes (default build-python/)
# Extra arguments go to pytest. Exit status 0 when every session passed.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PYTHON=/usr/bin/python3
VANTREL_LIBRARY=$(realpath -m "${VANTREL_LIBRARY:-$ROOT/build-x86_64/libvantrel.so}")
VANTREL_I386_LIBRARY=$(realpath -m "${VANTREL_I386_LIBRARY:-$ROOT/build/libvantrel.so}")
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
WORK=${PYTHON_WORK_DIR:-$ROOT/build-python}
# Nothing of the run is left in the checkout.
PYTHONDONTWRITEBYTECODE=1
X86_64_BUILD=$(dirname "$VANTREL_LIBRARY")
I386_BUILD=$(dirname "$VANTREL_I386_LIBRARY")
VANTREL_PROGRAM=${VANTREL_PROGRAM:-$X86_64_BUILD/bin/vantrel}
# The tests' holder of a meter's lock, and the fake line of each processor.
VANTREL_LOCK_HOLDER=$X86_64_BUILD/tests/util/meter_lock_hold
FAKELINE=$X86_64_BUILD/tests/libfakeline.so
I386_FAKELINE=$I386_BUILD/tests/libfakeline.so
export BUILD_DIR PYTHONDONTWRITEBYTECODE VANTREL_LOCK_HOLDER

for file in "$VANTREL_LIBRARY" "$VANTREL_I386_LIBRARY" "$VANTREL_PROGRAM" "$VANTREL_LOCK_HOLDER" \
            "$FAKELINE" "$I386_FAKELINE" "$X86_64_BUILD/libvantrel-chemistry.so" \
            "$I386_BUILD/bin/vantrel" "$I386_BUILD/libvantrel-chemistry.so" "$I386_BUILD/libvantrel-cdecl.so"; do
  [ -f "$file" ] || { echo "run-tests: no $file (build it first)" >&2; exit 2; }
done
I386_PYTHON=$(sh "$ROOT/scripts/i386-python.sh" "$I386_BUILD/python-i386")

# A copy of the package, so that the build leaves nothing in the checkout.
rm -rf "$WORK"
mkdir -p "$WORK"
cp -R "$ROOT/python" "$WORK/package"
rm -rf "$WORK/package/build" "$WORK/package"/src/*.egg-info
"$PYTHON" -m venv --system-site-packages "$WORK/venv"
"$WORK/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$WORK/package"
# For the i386 Python, the package as Debian's i386 package lays it out:
# the modules, and its shared objects in the folder for i386.
mkdir -p "$WORK/i386-site/vantrel/i386-linux-gnu"
cp "$ROOT"/python/src/vantrel/*.py "$ROOT/python/src/vantrel/py.typed" "$WORK/i386-site/vantrel/"
cp "$I386_BUILD/libvantrel-chemistry.so" "$I386_BUILD/libvantrel-cdecl.so" \
   "$WORK/i386-site/vantrel/i386-linux-gnu/"

# The sessions run side by side, each with its own meter, door and folder
# of lock files (never /run/lock). A session runs under one processor's
# Python: x86_64 or i386.
# run_session PROCESSOR MODE "SIMULATOR OPTIONS" [PYTEST ARGUMENTS]; MODE
# fakeline: no simulator, the fake line answers.
run_session() {
  processor=$1 mode=$2 simulator_options=$3
  shift 3
  set -- -m pytest -q -p no:cacheprovider --rootdir "$ROOT/python" -c "$ROOT/python/pyproject.toml" \
    "$@" "$ROOT/python/tests"
  name=$processor-$mode
  result=0
  mkdir -p "$WORK/$name-locks"
  if [ "$processor" = x86_64 ]; then
    fakeline=$FAKELINE
    set -- env VANTREL_LIBRARY="$VANTREL_LIBRARY" VANTREL_OTHER_LIBRARY="$VANTREL_I386_LIBRARY" \
      VANTREL_PROGRAM="$VANTREL_PROGRAM" "$WORK/venv/bin/python" "$@"
  else
    fakeline=$I386_FAKELINE
    set -- env VANTREL_LIBRARY="$VANTREL_I386_LIBRARY" VANTREL_OTHER_LIBRARY="$VANTREL_LIBRARY" \
      VANTREL_PROGRAM="$I386_BUILD/bin/vantrel" PYTHONPATH="$WORK/i386-site" "$I386_PYTHON" "$@"
  fi
  if [ "$mode" = fakeline ]; then
    # Preloaded into the Python alone, not into env before it.
    shift
    set -- env FAKELINE_METER=7.012,-123,25 LD_PRELOAD="$fakeline" "$@"
  else
    # shellcheck disable=SC2086 # the options are the constant words below
    set -- sh "$ROOT/scripts/with-meter.sh" --mode "$mode" $simulator_options -- "$@"
  fi
  VANTREL_METER_MODE=$mode VANTREL_LOCK_DIR="$WORK/$name-locks" "$@" > "$WORK/$name.log" 2>&1 ||
    result=$?
  echo $result > "$WORK/$name.status"
}
for processor in x86_64 i386; do
  run_session $processor fixed "--fixed 7.012,-123,25 --delay-ms 5" "$@" &
  run_session $processor silent "" "$@" &
  run_session $processor garbage "--delay-ms 5" "$@" &
  run_session $processor fakeline "" "$@" &
done
wait

status=0
for processor in x86_64 i386; do
  for mode in fixed silent garbage fakeline; do
    echo "== Python tests, $processor Python, meter mode $mode"
    cat "$WORK/$processor-$mode.log"
    result=$(cat "$WORK/$processor-$mode.status")
    # 5: pytest selected nothing, which arguments such as -k may well do.
    [ "$result" = 0 ] || { [ "$result" = 5 ] && [ $# -gt 0 ]; } || status=1
  done
done
exit $status
