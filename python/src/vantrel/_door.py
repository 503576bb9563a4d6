"""A serial device of the user's choice, read through the host program's door.

The library always reads /dev/ttyS0. To read another device, it has to
stand at /dev/ttyS0 in a private mount namespace; a process with threads
(a Jupyter kernel has several) cannot enter one, and this one would lose
the machine's own /dev/ttyS0 for good. So the reading happens in a helper
process: `vantrel run --port DEVICE -- python -m vantrel._serve LIBRARY`
checks the device as the probe does, makes the door and starts the helper
behind it, which loads the library there and answers requests over a pipe
(vantrel._serve). This process never opens the device.
"""

from __future__ import annotations

import os
import logging
import shutil
import stat
import subprocess
import sys
import threading
import weakref
from pathlib import Path

log = logging.getLogger("vantrel")

PROGRAM_VARIABLE = "VANTREL_PROGRAM"
PROGRAM_NAME = "vantrel"

# The host program's exit codes for a device given with --port
# (lib/util/exit_codes.h), and what each means here.
PORT_FAULTS = {
    2: "no door",  # or, without a port, no line named
    3: "library not loadable",
    10: "no such device",
    11: "no permission",
    12: "not a serial line",
    126: "helper cannot be run",
    127: "helper not found",
}


# What the command line says, with exit code 2, to a reading that names no
# line outside a door (host/driver.cpp, require_line).
NO_LINE_SENTENCE = (
    "no meter line was named: type --port DEVICE for a meter on a serial adapter "
    "(such as --port /dev/ttyUSB0), or --real-port for this PC's own first serial port "
    "/dev/ttyS0 (vantrel simulate -- vantrel COMMAND tries the simulated meter)")
NO_LINE_IN_PYTHON = "; in Python: Meter(port=DEVICE), or Meter(real_port=True) for /dev/ttyS0"
NO_DOOR_CODE = 2

FIRST_SERIAL_PORT = "/dev/ttyS0"
PTY_VARIABLE = "VANTREL_PTY"
# Pseudo-terminal slaves have the majors 136 to 143 (the kernel's devices.txt).
PTY_SLAVE_MAJORS = range(136, 144)


def pty_in_place() -> bool:
    """A door's pseudo-terminal stands over /dev/ttyS0: the one it named in
    VANTREL_PTY, checked by device number, never opened."""
    pty = os.environ.get(PTY_VARIABLE)
    if not pty:
        return False
    try:
        serial, slave = os.stat(FIRST_SERIAL_PORT), os.stat(pty)
    except OSError:
        return False
    return (stat.S_ISCHR(serial.st_mode) and serial.st_rdev == slave.st_rdev
            and os.major(serial.st_rdev) in PTY_SLAVE_MAJORS)


class PortError(Exception):
    """The device given as `port` cannot be read: its message is the host
    program's (no such device, no permission with the advice on the
    `dialout` group, not a serial line, no door here); `code` is the host
    program's exit code for it and `reason` its short name."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code
        self.reason = PORT_FAULTS.get(code, f"exit status {code}")


def host_program() -> str:
    """The host program: $VANTREL_PROGRAM, else `vantrel` on the PATH."""
    chosen = os.environ.get(PROGRAM_VARIABLE)
    if chosen:
        return chosen
    found = shutil.which(PROGRAM_NAME)
    if found is None:
        raise PortError(f"no {PROGRAM_NAME} program on the PATH to make the door to a serial "
                        f"device (install the vantrel package, or name it in {PROGRAM_VARIABLE})",
                        127)
    return found


def _package_root() -> str:
    """The folder holding the package, for the helper's import path."""
    return str(Path(__file__).resolve().parent.parent)


def _message(stderr: bytes) -> str:
    text = stderr.decode("utf-8", errors="replace").strip()
    return text[len("vantrel: "):] if text.startswith("vantrel: ") else text


def _stop(process: subprocess.Popen[bytes]) -> None:
    if process.poll() is None:
        if process.stdin is not None:
            process.stdin.close()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for stream in (process.stdout, process.stderr):
        if stream is not None:
            stream.close()


class DoorReader:
    """The reading entry points of the library, answered by the helper behind
    the door to `port`. One request at a time: the caller holds the lock."""

    def __init__(self, port: str, library: str) -> None:
        self.port = port
        command = [host_program(), "run", "--port", port, "--", sys.executable, "-m",
                   "vantrel._serve", library]
        environment = dict(os.environ)
        path = environment.get("PYTHONPATH")
        environment["PYTHONPATH"] = _package_root() + (os.pathsep + path if path else "")
        try:
            self._process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             env=environment, start_new_session=True)
        except OSError as error:
            raise PortError(f"cannot run {command[0]}: {error.strerror}", 127) from None
        self._finalizer = weakref.finalize(self, _stop, self._process)
        self._errors = bytearray()
        self._ready = False
        reader = threading.Thread(target=self._collect_errors, daemon=True)
        reader.start()
        first = self._line()
        self._ready = first == "ready"
        if first != "ready":
            code = self._process.wait()
            reader.join()
            self.close()
            if first.startswith("error "):
                raise PortError(first[len("error "):], 3)
            raise PortError(_message(bytes(self._errors)) or
                            f"the door to {port} ended with status {code}", code)

    def _collect_errors(self) -> None:
        """Keeps what the door says, for a failure's message; once the
        reader is ready, each line it says (a device named by a link gone,
        or back) goes to the `vantrel` logger too."""
        stream = self._process.stderr
        assert stream is not None
        said = 0
        try:
            while chunk := os.read(stream.fileno(), 4096):
                self._errors += chunk
                while self._ready and (end := self._errors.find(b"\n", said)) >= 0:
                    log.warning("%s", _message(bytes(self._errors[said:end])))
                    said = end + 1
                if not self._ready:
                    said = len(self._errors)
        except (OSError, ValueError):
            pass  # closed by close()

    def _line(self) -> str:
        assert self._process.stdout is not None
        return self._process.stdout.readline().decode("ascii", errors="replace").strip()

    def _ask(self, request: str) -> str:
        stdin = self._process.stdin
        if stdin is None or self._process.poll() is not None:
            raise PortError(f"the reader behind the door to {self.port} has ended", 1)
        try:
            stdin.write(request.encode("ascii") + b"\n")
            stdin.flush()
        except BrokenPipeError:
            raise PortError(f"the reader behind the door to {self.port} has ended", 1) from None
        answer = self._line()
        if not answer.startswith("ok "):
            raise PortError(f"the reader behind the door to {self.port} answered "
                            f"{answer!r}: {_message(bytes(self._errors))}", 1)
        return answer[len("ok "):]

    def ead(self, channel: int) -> float:
        return float.fromhex(self._ask(f"ead {channel}"))

    def ea(self, channel: int) -> int:
        return int(self._ask(f"ea {channel}"))

    def close(self) -> None:
        """Ends the helper; the door goes with it."""
        self._finalizer()
