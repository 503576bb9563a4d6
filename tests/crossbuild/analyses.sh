#!/bin/sh
# analyses.sh I386_BUILD X86_64_BUILD: the chemistry answers alike on both
# builds: vantrel analyze --json --method all of each titration in
# tests/crossbuild/titrations (and the classroom's), byte for byte; and
# each answer is strict JSON (UTF-8, no NaN, no Infinity).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files="$here/titrations/*.csv $here/../classroom/other_instrument.csv"
for build in "$1" "$2"; do
  out="$work/$(basename "$build").json"
  : > "$out"
  for csv in $files; do
    # A concentration at no such point (22) is an answer too; any other
    # failure is not.
    status=0
    "$build/bin/vantrel" analyze "$csv" --json --method all --sample-ml 25 --titrant-molar 0.1 \
      >> "$out" 2>/dev/null || status=$?
    case $status in 0|22) ;; *) echo "$build: analyze $csv: exit $status" >&2; exit 1 ;; esac
  done
done
a="$work/$(basename "$1").json"
b="$work/$(basename "$2").json"
python3 - "$a" <<'PY'
import json, sys
def refuse(value):
    raise ValueError("not JSON: " + value)
# JSON is UTF-8: the run names of run-names.csv, in Latin-1 and in bytes
# no text has, come back with U+FFFD for each byte that is not UTF-8.
names = set()
with open(sys.argv[1], "rb") as answers:
    for line in answers:
        answer = json.loads(line.decode("utf-8"), parse_constant=refuse)
        names.update(run["name"] for run in answer.get("runs", []))
wanted = {"Run 1 caf\ufffd", "Run 2 \ufffd\ufffd"}
if not wanted <= names:
    sys.exit("run names not written as UTF-8 with U+FFFD: %r" % sorted(names))
PY
if ! cmp -s "$a" "$b"; then
  echo "the two builds analyse differently:" >&2
  diff "$a" "$b" | head -20 >&2
  exit 1
fi
echo "$(wc -l < "$a") titrations, the same JSON from both builds"
