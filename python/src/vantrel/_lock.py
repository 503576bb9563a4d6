"""One transaction on the meter's line at a time.

In this process: every reading of every Meter, in every thread, goes through
one lock. Across programs: the lock file of the meter's device, in the form
Debian's serial tools use, the same file the project's own tools take
(lib/util/meter_lock.cpp): /run/lock/LCK..NAME, NAME the device's path
below /dev with any further "/" as "_", holding the holder's process id
right-aligned in ten characters and a newline. The file is written whole
under a temporary name, then linked to its name, so that it appears complete
or not at all; the holder keeps an flock on it, and a lock whose process is
gone is taken over.
"""

from __future__ import annotations

import ctypes
import errno
import fcntl
import logging
import os
import stat
import tempfile
import threading
import time

LOCK_FOLDER_VARIABLE = "VANTREL_LOCK_DIR"
DEFAULT_LOCK_FOLDER = "/run/lock"
# Set by every door to the device it stands over /dev/ttyS0.
LINE_DEVICE_VARIABLE = "VANTREL_DEVICE"
FIRST_SERIAL_PORT = "/dev/ttyS0"
DEVICE_FOLDER = "/dev/"
PID_WIDTH = 10
# How often a waiting reading looks again, in seconds.
POLL_SECONDS = 0.02
# How long a reading waits for another program's, by default.
DEFAULT_TIMEOUT = 10.0

# Every reading of this process, whatever the Meter and the thread.
PROCESS_LOCK = threading.Lock()

log = logging.getLogger("vantrel")


class MeterBusyError(Exception):
    """Another program held the meter's line past the time a reading waits.

    `device` is the meter's device, `pid` the holder's process id (0 when
    unknown) and `program` its name."""

    def __init__(self, device: str, pid: int, program: str, timeout: float) -> None:
        who = f"{program} (process {pid})" if pid > 0 else "another program"
        super().__init__(f"the meter on {device} is held by {who} past the {timeout:g} s a "
                         "reading waits for its turn; try again once it is done")
        self.device = device
        self.pid = pid
        self.program = program


class LockError(OSError):
    """The lock file could not be made (a folder without write permission)."""


def lock_folder() -> str:
    return os.environ.get(LOCK_FOLDER_VARIABLE) or DEFAULT_LOCK_FOLDER


def lock_path(device: str) -> str:
    """The lock file of a device: LCK.. and its path below /dev."""
    name = device[len(DEVICE_FOLDER):] if device.startswith(DEVICE_FOLDER) else device
    return os.path.join(lock_folder(), "LCK.." + name.lstrip("/").replace("/", "_"))


def line_device() -> str:
    """The device the library reads: the one a door stood over /dev/ttyS0 and
    named in VANTREL_DEVICE (compared by device number, never opened), else
    /dev/ttyS0 itself."""
    device = os.environ.get(LINE_DEVICE_VARIABLE)
    if device:
        try:
            port, named = os.stat(FIRST_SERIAL_PORT), os.stat(device)
        except OSError:
            return FIRST_SERIAL_PORT
        if (stat.S_ISCHR(port.st_mode) and stat.S_ISCHR(named.st_mode)
                and port.st_rdev == named.st_rdev):
            return device
    return FIRST_SERIAL_PORT


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _object_of(process: ctypes.CDLL, name: str) -> bytes | None:
    """The file of the loaded object whose symbol `name` this process binds to."""
    try:
        address = ctypes.cast(getattr(process, name), ctypes.c_void_p)
    except AttributeError:
        return None
    info = _DlInfo()
    if process.dladdr(address, ctypes.byref(info)) == 0 or info.dli_fname is None:
        return None
    return bytes(info.dli_fname)


def fake_line_in_place() -> bool:
    """The library's open binds to the tests' fake line (LD_PRELOAD): its
    readings reach no device, and take no lock, as in the tools."""
    process = ctypes.CDLL(None)
    fake_line = _object_of(process, "fakeline_active")
    return fake_line is not None and fake_line == _object_of(process, "open")


def program_of(pid: int) -> str:
    """The name of a process, from /proc/PID/comm."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as comm:
            name = comm.readline().rstrip("\n")
    except OSError:
        name = ""
    return name or f"process {pid}"


def _pid_in(fd: int) -> int:
    text = os.pread(fd, 32, 0).decode("ascii", errors="replace").strip()
    try:
        pid = int(text.split()[0]) if text else 0
    except ValueError:
        return 0
    return pid if 0 < pid <= 2**31 - 1 else 0


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _same_file(fd: int, path: str) -> bool:
    try:
        opened, named = os.fstat(fd), os.stat(path)
    except OSError:
        return False
    return (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino)


class LineLock:
    """The lock file of one device, taken with acquire() and given back with
    release(), or used as a context manager. The first time it has to wait,
    it says so on the "vantrel" logger."""

    def __init__(self, device: str, timeout: float = DEFAULT_TIMEOUT) -> None:
        self.device = device
        self.timeout = timeout
        self._fd: int | None = None
        self._path = ""
        self._told = False

    @property
    def held(self) -> bool:
        return self._fd is not None

    def _create(self, path: str) -> bool:
        """Made whole and flocked under a temporary name, then linked: True
        when taken, False when a lock file is there."""
        folder, name = os.path.split(path)
        try:
            fd, temporary = tempfile.mkstemp(prefix=name + ".", dir=folder)
        except OSError as error:
            raise LockError(error.errno, f"cannot make a lock file in {folder}: "
                            f"{error.strerror}") from None
        try:
            os.fchmod(fd, 0o644)
            os.write(fd, f"{os.getpid():>{PID_WIDTH}}\n".encode("ascii"))
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            os.link(temporary, path)
        except FileExistsError:
            os.close(fd)
            return False
        except OSError as error:
            os.close(fd)
            raise LockError(error.errno, f"cannot make the lock file {path}: "
                            f"{error.strerror}") from None
        finally:
            os.unlink(temporary)
        self._fd, self._path = fd, path
        return True

    def _inspect(self, path: str) -> int | None:
        """The holder of the lock file there (0 when unknown), or None when it
        was stale (and is removed) or gone."""
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except FileNotFoundError:
            return None
        try:
            holder = _pid_in(fd)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as error:
                if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                    return holder
                raise
            if holder > 0 and _alive(holder):
                return holder  # a program that takes no flock
            if _same_file(fd, path):
                os.unlink(path)
            return None
        finally:
            os.close(fd)

    def acquire(self) -> None:
        """Takes the lock, waiting up to `timeout` seconds for another program
        to give it back; raises MeterBusyError then, or LockError when no
        lock file can be made."""
        path = lock_path(self.device)
        deadline = time.monotonic() + self.timeout
        while not self._create(path):
            holder = self._inspect(path)
            if holder is None:
                continue
            if not self._told:
                log.warning("the meter on %s is held by %s (process %d); waiting up to %g s",
                            self.device, program_of(holder), holder, self.timeout)
                self._told = True
            if time.monotonic() >= deadline:
                raise MeterBusyError(self.device, holder, program_of(holder), self.timeout)
            time.sleep(POLL_SECONDS)

    def release(self) -> None:
        """Removes the lock file, while it is still ours, and closes it."""
        if self._fd is None:
            return
        if _same_file(self._fd, self._path):
            os.unlink(self._path)
        os.close(self._fd)
        self._fd, self._path = None, ""

    def __enter__(self) -> LineLock:
        self.acquire()
        return self

    def __exit__(self, *exception: object) -> None:
        self.release()
