#!/bin/sh
# make-pictures.sh: the pictures of the documents made afresh, from the
# program itself. The screenshots of the live view and of the report are
# the browser tests' own (their artifacts folder); the titration's plot is
# the simulated meter's titration of 10 mL of 0.1 M acetic acid (about two
# minutes). Replaces doc/live-view.png, doc/report.png and doc/titration.png:
# that is what it is for. Needs the x86-64 build (BUILD_DIR, default
# build-x86_64); builds it first.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-x86_64}
[ -d "$build" ] || cmake -S . -B "$build" -G Ninja -DVANTREL_ARCH=x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
vantrel="$PWD/$build/tools/vantrel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== the screenshots, from the browser tests"
ctest --test-dir "$build" -R '^browser$' --output-on-failure
artifacts="$build/tests/browser/artifacts"
for pair in titration.png:live-view.png report.png:report.png; do
  shot="$artifacts/${pair%%:*}"
  [ -s "$shot" ] || { echo "make-pictures.sh: the browser tests left no $shot" >&2; exit 1; }
  cp "$shot" "doc/${pair#*:}"
done

echo "== the titration's plot, from the simulated meter"
(cd "$work" && "$vantrel" simulate --pka 4.76 --acid-ml 10 --rate 6.6 -- \
  "$vantrel" titrate --rate 6.6 --max-ml 14 --sample-ml 10 --titrant-molar 0.1 --plot titration.png)
cp "$work/titration.png" doc/titration.png
echo "make-pictures.sh: doc/live-view.png, doc/report.png and doc/titration.png made afresh"
