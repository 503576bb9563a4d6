#!/bin/sh
# make-pictures.sh: the pictures of the documents made afresh, from the
# program itself: the live view after a titration run from the page, taken
# by the browser tests' machinery (tests/browser/pictures.py: the shared
# headless chromium, vantrel serve behind the simulated meter); the class
# view of fifteen benches, the class view's browser test's own screenshot;
# and the plot of the simulated meter's titration of 10 mL of 0.1 M acetic
# acid. About four minutes. Replaces doc/live-view.png, doc/class-view.png
# and doc/titration.png: that is what it is for. Needs the x86-64 build (BUILD_DIR, default
# build-x86_64), which it brings up to date first.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-x86_64}
[ -d "$build" ] || cmake -S . -B "$build" -G Ninja -DVANTREL_ARCH=x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
vantrel="$PWD/$build/bin/vantrel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== the live view and the class view, in the browser"
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/browser/pictures.py tests/browser/test_class_view.py \
  --vantrel "$vantrel" --artifacts "$work"
cp "$work/live-view.png" doc/live-view.png
cp "$work/class-view.png" doc/class-view.png

echo "== the titration's plot, from the simulated meter"
(cd "$work" && "$vantrel" simulate --pka 4.76 --acid-ml 10 --rate 6.6 -- \
  "$vantrel" titrate --rate 6.6 --max-ml 14 --sample-ml 10 --titrant-molar 0.1 --plot titration.png)
cp "$work/titration.png" doc/titration.png
echo "make-pictures.sh: doc/live-view.png, doc/class-view.png and doc/titration.png made afresh"
