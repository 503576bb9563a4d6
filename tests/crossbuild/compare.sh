#!/bin/sh
# compare.sh I386_BUILD X86_64_BUILD: the two builds give the very same
# answer, bit for bit, in every reading form to every reply of
# crossbuild_answers, each run on its own build's fake line.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for build in "$1" "$2"; do
  LD_PRELOAD="$build/tests/libfakeline.so" "$build/tests/crossbuild_answers" > "$work/$(basename "$build").answers"
done
a="$work/$(basename "$1").answers"
b="$work/$(basename "$2").answers"
if ! cmp -s "$a" "$b"; then
  echo "the two builds answer differently:" >&2
  diff "$a" "$b" | head -20 >&2
  exit 1
fi
echo "$(wc -l < "$a") calls, the same answer from both builds"
