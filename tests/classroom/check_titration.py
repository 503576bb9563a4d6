"""Checks what vantrel titrate left: its JSON summary against the simulated
sample (within tolerances set by the test), the CSV it wrote, the PNG, and
that vantrel analyze finds the same summary in the CSV.

check_titration.py summary JSON CSV PNG ANALYZE_JSON EQUIVALENCE_ML ML_PERCENT PKA PKA_TOLERANCE MOLAR
check_titration.py volumes CSV ML,ML,...
check_titration.py points JSON DIRECTION ML,ML,... TOLERANCE_ML
check_titration.py unsettled CSV LOG TIMEOUT_S ML,ML,... whole-wait|with-ph
"""
import csv
import json
import sys

CSV_HEADER = ["time", "seconds", "ml", "ph", "millivolts", "celsius", "dph_dml", "d2ph_dml2"]
KEYS = ["equivalence_ml", "equivalence_ph", "half_equivalence_ph", "analyte_molar", "points", "method",
        "direction", "pka", "protons", "use_point", "methods"]
METHODS = ["derivative", "gran", "fit"]


def rows_of(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == CSV_HEADER, f"CSV header {rows[0]}"
    return rows[1:]


def within(name, value, expected, tolerance):
    assert abs(value - expected) <= tolerance, f"{name} {value}, expected {expected} within {tolerance}"
    print(f"{name}: {value} (expected {expected} within {tolerance})")


def check_summary(json_path, csv_path, png_path, analyze_path, ml, ml_percent, pka, pka_tolerance, molar):
    with open(json_path) as f:
        summary = json.load(f)
    assert list(summary) == KEYS, f"keys {list(summary)}"
    assert sorted(summary["methods"]) == sorted(METHODS), summary["methods"]
    assert summary["method"] in METHODS and summary["direction"] == "rising", summary
    assert len(summary["equivalence_ml"]) == 1, summary
    within("equivalence_ml", summary["equivalence_ml"][0], ml, ml * ml_percent / 100)
    within("half_equivalence_ph", summary["half_equivalence_ph"][0], pka, pka_tolerance)
    within("pka", summary["pka"][0], pka, pka_tolerance)
    within("analyte_molar", summary["analyte_molar"], molar, molar * ml_percent / 100)
    rows = rows_of(csv_path)
    assert summary["points"] == len([r for r in rows if r[3] != ""]), (summary["points"], len(rows))
    volumes = [float(r[2]) for r in rows]
    assert volumes == sorted(volumes) and volumes[0] == 0.0, volumes
    with open(png_path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", "not a PNG"
    with open(analyze_path) as f:
        assert json.load(f) == summary, "analyze found another summary in the CSV"


def check_volumes(csv_path, expected):
    volumes = [float(r[2]) for r in rows_of(csv_path)]
    assert volumes == [float(v) for v in expected.split(",")], volumes
    print("volumes:", volumes)


def check_points(json_path, direction, expected, tolerance):
    with open(json_path) as f:
        summary = json.load(f)
    assert summary["direction"] == direction, summary
    found = summary["equivalence_ml"]
    wanted = [float(v) for v in expected.split(",")]
    assert len(found) == len(wanted), f"points {found}, expected {wanted}"
    for ml, want in zip(found, wanted):
        within("equivalence_ml", ml, want, tolerance)


def check_unsettled(csv_path, log_path, timeout_s, expected, whole_wait):
    """Each addition never settled: one row each all the same, with a pH,
    and the user told so for each. With whole_wait the meter gave a pH all
    through the wait, and the row is the reading taken once it ran out."""
    rows = rows_of(csv_path)
    check_volumes(csv_path, expected)
    assert all(r[3] != "" for r in rows), rows
    with open(log_path) as f:
        log = f.read()
    sentence = f"vantrel: the pH did not settle within {timeout_s:.0f} s: its last reading taken"
    assert log.count(sentence) == len(rows), log
    taken = f"{len(rows)} reading{'s' if len(rows) != 1 else ''}"
    assert f"vantrel: {taken} in {csv_path}\n" in log, log
    if whole_wait:
        # The first reading of an addition comes after the row of the one
        # before (at seconds 0 for the first), its row once the wait is over.
        seconds = [0.0] + [float(r[1]) for r in rows]
        for before, row in zip(seconds, seconds[1:]):
            assert row - before >= timeout_s, seconds


if __name__ == "__main__":
    if sys.argv[1] == "points":
        check_points(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))
    elif sys.argv[1] == "unsettled":
        check_unsettled(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5], sys.argv[6] == "whole-wait")
    elif sys.argv[1] == "summary":
        a = sys.argv[2:]
        check_summary(a[0], a[1], a[2], a[3], float(a[4]), float(a[5]), float(a[6]), float(a[7]), float(a[8]))
    else:
        check_volumes(sys.argv[2], sys.argv[3])
