"""meter_gone_check.py VANTREL SIMULATOR: a meter that goes away during a
`log`, each reading through the door of `--port` to a simulated meter on
a pseudo-terminal of its own.

killed: the meter killed mid-series (`log -n 10 --db --plot-terminal`).
The line "the meter is not answering" comes before the progress line of
the second sample with a reading it did not answer (once each channel
has gone unanswered, so within two samples), every one of the ten rows is whole on disk and in the store,
those after the kill without a value, the plot marks the gap, and the
series ends with 26 and its sentence.

link: a meter named by a link, as udev names an adapter under
/dev/serial/by-id/, unplugged (the pseudo-terminal closed, the link
gone) and plugged in again (a new meter, other values, under the same
name) during `log -n 0 --db`. The log goes on without a restart: rows
with the first meter's values, rows without a value, then the second
meter's; the door says once that the device went and once that it came
back, the run that the meter stopped and answered again; the store holds
the rows the CSV holds; Ctrl-C ends it with 26, since readings are
missing. Nothing opens the machine's /dev/ttyS0: the door stands each
pseudo-terminal, or /dev/null, over it."""
import csv
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

FIRST = ("7.012", "-123", "25")
SECOND = ("4.5", "150", "21")
EXIT_METER_SILENT = 26
# How long a step may take before the check gives up (not a measure).
PATIENCE_S = 60
NOT_ANSWERING = "vantrel: the meter is not answering (since sample "
ANSWERS = "vantrel: the meter answers again, after "

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def start_meter(simulator, folder, values):
    os.makedirs(folder)
    published = os.path.join(folder, "pty")
    meter = subprocess.Popen([simulator, "--mode", "fixed", "--fixed", ",".join(values), "--delay-ms", "0",
                              "--pty-path", published])
    wait_for(lambda: os.path.exists(published), "the simulated meter to serve its line")
    with open(published) as f:
        return meter, f.read().strip()


def stop(meter):
    if meter is not None and meter.poll() is None:
        meter.terminate()
        meter.wait()


def point(link, target):
    """The link's name taken by target at once, as udev renames."""
    fresh = link + ".new"
    os.symlink(target, fresh)
    os.rename(fresh, link)


def wait_for(condition, what, said=None):
    deadline = time.monotonic() + PATIENCE_S
    while not condition():
        if time.monotonic() > deadline:
            if said is not None:
                print(open(said, errors="replace").read())
            sys.exit(f"FAIL: waited {PATIENCE_S} s for {what}")
        time.sleep(0.05)


def rows(csv_path):
    try:
        with open(csv_path, newline="") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    complete = text[:text.rfind("\n") + 1]
    return list(csv.DictReader(complete.splitlines()))


STATUSES = ("ph_status", "millivolts_status", "celsius_status")


def kind(row):
    """The meter a row's values came from: "first", "second", "none", or
    "mixed" for a sample the change cut through."""
    if all(row[s] == "no value" for s in STATUSES):
        return "none"
    shown = tuple(row[c] for c in ("ph", "millivolts", "celsius"))
    for name, values in (("first", FIRST), ("second", SECOND)):
        if "" not in shown and tuple(map(float, shown)) == tuple(map(float, values)):
            return name
    return "mixed"


def stored_rows(db):
    with sqlite3.connect(db) as store:
        return store.execute("SELECT seq, ph_status, mv_status, celsius_status FROM samples ORDER BY seq").fetchall()


def same_in_store(db, csv_rows, case):
    """The store holds every row of the CSV, with the same gaps."""
    in_csv = [(int(r["sample"]),) + tuple(r[s] for s in STATUSES) for r in csv_rows]
    expect(stored_rows(db) == in_csv, f"{case}: the store's samples are not the CSV's rows")


def killed(vantrel, simulator, work):
    meter, pty = start_meter(simulator, os.path.join(work, "meter"), FIRST)
    csv_path, db = os.path.join(work, "killed.csv"), os.path.join(work, "killed.db")
    said = os.path.join(work, "killed.txt")
    with open(said, "w") as err:
        log = subprocess.Popen([vantrel, "--port", pty, "log", "-n", "10", "-i", "0", "-o", csv_path, "--db", db,
                                "--plot-terminal"], stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        wait_for(lambda: len(rows(csv_path)) >= 2, "two rows of the meter", said)
        stop(meter)
        plot, _ = log.communicate(timeout=PATIENCE_S)
    finally:
        if log.poll() is None:
            log.kill()
        stop(meter)
    lines = open(said, errors="replace").read().splitlines()
    print("\n".join(lines))
    expect(log.returncode == EXIT_METER_SILENT, f"killed: log ended with {log.returncode}, not 26")
    written = rows(csv_path)
    expect(open(csv_path).read().endswith("\n") and len(written) == 10, "killed: not ten whole rows on disk")
    kinds = [kind(r) for r in written]
    print(" ".join(kinds))
    gap = next((i for i, k in enumerate(kinds) if k != "first"), None)
    expect(gap is not None and all(k == "none" for k in kinds[gap + 1:]),
           "killed: the rows after the kill are not all without a value")
    if gap is None:
        return
    # The progress lines ("[N/10] ...") and the warning, in order.
    warned = [i for i, line in enumerate(lines) if line.startswith(NOT_ANSWERING)]
    second_gap = next((i for i, line in enumerate(lines) if line.startswith(f"[{gap + 2}/10]")), None)
    expect(len(warned) == 1 and second_gap is not None and warned[0] < second_gap,
           f"killed: not one warning before the progress line of sample {gap + 2}")
    expect(not any(line.startswith(ANSWERS) for line in lines), "killed: said the meter answers again")
    expect(f"vantrel: the meter stopped answering at sample {gap + 1}:" in "\n".join(lines),
           "killed: the last sentence does not say where the meter stopped")
    expect("meter not answering" in plot, "killed: the plot does not mark the gap")
    same_in_store(db, written, "killed")


def link(vantrel, simulator, work):
    name = os.path.join(work, "usb-QDX_Meter_0001-if00-port0")
    csv_path, db = os.path.join(work, "link.csv"), os.path.join(work, "link.db")
    said = os.path.join(work, "link.txt")
    first, first_pty = start_meter(simulator, os.path.join(work, "a"), FIRST)
    point(name, first_pty)
    second = None
    with open(said, "w") as err:
        log = subprocess.Popen([vantrel, "--port", name, "log", "-n", "0", "-i", "0.3", "-o", csv_path, "--db", db],
                               stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_for(lambda: any(kind(r) == "first" for r in rows(csv_path)), "a reading of the first meter", said)
        # Unplugged: the node and its name go together, as udev removes them.
        stop(first)
        os.unlink(name)
        wait_for(lambda: rows(csv_path) and kind(rows(csv_path)[-1]) == "none", "a row without a value", said)
        second, second_pty = start_meter(simulator, os.path.join(work, "b"), SECOND)
        point(name, second_pty)
        wait_for(lambda: any(kind(r) == "second" for r in rows(csv_path)), "a reading of the second meter", said)
        log.send_signal(signal.SIGINT)
        status = log.wait(timeout=PATIENCE_S)
    finally:
        if log.poll() is None:
            log.kill()
        stop(first)
        stop(second)
    lines = open(said, errors="replace").read().splitlines()
    print("\n".join(lines))
    expect(status == EXIT_METER_SILENT, f"link: log ended with {status}, not 26")
    gone = [i for i, line in enumerate(lines) if " is gone: readings have no value until it is back" in line]
    back = [i for i, line in enumerate(lines) if line.endswith(" is back: readings resume")]
    expect(len(gone) == 1 and len(back) == 1 and gone[0] < back[0],
           "link: not one line when the device went and then one when it came back")
    if gone and back:
        expect(name in lines[gone[0]] and second_pty in lines[back[0]],
               "link: the lines do not name the link and the device now behind it")
    silent = [i for i, line in enumerate(lines) if line.startswith(NOT_ANSWERING)]
    answers = [i for i, line in enumerate(lines) if line.startswith(ANSWERS)]
    expect(len(silent) == 1 and len(answers) == 1 and silent[0] < answers[0],
           "link: not one line when the meter stopped answering and then one when it answered again")
    # The rows in order: the first meter, the gap, the second meter (a
    # sample cut by the change may mix values and gaps, but none mixes the
    # two meters).
    written = rows(csv_path)
    kinds = [kind(r) for r in written]
    print(" ".join(kinds))
    runs = [k for i, k in enumerate(kinds) if k != "mixed" and (i == 0 or k != kinds[i - 1])]
    expect(runs == ["first", "none", "second"], f"link: the rows run {runs}, not the first meter, the gap, the second")
    same_in_store(db, written, "link")


def main():
    vantrel, simulator = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="meter-gone.")
    killed(vantrel, simulator, os.path.join(work, "killed"))
    link(vantrel, simulator, os.path.join(work, "link"))
    if failures:
        sys.exit(1)
    print("ok")


main()
