#!/bin/sh
# class_zip.sh BUILD WITH_METER HOST WORK: three benches' sessions in one
# group (a titration; a log; a log under a bench name with a slash) and one
# of another group, in one store: export --group --zip holds each session
# of the group as export writes it alone, and the results row of the
# titration; an existing ZIP is kept unless --force; an unknown group is
# refused.
set -eu
build=$1; with_meter=$2; host=$3; work=$4
fail() { echo "class_zip: $*" >&2; exit 1; }
rm -rf "$work"; mkdir -p "$work"
db=$work/class.db
meter() { BUILD_DIR="$build" sh "$with_meter" --delay-ms 0 "$@"; }
meter --pka 4.76 --acid-ml 3 --rate 40 -- "$host" titrate --rate 40 --max-ml 4.5 --sample-ml 3 \
  --titrant-molar 0.1 -o "$work/t.csv" --db "$db" --bench bench-1 --group 7b --sample vinegar --quiet > /dev/null
log() {  # BENCH GROUP
  meter --mode fixed --fixed 7.01,200,20 -- "$host" log -n 2 -i 0 -o "$work/log.csv" --force \
    --db "$db" --bench "$1" --group "$2" --quiet > /dev/null
}
log bench-2 7b
log "room 2/../3" 7b
log bench-4 8a

"$host" export --group 7b --zip "$work/7b.zip" --db "$db" || fail "export --zip: exit $?"
python3 - "$host" "$db" "$work/7b.zip" <<'PY' || fail "the ZIP is not the group's exports"
import csv, io, json, subprocess, sys, zipfile
host, db, path = sys.argv[1:]
def export(session):
    return subprocess.run([host, "export", str(session), "--db", db], check=True, capture_output=True).stdout
with zipfile.ZipFile(path) as z:
    assert z.testzip() is None
    names = z.namelist()
    expected = ["bench-1-1.csv", "bench-2-2.csv", "room_2_.._3-3.csv", "results.csv"]
    assert names == expected, names
    for session, name in enumerate(names[:3], 1):
        assert z.read(name) == export(session), name
    rows = list(csv.DictReader(io.StringIO(z.read("results.csv").decode())))
analysis = json.loads(subprocess.run([host, "export", "1", "--json", "--db", db], check=True,
                                     capture_output=True).stdout)
assert len(rows) == 1, rows
row = rows[0]
assert (row["bench"], row["session"], row["sample"], row["member"]) == ("bench-1", "1", "vinegar", "bench-1-1.csv"), row
assert 2.5 < float(row["equivalence_ml"]) < 3.5, row
# The table keeps the stored figures whole; the JSON gives them to the
# digits the analysis states (3 decimals of a mL, 4 significant of mol/L).
assert abs(float(row["equivalence_ml"]) - analysis["equivalence_ml"][0]) <= 0.0005, (row, analysis)
assert abs(float(row["analyte_molar"]) - analysis["analyte_molar"]) <= 0.0005 * analysis["analyte_molar"], \
    (row, analysis)
PY

# An existing ZIP is the user's: refused (exit 18) and left whole; --force replaces it.
printf 'mine\n' > "$work/mine.zip"
set +e
"$host" export --group 7b --zip "$work/mine.zip" --db "$db" 2> "$work/said"; code=$?
set -e
[ "$code" = 18 ] || { cat "$work/said"; fail "an existing ZIP: exit $code, not 18"; }
[ "$(cat "$work/mine.zip")" = mine ] || fail "the existing ZIP was touched"
"$host" export --group 7b --zip "$work/mine.zip" --force --db "$db" || fail "--force: exit $?"
python3 -c "import sys, zipfile; sys.exit(len(zipfile.ZipFile(sys.argv[1]).namelist()) != 4)" "$work/mine.zip" \
  || fail "--force did not write the group's ZIP"

# No session in the group, and --group without --zip: refused, no file.
for case in "9 --group 9z --zip $work/none.zip" "5 --group 7b" "5 --zip $work/none.zip"; do
  set -- $case
  want=$1; shift
  set +e
  "$host" export "$@" --db "$db" 2> "$work/said"; code=$?
  set -e
  [ "$code" = "$want" ] || { cat "$work/said"; fail "export $*: exit $code, not $want"; }
  [ "$(wc -l < "$work/said")" = 1 ] || { cat "$work/said"; fail "export $*: not one sentence"; }
  [ ! -e "$work/none.zip" ] || fail "export $*: left a file"
done
echo "class_zip: ok"
