"""Shared fixtures, and the door: no test runs unless /dev/ttyS0 is the
simulated meter's pseudo-terminal (run-tests.sh runs each session through
scripts/with-meter.sh) or, in the session of the fake line, the fake line
is what the library's open binds to, since on the machines this is tested
on the real port is the console. Lock files go to the session's own
folder (VANTREL_LOCK_DIR), never to /run/lock.

Each session serves one simulated meter, in the mode VANTREL_METER_MODE
names; a test that reads is marked with the mode it needs, and runs only in
that session. Tests that read nothing run in the session of the fixed meter.
"""

from __future__ import annotations

import os
import stat
import pytest

import vantrel
from vantrel._lock import fake_line_in_place

# Unix98 pseudo-terminal slaves have majors 136 to 143.
PTY_SLAVE_MAJORS = range(136, 144)
SERIAL_PATH = "/dev/ttyS0"
MODE_VARIABLE = "VANTREL_METER_MODE"
QUIET_TESTS_MODE = "fixed"
FAKE_LINE_MODE = "fakeline"


def _pty_in_place() -> bool:
    """/dev/ttyS0 is the very pseudo-terminal slave named by VANTREL_PTY."""
    slave = os.environ.get("VANTREL_PTY")
    if slave is None:
        return False
    try:
        serial = os.stat(SERIAL_PATH)
        served = os.stat(slave)
    except OSError:
        return False
    return (stat.S_ISCHR(serial.st_mode) and serial.st_rdev == served.st_rdev
            and os.major(serial.st_rdev) in PTY_SLAVE_MAJORS)


def pytest_sessionstart(session: pytest.Session) -> None:
    fake_line_session = os.environ.get(MODE_VARIABLE) == FAKE_LINE_MODE
    if not (fake_line_in_place() if fake_line_session else _pty_in_place()):
        pytest.exit("refusing to run: no private pseudo-terminal over /dev/ttyS0 and no fake "
                    "line, and the real port is this machine's console; run through "
                    "python/run-tests.sh", returncode=2)
    for variable in ("VANTREL_LIBRARY", "VANTREL_OTHER_LIBRARY", MODE_VARIABLE, "VANTREL_LOCK_DIR",
                     "VANTREL_PROGRAM", "VANTREL_LOCK_HOLDER"):
        if not os.environ.get(variable):
            pytest.exit(f"{variable} is not set; run through python/run-tests.sh", returncode=2)


def _mode_of(item: pytest.Item) -> str:
    marker = item.get_closest_marker("meter")
    return str(marker.args[0]) if marker is not None else QUIET_TESTS_MODE


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    mode = os.environ.get(MODE_VARIABLE, "")
    selected = [item for item in items if _mode_of(item) == mode]
    deselected = [item for item in items if _mode_of(item) != mode]
    if deselected:
        config.hook.pytest_deselected(items=deselected)
        items[:] = selected


@pytest.fixture(scope="session")
def meter() -> vantrel.Meter:
    """The library of this Python's processor, found through VANTREL_LIBRARY."""
    return vantrel.Meter()


@pytest.fixture
def own_meter() -> vantrel.Meter:
    """A Meter of its own, for a test that replaces parts of it."""
    return vantrel.Meter()


@pytest.fixture(scope="session")
def other_library() -> str:
    """A real library of the other processor's build, which this Python cannot call."""
    return os.environ["VANTREL_OTHER_LIBRARY"]
