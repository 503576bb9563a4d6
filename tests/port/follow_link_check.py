"""follow_link_check.py VANTREL SIMULATOR: a meter named by a link, as udev
names an adapter under /dev/serial/by-id/, unplugged and plugged in again
during `log --port LINK`: the simulated meter's pseudo-terminal is closed,
and a new one (another meter, other values) takes the link's name. The log
goes on without a restart: rows with the first meter's values, rows
without a value while the link leads nowhere, then the second meter's
values; one line when the device went and one when it came back; Ctrl-C
ends the series of -n 0 with 0. Nothing opens the machine's /dev/ttyS0:
the door stands each pseudo-terminal, or /dev/null, over it."""
import csv
import os
import signal
import subprocess
import sys
import tempfile
import time

FIRST = ("7.012", "-123", "25")
SECOND = ("4.5", "150", "21")
# How long a step may take before the check gives up (not a measure).
PATIENCE_S = 60


def fail(why, log=None):
    print("FAIL:", why)
    if log is not None:
        print(open(log, errors="replace").read())
    sys.exit(1)


def start_meter(simulator, folder, values):
    published = os.path.join(folder, "pty")
    meter = subprocess.Popen([simulator, "--mode", "fixed", "--fixed", ",".join(values), "--delay-ms", "0",
                              "--pty-path", published])
    wait_for(lambda: os.path.exists(published), "the simulated meter to serve its line")
    with open(published) as f:
        return meter, f.read().strip()


def point(link, target):
    """The link's name taken by target at once, as udev renames."""
    fresh = link + ".new"
    os.symlink(target, fresh)
    os.rename(fresh, link)


def wait_for(condition, what, log=None):
    deadline = time.monotonic() + PATIENCE_S
    while not condition():
        if time.monotonic() > deadline:
            fail(f"waited {PATIENCE_S} s for {what}", log)
        time.sleep(0.05)


def rows(csv_path):
    try:
        with open(csv_path, newline="") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    complete = text[:text.rfind("\n") + 1]
    return list(csv.DictReader(complete.splitlines()))


def kind(row):
    """The meter a row's values came from: "first", "second", or "none"."""
    shown = (row["ph"], row["millivolts"], row["celsius"])
    if all(status == "no value" for status in (row["ph_status"], row["millivolts_status"], row["celsius_status"])):
        return "none"
    for name, values in (("first", FIRST), ("second", SECOND)):
        if tuple(float(v) for v in shown if v != "") == tuple(float(v) for v in values):
            return name
    return "mixed " + ",".join(shown)


def main():
    vantrel, simulator = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="follow-link.")
    os.mkdir(os.path.join(work, "a"))
    os.mkdir(os.path.join(work, "b"))
    link = os.path.join(work, "usb-QDX_Meter_0001-if00-port0")
    csv_path = os.path.join(work, "log.csv")
    said = os.path.join(work, "said.txt")
    first, first_pty = start_meter(simulator, os.path.join(work, "a"), FIRST)
    point(link, first_pty)
    second = None
    with open(said, "w") as err:
        log = subprocess.Popen([vantrel, "--port", link, "log", "-n", "0", "-i", "0.3", "-o", csv_path],
                               stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_for(lambda: any(kind(r) == "first" for r in rows(csv_path)), "a reading of the first meter", said)
        # Unplugged: the node and its name go together, as udev removes them.
        first.terminate()
        first.wait()
        os.unlink(link)
        wait_for(lambda: rows(csv_path) and kind(rows(csv_path)[-1]) == "none", "a row without a value", said)
        second, second_pty = start_meter(simulator, os.path.join(work, "b"), SECOND)
        point(link, second_pty)
        wait_for(lambda: any(kind(r) == "second" for r in rows(csv_path)), "a reading of the second meter",
                 said)
        log.send_signal(signal.SIGINT)
        status = log.wait(timeout=PATIENCE_S)
    finally:
        if log.poll() is None:
            log.kill()
        for meter in (first, second):
            if meter is not None and meter.poll() is None:
                meter.terminate()
                meter.wait()
    lines = open(said, errors="replace").read().splitlines()
    print("\n".join(lines))
    if status != 0:
        fail(f"log ended with {status}")
    gone = [line for line in lines if " is gone: readings have no value until it is back" in line]
    back = [line for line in lines if line.endswith(" is back: readings resume")]
    if len(gone) != 1 or len(back) != 1 or lines.index(gone[0]) > lines.index(back[0]):
        fail("not one line when the meter went and then one when it came back")
    if link not in gone[0] or second_pty not in back[0]:
        fail("the lines do not name the link and the device now behind it")
    # The rows in order: the first meter, the gap, the second meter (a
    # sample cut by the unplugging may mix values and gaps, but none mixes
    # the two meters).
    kinds = [kind(r) for r in rows(csv_path)]
    print(" ".join(kinds))
    runs = [k for i, k in enumerate(kinds) if not k.startswith("mixed") and (i == 0 or k != kinds[i - 1])]
    if runs != ["first", "none", "second"]:
        fail(f"the rows run {runs}, not the first meter, the gap, then the second")
    print("ok")


main()
