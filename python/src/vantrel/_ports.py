"""The serial devices present, and the host program's probe of one of them."""

from __future__ import annotations

import os
import subprocess
from dataclasses import dataclass
from typing import Union

from ._door import host_program

PathLike = Union[str, "os.PathLike[str]"]

# Serial lines the kernel lists under /sys/class/tty. Of the 8250 ports
# (ttyS*), the kernel makes a node for every possible one; only those with
# hardware behind them have a device other than the generic platform one.
SERIAL_PREFIXES = ("ttyS", "ttyUSB", "ttyACM", "ttyAMA", "ttyXRUSB", "rfcomm")
PLACEHOLDER_SUBSYSTEM = "platform"
BY_ID_FOLDER = "serial/by-id"

# The probe's verdicts by exit code (lib/util/exit_codes.h).
VERDICTS = {
    0: "usable",
    10: "no such device",
    11: "no permission",
    12: "not a serial line",
    13: "held by another program",
    14: "silent",
    15: "late",
    16: "unusable replies",
}


@dataclass(frozen=True)
class SerialPort:
    """A serial device: its node (/dev/ttyUSB0) and the stable names udev
    made for it under /dev/serial/by-id, if any."""

    device: str
    by_id: tuple[str, ...]


@dataclass(frozen=True)
class ProbeVerdict:
    """What `vantrel probe --port PORT` found: `code` its exit code,
    `verdict` the short name of the verdict ("usable", "silent", ...),
    `text` the probe's own sentence, `details` the lines after it (the
    unusable replies, channel by channel), `report` all it showed of the
    line (bytes, replies, fields) and `message` what it said on standard
    error (device faults, a program holding the device)."""

    port: str
    code: int
    verdict: str
    text: str
    details: tuple[str, ...]
    report: str
    message: str

    @property
    def usable(self) -> bool:
        """Every channel answered with a value the driver can use."""
        return self.code == 0


def _is_serial_line(sys_tty: str, name: str) -> bool:
    if not name.startswith(SERIAL_PREFIXES):
        return False
    subsystem = os.path.join(sys_tty, name, "device", "subsystem")
    if not os.path.exists(os.path.join(sys_tty, name, "device")):
        return False
    return os.path.basename(os.path.realpath(subsystem)) != PLACEHOLDER_SUBSYSTEM


def ports(*, dev: str = "/dev", sys_tty: str = "/sys/class/tty") -> list[SerialPort]:
    """The serial devices present, in order of name, each with its
    /dev/serial/by-id names. Nothing is opened. (`dev` and `sys_tty` name
    other folders to look in, for tests.)"""
    by_id: dict[str, list[str]] = {}
    folder = os.path.join(dev, BY_ID_FOLDER)
    try:
        links = sorted(os.listdir(folder))
    except OSError:
        links = []
    for link in links:
        path = os.path.join(folder, link)
        by_id.setdefault(os.path.basename(os.path.realpath(path)), []).append(path)
    try:
        names = sorted(os.listdir(sys_tty))
    except OSError:
        names = []
    return [SerialPort(os.path.join(dev, name), tuple(by_id.get(name, ())))
            for name in names if _is_serial_line(sys_tty, name)]


def _verdict_lines(report: str) -> tuple[str, tuple[str, ...]]:
    """The probe's verdict sentence and the lines after it."""
    lines = report.splitlines()
    for index, line in enumerate(lines):
        if line.startswith("verdict: "):
            sentence = line[len("verdict: "):]
            sentence = sentence.rsplit(" (exit ", 1)[0]
            return sentence, tuple(text.strip() for text in lines[index + 1:] if text.strip())
    return "", ()


def probe(port: PathLike, *, timeout: float = 30.0) -> ProbeVerdict:
    """Runs the host program's probe of `port` (it opens the device as the
    driver does, sends each channel's command and looks at every byte that
    comes back; about a second) and gives its verdict. Needs no library and
    no door. Raises PortError when there is no host program."""
    given = os.fspath(port)
    done = subprocess.run([host_program(), "probe", "--port", given], capture_output=True,
                          timeout=timeout, check=False)
    report = done.stdout.decode("utf-8", errors="replace")
    text, details = _verdict_lines(report)
    return ProbeVerdict(given, done.returncode,
                        VERDICTS.get(done.returncode, f"exit status {done.returncode}"), text,
                        details, report, done.stderr.decode("utf-8", errors="replace"))
