"""The lock on the meter's line across programs: the lock file's name and
form, what a lock left behind makes of a reading, the package and the
project's tools keeping each other out, a holder named when it keeps the
meter too long, and two programs reading one meter by turns."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest

import vantrel
from vantrel._lock import LineLock, lock_path, program_of

HOLDER = os.environ.get("VANTREL_LOCK_HOLDER", "meter_lock_hold")
DEVICE = "/dev/ttyUSB7"  # only named, never opened
fixed_meter = pytest.mark.meter("fixed")


@pytest.fixture
def lock_dir(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    monkeypatch.setenv("VANTREL_LOCK_DIR", str(tmp_path))
    return tmp_path


def uucp_form(pid: int) -> str:
    return f"{pid:>10}\n"


NAMES = [
    ("/dev/ttyUSB0", "LCK..ttyUSB0"),
    ("/dev/ttyS0", "LCK..ttyS0"),
    ("/dev/pts/3", "LCK..pts_3"),
    ("/dev/serial/by-id/usb-FTDI_X-if00-port0", "LCK..serial_by-id_usb-FTDI_X-if00-port0"),
]


@pytest.mark.parametrize("device, name", NAMES)
def test_the_lock_file_is_named_after_the_device_below_dev(lock_dir: Path, device: str,
                                                           name: str) -> None:
    assert lock_path(device) == str(lock_dir / name)


def test_a_held_lock_holds_the_pid_in_ten_characters_and_goes_on_release(lock_dir: Path) -> None:
    path = lock_dir / "LCK..ttyUSB7"
    with LineLock(DEVICE, timeout=0):
        assert path.read_text() == uucp_form(os.getpid())
        assert path.stat().st_mode & 0o777 == 0o644
    assert list(lock_dir.iterdir()) == []


def _dead_pid() -> int:
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


# What a lock file left by someone else makes of a reading: taken over when
# no live process holds it.
# The last field is how long ago the file was written, in seconds.
LEFT: list[tuple[str, Callable[[], str], bool, int]] = [
    ("dead process", lambda: uucp_form(_dead_pid()), True, 0),
    ("dead process, bare digits", lambda: f"{_dead_pid()}\n", True, 0),
    ("no process id", lambda: "garbage\n", True, 0),
    ("empty", lambda: "", True, 0),
    ("live process without flock", lambda: uucp_form(os.getppid()), False, 0),
    ("live process started after the file was written", lambda: uucp_form(os.getppid()), True,
     100_000_000),
]


@pytest.mark.parametrize("make, taken, age", [case[1:] for case in LEFT], ids=[c[0] for c in LEFT])
def test_a_stale_lock_is_taken_over_and_a_live_holder_waited_for(
        lock_dir: Path, make: Callable[[], str], taken: bool, age: int) -> None:
    path = lock_dir / "LCK..ttyUSB7"
    left = make()
    path.write_text(left)
    written = time.time() - age
    os.utime(path, (written, written))
    lock = LineLock(DEVICE, timeout=0)
    if taken:
        with lock:
            assert path.read_text() == uucp_form(os.getpid())
    else:
        with pytest.raises(vantrel.MeterBusyError) as busy:
            lock.acquire()
        assert busy.value.pid == os.getppid()
        assert path.read_text() == left


@pytest.fixture
def held_by_the_tools(lock_dir: Path) -> Iterator[subprocess.Popen[str]]:
    """The project's C++ lock holds DEVICE until the test ends."""
    holder = subprocess.Popen([HOLDER, DEVICE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    assert holder.stdout is not None and holder.stdout.readline() == "held\n"
    yield holder
    assert holder.stdin is not None
    holder.stdin.close()
    assert holder.wait() == 0


def busy_message(device: str, program: str, pid: int, timeout: str) -> str:
    return (f"the meter on {device} is held by {program} (process {pid}) past the {timeout} s "
            "a reading waits for its turn; try again once it is done")


def test_the_tools_lock_keeps_the_package_out_and_is_named(
        held_by_the_tools: subprocess.Popen[str]) -> None:
    with pytest.raises(vantrel.MeterBusyError) as busy:
        LineLock(DEVICE, timeout=0.1).acquire()
    assert str(busy.value) == busy_message(DEVICE, "meter_lock_hold", held_by_the_tools.pid, "0.1")
    assert (busy.value.pid, busy.value.program) == (held_by_the_tools.pid, "meter_lock_hold")


def test_the_package_lock_keeps_the_tools_out_and_is_named(lock_dir: Path) -> None:
    with LineLock(DEVICE, timeout=0):
        refused = subprocess.run([HOLDER, DEVICE, "100"], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True)
    assert refused.returncode == 20
    assert refused.stderr == "meter_lock_hold: " + busy_message(
        DEVICE, program_of(os.getpid()), os.getpid(), "0.1") + "\n"
    taken = subprocess.run([HOLDER, DEVICE, "0"], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True)
    assert (taken.returncode, taken.stdout) == (0, "held\n")


@fixed_meter
def test_a_reading_waits_its_timeout_then_names_the_holder(
        lock_dir: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    holder = subprocess.Popen([HOLDER, os.environ["VANTREL_PTY"]], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "held\n"
        meter = vantrel.Meter(lock_timeout=0.3)
        assert meter.device == os.environ["VANTREL_PTY"]
        expected = busy_message(meter.device, "meter_lock_hold", holder.pid, "0.3")
        with pytest.raises(vantrel.MeterBusyError, match=re.escape(expected)):
            meter.ph()
    finally:
        assert holder.stdin is not None
        holder.stdin.close()
        holder.wait()
    assert vantrel.Meter(lock_timeout=0.3).ph() == 7.012


READER = """
import logging, sys
import vantrel
logging.basicConfig(stream=sys.stderr, format="%(message)s")
meter = vantrel.Meter()
for _ in range(2):
    sample = meter.sample()
    print(sample.ph, sample.millivolts, sample.celsius, flush=True)
"""


@fixed_meter
def test_two_programs_reading_one_meter_take_turns_and_read_right() -> None:
    device = os.environ["VANTREL_PTY"]
    with LineLock(device, timeout=0):
        readers = [subprocess.Popen([sys.executable, "-c", READER], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True) for _ in range(2)]
        for reader in readers:
            assert reader.stderr is not None
            assert reader.stderr.readline() == (
                f"the meter on {device} is held by {program_of(os.getpid())} (process "
                f"{os.getpid()}); waiting up to 10 s\n")
    for reader in readers:
        shown, errors = reader.communicate(timeout=60)
        assert reader.returncode == 0, errors
        assert shown.splitlines() == ["7.012 -123.0 25.0"] * 2


def test_a_lock_folder_that_cannot_be_used_raises_lock_error(lock_dir: Path,
                                                             monkeypatch: pytest.MonkeyPatch) -> None:
    missing = lock_dir / "missing"
    monkeypatch.setenv("VANTREL_LOCK_DIR", str(missing))
    with pytest.raises(vantrel.LockError) as refused:
        LineLock(DEVICE, timeout=1).acquire()
    assert str(refused.value) == (
        f"[Errno 2] the lock folder {missing} cannot be used: No such file or directory (a reading "
        "writes its lock file there; VANTREL_LOCK_DIR names another folder)")


def test_a_stale_lock_that_cannot_be_removed_is_held_and_the_wait_sleeps(
        lock_dir: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    path = lock_dir / "LCK..ttyUSB7"
    gone = _dead_pid()
    path.write_text(uucp_form(gone))
    unlink = os.unlink

    def refused_for_the_lock(target: str | os.PathLike[str], **given: object) -> None:
        if os.fspath(target) == str(path):  # another user's file in a sticky folder
            raise PermissionError(1, "Operation not permitted", os.fspath(target))
        unlink(target)

    monkeypatch.setattr(os, "unlink", refused_for_the_lock)
    started = time.process_time()
    with pytest.raises(vantrel.MeterBusyError) as busy:
        LineLock(DEVICE, timeout=1).acquire()
    used = time.process_time() - started
    assert str(busy.value) == (
        f"the meter on {DEVICE} is held past the 1 s by the lock file {path} of process {gone}, "
        "which has ended, that this user cannot remove; its owner or root can remove it")
    assert busy.value.kept == str(path)
    # A wait that spun would use about as much processor time as it lasts.
    assert used < 0.5
    assert path.read_text() == uucp_form(gone)
    assert [entry.name for entry in lock_dir.iterdir()] == [path.name]


def test_a_dead_ticket_orders_nobody(lock_dir: Path) -> None:
    ticket = lock_dir / f"LCK..ttyUSB7.turn.{1:020d}.{_dead_pid()}"
    ticket.write_text(uucp_form(_dead_pid()))
    with LineLock(DEVICE, timeout=0):
        assert not ticket.exists()
    assert list(lock_dir.iterdir()) == []


def test_a_ticket_of_the_tools_goes_first(lock_dir: Path) -> None:
    """The C++ holder waits with a ticket while the package holds the lock;
    the package's next acquire must go behind it."""
    first = LineLock(DEVICE, timeout=0)
    first.acquire()
    waiter = subprocess.Popen([HOLDER, DEVICE, "5000"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        while not any(".turn." in entry.name for entry in lock_dir.iterdir()):
            assert waiter.poll() is None
            time.sleep(0.01)
        first.release()
        with pytest.raises(vantrel.MeterBusyError) as busy:
            LineLock(DEVICE, timeout=0.5).acquire()
        assert busy.value.pid == waiter.pid
        assert waiter.stdout is not None and waiter.stdout.readline() == "held\n"
    finally:
        assert waiter.stdin is not None
        waiter.stdin.close()
        assert waiter.wait() == 0


BACK_TO_BACK = """
import sys
import vantrel
meter = vantrel.Meter(lock_timeout=2)
for _ in range(int(sys.argv[1])):
    sample = meter.sample()
    print(sample.ph, sample.millivolts, sample.celsius, flush=True)
"""


@fixed_meter
def test_two_python_readers_beside_a_log_all_get_every_sample(tmp_path: Path) -> None:
    """Each reads back to back with a timeout far shorter than the others'
    runs: only turns by order let every one finish."""
    log = subprocess.Popen([os.environ["VANTREL_PROGRAM"], "--lock-timeout", "2", "log", "-n", "4",
                            "-i", "0", "-o", str(tmp_path / "log.csv")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    readers = [subprocess.Popen([sys.executable, "-c", BACK_TO_BACK, "4"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True) for _ in range(2)]
    for reader in readers:
        shown, errors = reader.communicate(timeout=120)
        assert reader.returncode == 0, errors
        assert shown.splitlines() == ["7.012 -123.0 25.0"] * 4
    _, errors = log.communicate(timeout=120)
    assert log.returncode == 0, errors
    rows = (tmp_path / "log.csv").read_text().splitlines()[1:]
    assert [row.split(",")[3] for row in rows] == ["7.012"] * 4
