#!/bin/sh
# The Python package's tests: installs the package into a fresh virtual
# environment with Debian's own Python, setuptools and pip (nothing is
# fetched), then runs its tests with pytest once per simulated meter mode,
# each session through scripts/with-meter.sh (the pseudo-terminal door), and
# once with the fake line playing a meter (LD_PRELOAD, FAKELINE_METER) for
# the readings of many threads, which the fake line answers at once.
#
#   VANTREL_LIBRARY       the x86-64 library (default build-x86_64/libvantrel.so)
#   VANTREL_I386_LIBRARY  a library of the i386 build, which must be refused
#                         (default build/libvantrel.so)
#   BUILD_DIR             the build whose simulated meter answers (default build/)
#   VANTREL_PROGRAM       the host program, for Meter(port=...) and probe()
#                         (default: bin/vantrel beside VANTREL_LIBRARY)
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
VANTREL_PROGRAM=${VANTREL_PROGRAM:-$X86_64_BUILD/bin/vantrel}
# The tests' holder of a meter's lock, and the fake line.
VANTREL_LOCK_HOLDER=$X86_64_BUILD/tests/util/meter_lock_hold
FAKELINE=$X86_64_BUILD/tests/libfakeline.so
export VANTREL_LIBRARY VANTREL_I386_LIBRARY BUILD_DIR PYTHONDONTWRITEBYTECODE VANTREL_PROGRAM
export VANTREL_LOCK_HOLDER

for file in "$VANTREL_LIBRARY" "$VANTREL_I386_LIBRARY" "$VANTREL_PROGRAM" "$VANTREL_LOCK_HOLDER" \
            "$FAKELINE" "$X86_64_BUILD/libvantrel-chemistry.so"; do
  [ -f "$file" ] || { echo "run-tests: no $file (build it first)" >&2; exit 2; }
done

# A copy of the package, so that the build leaves nothing in the checkout.
rm -rf "$WORK"
mkdir -p "$WORK"
cp -R "$ROOT/python" "$WORK/package"
rm -rf "$WORK/package/build" "$WORK/package"/src/*.egg-info
"$PYTHON" -m venv --system-site-packages "$WORK/venv"
"$WORK/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation "$WORK/package"

# The sessions run side by side, each with its own meter, door and folder
# of lock files (never /run/lock).
# run_session MODE "SIMULATOR OPTIONS" [PYTEST ARGUMENTS]
run_session() {
  mode=$1 simulator_options=$2
  shift 2
  result=0
  mkdir -p "$WORK/$mode-locks"
  # shellcheck disable=SC2086 # the options are the constant words below
  VANTREL_METER_MODE=$mode VANTREL_LOCK_DIR="$WORK/$mode-locks" \
    sh "$ROOT/scripts/with-meter.sh" --mode "$mode" $simulator_options -- \
    "$WORK/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$ROOT/python" \
    -c "$ROOT/python/pyproject.toml" "$@" "$ROOT/python/tests" \
    > "$WORK/$mode.log" 2>&1 || result=$?
  echo $result > "$WORK/$mode.status"
}
# The fake line's session: no simulator, the fake line answers.
run_fake_line_session() {
  result=0
  mkdir -p "$WORK/fakeline-locks"
  VANTREL_METER_MODE=fakeline VANTREL_LOCK_DIR="$WORK/fakeline-locks" \
    FAKELINE_METER=7.012,-123,25 LD_PRELOAD="$FAKELINE" \
    "$WORK/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$ROOT/python" \
    -c "$ROOT/python/pyproject.toml" "$@" "$ROOT/python/tests" \
    > "$WORK/fakeline.log" 2>&1 || result=$?
  echo $result > "$WORK/fakeline.status"
}
run_session fixed "--fixed 7.012,-123,25 --delay-ms 5" "$@" &
run_session silent "" "$@" &
run_session garbage "--delay-ms 5" "$@" &
run_fake_line_session "$@" &
wait

status=0
for mode in fixed silent garbage fakeline; do
  echo "== Python tests, meter mode $mode"
  cat "$WORK/$mode.log"
  result=$(cat "$WORK/$mode.status")
  # 5: pytest selected nothing, which arguments such as -k may well do.
  [ "$result" = 0 ] || { [ "$result" = 5 ] && [ $# -gt 0 ]; } || status=1
done
exit $status
