"""One transaction on the meter's line at a time.

In this process: every reading of every Meter, in every thread, goes through
one lock. Across programs: the lock file of the meter's device, in the form
Debian's serial tools use, the same file the project's own tools take
(lib/util/meter_lock.cpp): /run/lock/LCK..NAME, NAME the device's path
below /dev with any further "/" as "_", holding the holder's process id
right-aligned in ten characters and a newline. The file is written whole
under a temporary name, then linked to its name, so that it appears complete
or not at all; the holder keeps an flock on it, and a lock whose process is
gone (or started after the file was written) is taken over, while one this
user cannot remove counts as held. Programs take turns by tickets beside the
lock, LCK..NAME.turn.T.PID, made the same way: a program takes the lock only
while no older ticket lives.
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
TICKET_INFIX = ".turn."
# A ticket's clock: nanoseconds in twenty digits, so that names sort by age.
TICKET_CLOCK_WIDTH = 20
# How long a waiting reading sleeps before it looks again, in seconds.
POLL_SECONDS = 0.01
# Looks again at once after a stale lock was removed or a lock went
# meanwhile, at most this often in a row; then it sleeps like any wait.
QUICK_RETRIES = 3
# A process that started this long after its lock file was written cannot
# have written it (the boot time that places a start is known to the second).
START_MARGIN_SECONDS = 2
# How long a reading waits for another program's, by default.
DEFAULT_TIMEOUT = 10.0

# Every reading of this process, whatever the Meter and the thread.
PROCESS_LOCK = threading.Lock()

log = logging.getLogger("vantrel")


class MeterBusyError(Exception):
    """Another program held the meter's line past the time a reading waits.

    `device` is the meter's device, `pid` the holder's process id (0 when
    unknown) and `program` its name. `kept` is the path of a stale lock file
    that this user cannot remove, which counts as held (None otherwise)."""

    def __init__(self, device: str, pid: int, program: str, timeout: float,
                 kept: str | None = None) -> None:
        if kept is not None:
            whose = f"process {pid}, which has ended," if pid > 0 else "no process,"
            text = (f"the meter on {device} is held past the {timeout:g} s by the lock file {kept} "
                    f"of {whose} that this user cannot remove; its owner or root can remove it")
        else:
            who = f"{program} (process {pid})" if pid > 0 else "another program"
            text = (f"the meter on {device} is held by {who} past the {timeout:g} s a "
                    "reading waits for its turn; try again once it is done")
        super().__init__(text)
        self.device = device
        self.pid = pid
        self.program = program
        self.kept = kept


class LockError(OSError):
    """The lock folder cannot be used: missing, or not writable here."""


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
    try:
        text = os.pread(fd, 32, 0).decode("ascii", errors="replace").strip()
    except OSError:
        return 0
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


def _started_at(pid: int) -> int:
    """When a process started, in seconds of the wall clock; 0 when unknown."""
    try:
        with open("/proc/stat", encoding="ascii", errors="replace") as system:
            boot = next((int(line.split()[1]) for line in system if line.startswith("btime ")), 0)
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as process:
            fields = process.read().rsplit(")", 1)[1].split()
        # After the name in parentheses, the state is the third field and the
        # start time, in clock ticks, the 22nd.
        ticks = int(fields[22 - 3])
    except (OSError, ValueError, IndexError):
        return 0
    return boot + ticks // os.sysconf("SC_CLK_TCK") if boot > 0 else 0


def _holds_unflocked(pid: int, fd: int) -> bool:
    """A live process named in a lock file nobody flocks holds it (a serial
    tool that takes no flock), unless it started after the file was written
    (its id was given again)."""
    if pid <= 0 or not _alive(pid):
        return False
    start = _started_at(pid)
    return start == 0 or start <= int(os.fstat(fd).st_mtime) + START_MARGIN_SECONDS


def _same_file(fd: int, path: str) -> bool:
    try:
        opened, named = os.fstat(fd), os.stat(path)
    except OSError:
        return False
    return (opened.st_dev, opened.st_ino) == (named.st_dev, named.st_ino)


def _give_back(fd: int | None, path: str) -> None:
    """Removes a file this program made, while the name still leads to it,
    and closes it."""
    if fd is None:
        return
    if _same_file(fd, path):
        os.unlink(path)
    os.close(fd)


def _make_whole(path: str) -> int | None:
    """A file holding our process id, made and flocked under a temporary
    name, then linked to its name: its descriptor, or None when a file of
    that name is there; OSError when it cannot be made."""
    folder, name = os.path.split(path)
    fd, temporary = tempfile.mkstemp(prefix=name + ".", dir=folder)
    try:
        os.fchmod(fd, 0o644)
        os.write(fd, f"{os.getpid():>{PID_WIDTH}}\n".encode("ascii"))
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.link(temporary, path)
    except FileExistsError:
        os.close(fd)
        return None
    except OSError:
        os.close(fd)
        raise
    finally:
        os.unlink(temporary)
    return fd


def _open_to_look(path: str) -> int:
    """A lock file or ticket opened to look at, without following a link or
    waiting on a FIFO; OSError when it cannot be, or is no plain file."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(errno.EINVAL, "not a plain file")
    return fd


# What look_at_lock finds under the lock's name.
NOTHING, HELD, STALE_REMOVED, STALE_KEPT = "nothing", "held", "stale removed", "stale kept"


def _look_at_lock(path: str) -> tuple[str, int]:
    """What is there, and the process id the file holds (0 when none)."""
    try:
        fd = _open_to_look(path)
    except FileNotFoundError:
        return NOTHING, 0
    except OSError:
        return HELD, 0  # unreadable or odd: not ours to judge
    try:
        holder = _pid_in(fd)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return HELD, holder
        # Nobody keeps the flock: a live process that could have written the
        # file holds it all the same (a program that takes none).
        if _holds_unflocked(holder, fd):
            return HELD, holder
        if not _same_file(fd, path):
            return NOTHING, holder  # replaced meanwhile
        try:
            os.unlink(path)
        except FileNotFoundError:
            return NOTHING, holder
        except OSError:
            return STALE_KEPT, holder
        return STALE_REMOVED, holder
    finally:
        os.close(fd)


def _peek_holder(path: str) -> int:
    try:
        fd = _open_to_look(path)
    except OSError:
        return 0
    try:
        return _pid_in(fd)
    finally:
        os.close(fd)


def _ticket_pid(name: str, prefix: str) -> int:
    """A ticket's process, from its name LCK..NAME.turn.T.PID; 0 when the
    name is not a ticket's (a temporary file, say)."""
    if not name.startswith(prefix):
        return 0
    clock, dot, pid = name[len(prefix):].partition(".")
    if (len(clock) != TICKET_CLOCK_WIDTH or not dot or not clock.isascii() or not clock.isdigit()
            or not pid.isascii() or not pid.isdigit()):
        return 0
    return int(pid) if 0 < int(pid) <= 2**31 - 1 else 0


def _ticket_alive(path: str) -> bool:
    """A ticket lives while its maker keeps its flock; a dead one is removed
    where that is allowed and passed over where not. One that cannot be
    looked at is passed over too: tickets only order the waiters, the lock
    itself keeps them apart."""
    try:
        fd = _open_to_look(path)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        return error.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
    else:
        if _same_file(fd, path):
            try:
                os.unlink(path)
            except OSError:
                pass
        return False
    finally:
        os.close(fd)


class _Ticket:
    """This program's place in the queue for one lock, while it waits."""

    def __init__(self, lock_file: str) -> None:
        self._prefix = lock_file + TICKET_INFIX
        self._path = f"{self._prefix}{time.monotonic_ns():0{TICKET_CLOCK_WIDTH}d}.{os.getpid()}"
        self._fd = _make_whole(self._path)
        if self._fd is None:
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self._path)

    def ahead(self) -> int:
        """The process of the oldest live ticket older than ours, 0 when ours
        is the oldest."""
        folder, prefix = os.path.split(self._prefix)
        ours = os.path.basename(self._path)
        try:
            names = os.listdir(folder)
        except OSError:
            return 0
        older = sorted(name for name in names if _ticket_pid(name, prefix) and name < ours)
        for name in older:
            if _ticket_alive(os.path.join(folder, name)):
                return _ticket_pid(name, prefix)
        return 0

    def drop(self) -> None:
        _give_back(self._fd, self._path)
        self._fd = None


def _unusable_folder(error: OSError) -> LockError:
    return LockError(error.errno, f"the lock folder {lock_folder()} cannot be used: {error.strerror} "
                     f"(a reading writes its lock file there; {LOCK_FOLDER_VARIABLE} names another folder)")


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

    def acquire(self) -> None:
        """Takes the lock in its turn, sleeping while it waits, up to `timeout`
        seconds in all; raises MeterBusyError then, or LockError when the lock
        folder cannot be used."""
        path = lock_path(self.device)
        deadline = time.monotonic() + max(self.timeout, 0.0)
        try:
            turn = _Ticket(path)
        except OSError as error:
            raise _unusable_folder(error) from None
        try:
            self._wait_for_turn(path, turn, deadline)
        finally:
            turn.drop()

    def _wait_for_turn(self, path: str, turn: _Ticket, deadline: float) -> None:
        quick = 0
        while True:
            holder = turn.ahead()
            there = HELD
            if holder == 0:
                try:
                    fd = _make_whole(path)
                except OSError as error:
                    raise _unusable_folder(error) from None
                if fd is not None:
                    self._fd, self._path = fd, path
                    return
                there, holder = _look_at_lock(path)
                if there in (NOTHING, STALE_REMOVED) and quick < QUICK_RETRIES:
                    quick += 1
                    continue
            else:
                holder = _peek_holder(path) or holder
            quick = 0
            # A stale file left in place has no holder to name while waiting.
            if not self._told and holder > 0 and there != STALE_KEPT:
                log.warning("the meter on %s is held by %s (process %d); waiting up to %g s",
                            self.device, program_of(holder), holder, self.timeout)
                self._told = True
            left = deadline - time.monotonic()
            if left <= 0:
                raise MeterBusyError(self.device, holder, program_of(holder), self.timeout,
                                     kept=path if there == STALE_KEPT else None)
            time.sleep(min(POLL_SECONDS, left))

    def release(self) -> None:
        """Removes the lock file, while it is still ours, and closes it."""
        _give_back(self._fd, self._path)
        self._fd, self._path = None, ""

    def __enter__(self) -> LineLock:
        self.acquire()
        return self

    def __exit__(self, *exception: object) -> None:
        self.release()
