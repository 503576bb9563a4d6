"""log_check.py CASE HOST [FIXED]: runs `HOST log` against the meter that
with-meter.sh serves and checks the series as a lab user would meet it.

  times      each reading carries the time it was taken: ISO 8601 with
             milliseconds and offset, three distinct moments per sample at
             least the library's 300 ms apart, agreeing with the seconds
             column; values and statuses as the fixed meter shows them; an
             interval shorter than a sample said exactly once
  silent     a meter that never answers: empty values, status "no value",
             exit 7 and no plot
  interrupt  Ctrl-C (SIGINT to the process) in a series of -n 100: exit 8,
             every row complete, the count said equal to the rows written
  endless    the same in a series of -n 0, which Ctrl-C ends as planned: exit 0
"""
import csv
import datetime
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ISO_8601 = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
CHANNELS = ("ph", "millivolts", "celsius")
COLUMNS = ["sample"] + [f"{c}{part}" for c in CHANNELS for part in ("_time", "_seconds", "", "_status")]
READING_FLOOR_S = 0.3


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def read_rows(path):
    with open(path, newline="") as f:
        text = f.read()
    if not text.endswith("\n"):
        fail("the CSV does not end with a complete row")
    rows = list(csv.reader(text.splitlines()))
    if rows[0] != COLUMNS:
        fail(f"header {rows[0]}")
    for row in rows[1:]:
        if len(row) != len(COLUMNS):
            fail(f"incomplete row {row}")
    return [dict(zip(COLUMNS, row)) for row in rows[1:]]


def check_times(rows):
    first = None
    for row in rows:
        moments = []
        for channel in CHANNELS:
            stamp = row[f"{channel}_time"]
            if not ISO_8601.match(stamp):
                fail(f"time {stamp!r} is not ISO 8601 with milliseconds and offset")
            moment = datetime.datetime.fromisoformat(stamp)
            first = first or moment
            seconds = float(row[f"{channel}_seconds"])
            if abs((moment - first).total_seconds() - seconds) > 0.005:
                fail(f"{stamp} is not {seconds} s after the first reading {first}")
            moments.append(seconds)
        gaps = [b - a for a, b in zip(moments, moments[1:])]
        if min(gaps) < READING_FLOOR_S - 0.002:
            fail(f"readings of sample {row['sample']} at {moments}: closer than one reading takes")


def check_values(rows, fixed):
    for row in rows:
        for channel, want in zip(CHANNELS, fixed):
            got, status = row[channel], row[f"{channel}_status"]
            if want is None and (got != "" or status != "no value"):
                fail(f"{channel} {got!r} {status!r}, expected an empty value and 'no value'")
            if want is not None and (status != "ok" or float(got) != want):
                fail(f"{channel} {got!r} {status!r}, expected {want} ok")


def run_log(host, work, *arguments):
    return subprocess.run([host, "log", "-o", f"{work}/series.csv", *arguments],
                          capture_output=True, text=True)


def case_times(host, work, fixed):
    done = run_log(host, work, "-n", "3", "-i", "0.1")
    print(done.stderr)
    if done.returncode != 0:
        fail(f"exit {done.returncode}")
    notices = [line for line in done.stderr.splitlines() if "longer than the interval" in line]
    if len(notices) != 1:
        fail(f"the short interval said {len(notices)} times")
    rows = read_rows(f"{work}/series.csv")
    if len(rows) != 3:
        fail(f"{len(rows)} rows")
    check_times(rows)
    check_values(rows, fixed)


def case_silent(host, work, _):
    done = run_log(host, work, "-n", "2", "-i", "0", "--plot", f"{work}/series.png")
    print(done.stderr)
    if done.returncode != 7 or "not a single reading gave a value" not in done.stderr:
        fail(f"exit {done.returncode}")
    if os.path.exists(f"{work}/series.png"):
        fail("a plot was left of a series without a value")
    check_values(read_rows(f"{work}/series.csv"), (None, None, None))


def interrupted(host, work, count, want_status):
    csv_path = f"{work}/series.csv"
    log = subprocess.Popen([host, "log", "-n", count, "-i", "0", "-o", csv_path],
                           stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.1)
        # Under load the first rows, and the file itself, may come late.
        if not os.path.exists(csv_path):
            continue
        with open(csv_path) as f:
            if f.read().count("\n") >= 3:
                break
    log.send_signal(signal.SIGINT)
    _, errors = log.communicate(timeout=20)
    print(errors)
    if log.returncode != want_status:
        fail(f"exit {log.returncode}, expected {want_status}")
    rows = read_rows(csv_path)
    said = re.search(r"(\d+) samples in ", errors)
    if said is None or int(said.group(1)) != len(rows) or len(rows) < 2:
        fail(f"{len(rows)} rows, said {said.group(0) if said else 'nothing'}")
    check_times(rows)


def case_interrupt(host, work, _):
    interrupted(host, work, "100", 8)


def case_endless(host, work, _):
    interrupted(host, work, "0", 0)


def main():
    case, host = sys.argv[1], sys.argv[2]
    fixed = tuple(float(v) for v in sys.argv[3].split(",")) if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory() as work:
        globals()[f"case_{case}"](host, work, fixed)
    print(f"log {case}: ok")


main()
