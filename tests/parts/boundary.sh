#!/bin/sh
# An include of a part that a target does not link must not compile: the
# fixture's parts are made by cmake/parts.cmake, a part that includes only
# what it links builds, and one that reaches a part beside it fails on that
# include. Usage: boundary.sh SOURCE_DIR WORK_DIR
set -u
source_dir=$1
work=$2
rm -rf "$work"
cmake -S "$source_dir/tests/parts/boundary" -B "$work" -G Ninja \
      -DVANTREL_SOURCE_DIR="$source_dir" >"$work.log" 2>&1 || { cat "$work.log"; echo "the fixture does not configure"; exit 1; }
# The part beside builds and so does its user: the roots work at all.
cmake --build "$work" --target side links_base >"$work.log" 2>&1 || { cat "$work.log"; echo "a part that includes what it links did not build"; exit 1; }
if cmake --build "$work" --target reaches_side >"$work.log" 2>&1; then
    echo "a part that includes a part it does not link built"
    exit 1
fi
grep -q 'side/side.h: No such file' "$work.log" || { cat "$work.log"; echo "the build failed, but not on the include of the part beside"; exit 1; }
echo "an include of a part not linked fails to compile"
