"""Checks what vantrel titrate left: its JSON summary against the simulated
sample (within tolerances set by the test), the CSV it wrote, the PNG, and
that vantrel analyze finds the same summary in the CSV.

A titration at a rate is held to the simulated meter's log (--log): the
meter's titrant flows from its first command, titrate's volume from the
beginning of its first reading, and between a reading's beginning and its
command the host waits on the machine's scheduling. So the sample is
checked on the meter's own volumes (meter-volumes writes them, with each
reading's pH, for analyze), and titrate's equivalence where the meter's
titrant reached the sample's, on titrate's volumes.

check_titration.py summary JSON CSV PNG ANALYZE_JSON METER_LOG AT_METER_JSON ML_PER_MINUTE EQUIVALENCE_ML
    ML_PERCENT PKA PKA_TOLERANCE MOLAR
check_titration.py meter-volumes CSV METER_LOG ML_PER_MINUTE
check_titration.py volumes CSV ML,ML,...
check_titration.py points JSON DIRECTION ML,ML,... TOLERANCE_ML
check_titration.py unsettled CSV LOG TIMEOUT_S ML,ML,... whole-wait|with-ph
"""
import csv
import json
import sys

CSV_HEADER = ["time", "seconds", "ml", "ph", "millivolts", "celsius", "dph_dml", "d2ph_dml2"]
KEYS = ["equivalence_ml", "equivalence_ph", "half_equivalence_ph", "analyte_molar", "analyte_molar_uncertainty",
        "points", "method", "direction", "pka", "protons", "use_point", "methods"]
METHODS = ["derivative", "gran", "fit"]


def rows_of(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == CSV_HEADER, f"CSV header {rows[0]}"
    return rows[1:]


def within(name, value, expected, tolerance):
    assert abs(value - expected) <= tolerance, f"{name} {value}, expected {expected} within {tolerance}"
    print(f"{name}: {value} (expected {expected} within {tolerance})")


def meter_ph_readings(log_path):
    """The pH commands in the simulated meter's log, in order: when the meter
    took each (seconds on its clock) and the pH it answered (None: none)."""
    readings = []
    with open(log_path) as f:
        for line in f:
            seconds, event = line.rstrip("\n").split(" ", 1)
            if event == 'received "?RD pH\\r"':
                readings.append([float(seconds), None])
            elif event.startswith('sending "pH=') and readings and readings[-1][1] is None:
                readings[-1][1] = float(event[len('sending "pH='):].split()[0])
    return readings


def rate_rows(csv_path, log_path, ml_per_minute):
    """The rows of a titration at a rate, each with the meter's reading of
    its pH command: (row, seconds on the meter's clock, the meter's volume).
    Checked first: each row's volume is its time's (both as written: the
    seconds to 1 ms, the volume to 0.1 uL); its pH, when it has one, the
    meter's answer; and the times are the meter's: the meter took each
    command after its reading began and before the next one began (it had
    answered in time), so one offset between the clocks fits every row."""
    rows = rows_of(csv_path)
    readings = meter_ph_readings(log_path)
    assert len(readings) >= len(rows), (rows, readings)
    per_second = ml_per_minute / 60.0
    joined = []
    for r, (seconds, ph) in zip(rows, readings):
        assert abs(float(r[2]) - per_second * float(r[1])) <= per_second * 0.0005 + 0.00005, r
        assert r[3] == "" or float(r[3]) == ph, (r, ph)
        joined.append((r, seconds, per_second * (seconds - readings[0][0])))
    answered = [k for k, (r, _, _) in enumerate(joined) if r[3] != ""]
    latest = min(joined[k][1] - float(joined[k][0][1]) for k in answered) + 0.0005
    earliest = max(joined[k][1] - float(joined[k + 1][0][1]) for k in answered if k + 1 < len(joined)) - 0.0005
    assert earliest <= latest, f"no offset puts the meter's times within titrate's readings: {joined}"
    return joined


def written_where_the_meter_had(joined, model_ml):
    """The volume titrate wrote when the meter's titrant reached model_ml,
    interpolated between the two rows around it."""
    for (before, _, at_before), (after, _, at_after) in zip(joined, joined[1:]):
        if at_before <= model_ml <= at_after:
            part = (model_ml - at_before) / (at_after - at_before)
            return float(before[2]) + part * (float(after[2]) - float(before[2]))
    raise AssertionError(f"the meter's titrant never passed {model_ml} mL: {joined}")


def print_meter_volumes(csv_path, log_path, ml_per_minute):
    """titrate's CSV with the meter's volumes (and no derivatives)."""
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(CSV_HEADER)
    for r, _, ml in rate_rows(csv_path, log_path, ml_per_minute):
        out.writerow(r[:2] + [f"{ml:.4f}"] + r[3:6] + ["", ""])


def check_sample(summary, ml, ml_percent, pka, pka_tolerance, molar):
    within("equivalence_ml", summary["equivalence_ml"][0], ml, ml * ml_percent / 100)
    within("half_equivalence_ph", summary["half_equivalence_ph"][0], pka, pka_tolerance)
    within("pka", summary["pka"][0], pka, pka_tolerance)
    within("analyte_molar", summary["analyte_molar"], molar, molar * ml_percent / 100)


def check_summary(json_path, csv_path, png_path, analyze_path, log_path, at_meter_path, ml_per_minute, model_ml,
                  ml_percent, pka, pka_tolerance, molar):
    with open(json_path) as f:
        summary = json.load(f)
    assert list(summary) == KEYS, f"keys {list(summary)}"
    assert sorted(summary["methods"]) == sorted(METHODS), summary["methods"]
    assert summary["method"] in METHODS and summary["direction"] == "rising", summary
    assert len(summary["equivalence_ml"]) == 1, summary
    joined = rate_rows(csv_path, log_path, ml_per_minute)
    print("on the meter's volumes:")
    with open(at_meter_path) as f:
        check_sample(json.load(f), model_ml, ml_percent, pka, pka_tolerance, molar)
    print("on titrate's:")
    ml = written_where_the_meter_had(joined, model_ml)
    within("equivalence_ml", summary["equivalence_ml"][0], ml, ml * ml_percent / 100)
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
        check_summary(*a[:6], *[float(v) for v in a[6:13]])
    elif sys.argv[1] == "meter-volumes":
        print_meter_volumes(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    else:
        check_volumes(sys.argv[2], sys.argv[3])
