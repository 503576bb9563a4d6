#!/bin/sh
# check_python_package.sh WORK SOURCE MULTIARCH BUILD: the notebook recipe
# of the scripter's guide (doc/scripter.md), run by Debian's own Python of
# the packages' processor with no virtual environment (/usr/bin/python3, or
# for i386 the one scripts/i386-python.sh unpacks into BUILD, fetched the
# first time), from the packages check_install.sh unpacked into
# WORK/unpacked (python3-vantrel, libvantrel, vantrel), against the packaged
# simulated meter on a pseudo-terminal of its own.
set -eu
work=$1; source=$2; multiarch=$3; build=$4
python=/usr/bin/python3
[ "$multiarch" != i386-linux-gnu ] || python=$(sh "$source/scripts/i386-python.sh" "$build/python-i386")
root=$work/unpacked
run=$work/python-package
rm -rf "$run"; mkdir -p "$run/locks"
fail() { echo "$*" >&2; exit 1; }

"$root/usr/bin/vantrel-meter-sim" --mode fixed --fixed 4.5,150,21 --delay-ms 0 --pty-path "$run/pty" &
simulator=$!
trap 'kill $simulator 2>/dev/null; wait $simulator 2>/dev/null || true' EXIT
tries=0
until [ -s "$run/pty" ]; do
  kill -0 $simulator 2>/dev/null || fail "the simulator stopped before serving its line"
  tries=$((tries + 1)); [ $tries -le 100 ] || fail "the simulator did not come up"
  sleep 0.05
done
pty=$(cat "$run/pty")

sed -n '/^<!-- notebook recipe -->$/,/^```$/p' "$source/doc/scripter.md" | sed '1,2d;$d' |
  sed "s|\"/dev/ttyUSB0\"|\"$pty\"|g" > "$run/recipe.py"
grep -q "Meter(port=\"$pty\")" "$run/recipe.py" || fail "no notebook recipe in doc/scripter.md"

installed() {
  env -u VANTREL_LIBRARY -u VANTREL_PROGRAM -u VANTREL_CHEMISTRY_LIBRARY -u VANTREL_CDECL_LIBRARY \
    PYTHONDONTWRITEBYTECODE=1 \
    PATH="$root/usr/bin:$PATH" LD_LIBRARY_PATH="$root/usr/lib/$multiarch" \
    PYTHONPATH="$root/usr/lib/python3/dist-packages" VANTREL_LOCK_DIR="$run/locks" "$python" -s "$@"
}
where=$(installed -c 'import vantrel; print(vantrel.__file__)')
[ "$where" = "$root/usr/lib/python3/dist-packages/vantrel/__init__.py" ] || fail "vantrel imported from $where"
installed "$run/recipe.py" > "$run/shown"
cat "$run/shown"
[ "$(tail -n 2 "$run/shown")" = "$(printf 'usable\n4 () None')" ] || fail "the recipe showed otherwise"
echo "the notebook recipe runs from the packages"
