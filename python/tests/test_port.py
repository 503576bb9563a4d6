"""A serial device of the user's choice: Meter(port=...) reads a meter other
than the one at /dev/ttyS0, from a script and from a process that already
runs threads; a device that cannot serve is refused in the host program's
words; the probe's verdict; the serial devices present."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest

import vantrel

fixed_meter = pytest.mark.meter("fixed")
# The second meter answers otherwise than the session's (7.012, -123, 25),
# so that a reading shows which device it came from.
SECOND_METER = ("4.5", "150", "21")
SECOND_READINGS = (4.5, 150.0, 21.0)


def start_meter(folder: Path, values: tuple[str, str, str]) -> tuple[subprocess.Popen[bytes], str]:
    """A simulated meter of its own on a fresh pseudo-terminal (no door),
    and the path of its slave."""
    published = folder / "pty"
    simulator = subprocess.Popen(
        [str(Path(os.environ["BUILD_DIR"]) / "bin" / "vantrel-meter-sim"), "--mode", "fixed",
         "--fixed", ",".join(values), "--delay-ms", "0", "--pty-path", str(published)])
    while not (published.exists() and published.read_text().endswith("\n")):
        if simulator.poll() is not None:
            raise AssertionError("the simulator stopped before serving its line")
        time.sleep(0.02)
    return simulator, published.read_text().strip()


def stop_meter(simulator: subprocess.Popen[bytes]) -> None:
    if simulator.poll() is None:
        simulator.terminate()
    simulator.wait()


@pytest.fixture(scope="module")
def second_meter(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """A simulated meter of its own: the path of its slave."""
    simulator, slave = start_meter(tmp_path_factory.mktemp("second-meter"), SECOND_METER)
    try:
        yield slave
    finally:
        stop_meter(simulator)


READ_PORT = """
import sys
import vantrel
with vantrel.Meter(port=sys.argv[1]) as meter:
    print(meter.device, meter.ph(), meter.millivolts(), meter.celsius())
"""


@fixed_meter
def test_a_script_reads_the_port_it_names(second_meter: str) -> None:
    shown = subprocess.run([sys.executable, "-c", READ_PORT, second_meter], capture_output=True,
                           text=True, check=True)
    assert shown.stdout.split() == [second_meter, *(str(value) for value in SECOND_READINGS)]


@fixed_meter
def test_a_process_with_threads_reads_the_port_and_keeps_its_own_line(second_meter: str) -> None:
    release = threading.Event()
    waiting = threading.Thread(target=release.wait)
    waiting.start()
    try:
        assert threading.active_count() > 1
        with vantrel.Meter(port=second_meter) as meter:
            assert (meter.ph(), meter.millivolts(), meter.celsius()) == SECOND_READINGS
            assert meter.read_scaled(2) == 210
        # This process's own /dev/ttyS0 is still the session's meter.
        assert vantrel.Meter().ph() == 7.012
    finally:
        release.set()
        waiting.join()


GUIDE = Path(__file__).parent.parent.parent / "doc" / "scripter.md"
RECIPE_MARK = "<!-- notebook recipe -->\n```python\n"


def notebook_recipe(port: str) -> str:
    """The scripter's guide's notebook recipe, for the given port in place of the USB adapter's."""
    text = GUIDE.read_text()
    start = text.index(RECIPE_MARK) + len(RECIPE_MARK)
    return text[start:text.index("```", start)].replace('"/dev/ttyUSB0"', repr(port))


@fixed_meter
def test_the_guides_notebook_recipe_reads_probes_and_analyses(second_meter: str,
                                                               tmp_path: Path) -> None:
    recipe = tmp_path / "recipe.py"
    recipe.write_text(notebook_recipe(second_meter))
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir",
                              str(tmp_path / "cache"), str(recipe)], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout
    shown = subprocess.run([sys.executable, str(recipe)], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    assert shown[-2:] == ["usable", "4 () None"]


def _regular_file(tmp: Path) -> str:
    path = tmp / "ttyUSB0"
    path.write_text("")
    return str(path)


# Each case: the device, the host program's exit code, and its words.
REFUSED: list[tuple[str, Callable[[Path], str], int, str]] = [
    ("missing", lambda tmp: "/nowhere/ttyUSB9", 10, "no such device: /nowhere/ttyUSB9"),
    ("not a terminal", lambda tmp: "/dev/null", 12,
     "/dev/null is not a serial line: it is a character device, but not a terminal."),
    ("regular file", _regular_file, 12, "is not a serial line: it is a regular file."),
]


@pytest.mark.parametrize("make, code, words", [case[1:] for case in REFUSED],
                         ids=[case[0] for case in REFUSED])
def test_a_device_that_cannot_serve_is_refused_in_the_probes_words(
        tmp_path: Path, make: Callable[[Path], str], code: int, words: str) -> None:
    with pytest.raises(vantrel.PortError) as refused:
        vantrel.Meter(port=make(tmp_path))
    assert refused.value.code == code
    assert words in str(refused.value)


@fixed_meter
def test_the_probe_finds_a_sound_meter_usable(second_meter: str) -> None:
    verdict = vantrel.probe(second_meter)
    assert (verdict.port, verdict.code, verdict.verdict, verdict.usable) == (
        second_meter, 0, "usable", True)
    assert verdict.text == "the meter answers every channel with a usable value"
    assert 'field 5-9 "4.500" -> 4.5' in verdict.report


@pytest.mark.meter("silent")
def test_the_probe_finds_a_silent_meter_silent() -> None:
    verdict = vantrel.probe(os.environ["VANTREL_PTY"])
    assert (verdict.code, verdict.verdict, verdict.usable) == (14, "silent", False)
    assert verdict.text.startswith("silent: nothing came back")


def test_the_probe_of_a_missing_device() -> None:
    verdict = vantrel.probe("/nowhere/ttyUSB9")
    assert (verdict.code, verdict.verdict, verdict.text) == (10, "no such device", "no such device")
    assert "no such device: /nowhere/ttyUSB9" in verdict.message


def _tty(sys_tty: Path, name: str, subsystem: str | None) -> None:
    """A line as /sys/class/tty shows it, its device in the given subsystem."""
    (sys_tty / name).mkdir(parents=True)
    if subsystem is not None:
        bus = sys_tty.parent / "bus" / subsystem
        bus.mkdir(parents=True, exist_ok=True)
        (sys_tty / name / "device").mkdir()
        (sys_tty / name / "device" / "subsystem").symlink_to(bus)


def test_ports_lists_the_serial_lines_with_their_stable_names(tmp_path: Path) -> None:
    sys_tty, dev = tmp_path / "sys" / "class" / "tty", tmp_path / "dev"
    for name, subsystem in [("ttyUSB0", "usb-serial"), ("ttyACM0", "usb"), ("ttyS0", "pnp"),
                            ("ttyS1", "platform"), ("tty1", None), ("console", None),
                            ("ttyUSB1", "usb-serial")]:
        _tty(sys_tty, name, subsystem)
    by_id = dev / "serial" / "by-id"
    by_id.mkdir(parents=True)
    (by_id / "usb-FTDI_FT232R_A1-if00-port0").symlink_to("../../ttyUSB1")
    (by_id / "usb-Arduino_Uno_55-if00").symlink_to("../../ttyACM0")
    assert vantrel.ports(dev=str(dev), sys_tty=str(sys_tty)) == [
        vantrel.SerialPort(str(dev / "ttyACM0"), (str(by_id / "usb-Arduino_Uno_55-if00"),)),
        vantrel.SerialPort(str(dev / "ttyS0"), ()),
        vantrel.SerialPort(str(dev / "ttyUSB0"), ()),
        vantrel.SerialPort(str(dev / "ttyUSB1"), (str(by_id / "usb-FTDI_FT232R_A1-if00-port0"),)),
    ]


# --- no port, no door: refused as the command line refuses ----------------


class NoLibrary:
    """Stands for the library in a Meter that must not get that far."""

    def __init__(self, *_: object) -> None:
        raise AssertionError("the library was loaded without a line named")


class SilentLibrary:
    """Stands for the library in a Meter that may be made: it reads nothing."""

    def __init__(self, *_: object) -> None:
        self.path = "stand-in"


@pytest.mark.parametrize("fake_line, pty, real_port, refused", [
    (False, False, False, True),
    (False, False, True, False),
    (True, False, False, False),
    (False, True, False, False),
])
def test_without_a_port_only_a_door_or_real_port_reads(
        monkeypatch: pytest.MonkeyPatch, fake_line: bool, pty: bool, real_port: bool,
        refused: bool) -> None:
    # The door check is faked, and the library stood in for: nothing here
    # can reach /dev/ttyS0, whichever way the check goes.
    monkeypatch.setattr(vantrel._meter, "fake_line_in_place", lambda: fake_line)
    monkeypatch.setattr(vantrel._meter, "pty_in_place", lambda: pty)
    monkeypatch.setattr(vantrel._meter, "Library", NoLibrary if refused else SilentLibrary)
    if refused:
        with pytest.raises(vantrel.PortError) as refusal:
            vantrel.Meter(real_port=real_port)
        assert refusal.value.code == 2
        assert str(refusal.value).startswith(vantrel._door.NO_LINE_SENTENCE)
        assert "real_port=True" in str(refusal.value)
    else:
        assert vantrel.Meter(real_port=real_port).library == "stand-in"


def test_a_port_and_real_port_together_are_refused(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(vantrel._meter, "Library", NoLibrary)
    with pytest.raises(ValueError, match="port and real_port"):
        vantrel.Meter(port="/dev/ttyUSB0", real_port=True)


def test_the_refusal_is_the_command_lines() -> None:
    # Only behind this session's own pseudo-terminal door, so that even a
    # host program that failed to refuse would meet the simulated meter.
    if not vantrel._door.pty_in_place():
        pytest.skip("needs the session's pseudo-terminal over /dev/ttyS0")
    environment = {k: v for k, v in os.environ.items() if k not in ("VANTREL_PTY", "LD_PRELOAD")}
    done = subprocess.run([os.environ["VANTREL_PROGRAM"], "read", "-c", "0"], capture_output=True,
                          text=True, env=environment, check=False)
    assert done.returncode == 2
    assert done.stderr == f"vantrel: {vantrel._door.NO_LINE_SENTENCE}\n"


@pytest.fixture
def two_ptys() -> Iterator[tuple[str, str]]:
    """The slave paths of two fresh pseudo-terminals of this test."""
    opened = [os.openpty(), os.openpty()]
    try:
        yield os.ttyname(opened[0][1]), os.ttyname(opened[1][1])
    finally:
        for pair in opened:
            for fd in pair:
                os.close(fd)


@pytest.mark.parametrize("serial, named, in_place", [
    ("first", "first", True),
    ("first", "second", False),   # another pseudo-terminal than the one the door named
    ("first", None, False),       # no door named one
    ("/dev/null", "/dev/null", False),  # the same device, but not a pseudo-terminal
    ("/no/such/node", "first", False),
])
def test_a_door_is_its_own_pseudo_terminal_by_device_number(
        monkeypatch: pytest.MonkeyPatch, two_ptys: tuple[str, str], serial: str,
        named: str | None, in_place: bool) -> None:
    paths = {"first": two_ptys[0], "second": two_ptys[1]}
    monkeypatch.setattr(vantrel._door, "FIRST_SERIAL_PORT", paths.get(serial, serial))
    if named is None:
        monkeypatch.delenv("VANTREL_PTY", raising=False)
    else:
        monkeypatch.setenv("VANTREL_PTY", paths.get(named, named))
    assert vantrel._door.pty_in_place() is in_place


# --- a port named by a link: the adapter unplugged and plugged in again ----

THIRD_METER = ("9.25", "-80", "19")
# How long a step may take before the test gives up (not a measure).
PATIENCE_S = 60


def _point(link: Path, target: str) -> None:
    """The link's name taken by target at once, as udev renames."""
    fresh = link.with_name(link.name + ".new")
    fresh.symlink_to(target)
    fresh.rename(link)


def _until_ph(meter: vantrel.Meter, wanted: float | None) -> None:
    deadline = time.monotonic() + PATIENCE_S
    while (ph := meter.ph()) != wanted:
        assert time.monotonic() < deadline, f"the pH stayed {ph}, not {wanted}"


@fixed_meter
def test_a_port_named_by_a_link_follows_it_as_the_adapter_comes_back(
        tmp_path: Path, caplog: pytest.LogCaptureFixture) -> None:
    link = tmp_path / "usb-QDX_Meter_0001-if00-port0"
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    first, first_slave = start_meter(tmp_path / "a", SECOND_METER)
    second = None
    try:
        _point(link, first_slave)
        with caplog.at_level("WARNING", logger="vantrel"), vantrel.Meter(port=str(link)) as meter:
            assert meter.ph() == SECOND_READINGS[0]
            # Unplugged: the node and its name go together, as udev removes them.
            stop_meter(first)
            link.unlink()
            _until_ph(meter, None)
            second, second_slave = start_meter(tmp_path / "b", THIRD_METER)
            _point(link, second_slave)
            _until_ph(meter, float(THIRD_METER[0]))
            assert meter.millivolts() == float(THIRD_METER[1])
            deadline = time.monotonic() + PATIENCE_S
            while not any("is back" in record.getMessage() for record in caplog.records):
                assert time.monotonic() < deadline, "the door never said the device was back"
                time.sleep(0.05)
    finally:
        stop_meter(first)
        if second is not None:
            stop_meter(second)
    said = [record.getMessage() for record in caplog.records]
    gone = [line for line in said if "is gone: readings have no value until it is back" in line]
    back = [line for line in said if line.endswith("is back: readings resume")]
    assert len(gone) == 1 and str(link) in gone[0], said
    assert len(back) == 1 and second_slave in back[0], said
