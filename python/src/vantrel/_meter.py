"""The meter as Python sees it: readings, names, samples and series."""

from __future__ import annotations

import operator
from contextlib import AbstractContextManager, nullcontext
import os
import threading
import warnings
from dataclasses import dataclass
from datetime import datetime, timezone
from enum import IntEnum
from time import monotonic, sleep
from typing import Iterator, Protocol

from ._chemistry import calibrated_ph
from ._door import NO_DOOR_CODE, NO_LINE_IN_PYTHON, NO_LINE_SENTENCE, DoorReader, PortError, pty_in_place
from ._library import Library, PathLike
from ._lock import DEFAULT_TIMEOUT, PROCESS_LOCK, LineLock, fake_line_in_place, line_device
from ._store import Calibration, RecordStore


class Channel(IntEnum):
    """The meter's three channels, by number."""

    PH = 0
    MILLIVOLTS = 1
    CELSIUS = 2


CHANNEL_NUMBERS = frozenset(int(channel) for channel in Channel)

# The library's texts are ISO-8859-1: the degree sign is the one byte B0.
TEXT_ENCODING = "iso-8859-1"

# What ead answers when the meter gave no usable reply.
NO_VALUE = -777.0

# What ea answers then: NO_VALUE scaled like any reading of the channel.
FAILED_SCALED = {Channel.PH: -77700, Channel.MILLIVOLTS: -777, Channel.CELSIUS: -7770}


class IntervalWarning(UserWarning):
    """A series was asked for an interval shorter than one sample takes."""


class CalibrationAgeWarning(UserWarning):
    """The calibration in use is older than the Meter's max_calibration_age."""

# How old a calibration may be before a warning, in hours (the tools' --max-age).
DEFAULT_MAX_CALIBRATION_AGE = 24.0


@dataclass(frozen=True)
class Sample:
    """The three channels read one after the other, each with the wall-clock
    time (UTC) halfway through its reading. A value is None when the meter
    gave no usable reply."""

    ph: float | None
    millivolts: float | None
    celsius: float | None
    ph_time: datetime
    millivolts_time: datetime
    celsius_time: datetime


class _Reader(Protocol):
    """What answers the readings: the library in this process, or the helper
    behind the door to a chosen port."""

    def ead(self, channel: int) -> float: ...

    def ea(self, channel: int) -> int: ...


def _resolved_port(port: PathLike) -> str:
    """The device behind a name (a /dev/serial/by-id link), as its lock names it."""
    return os.path.realpath(os.fspath(port))


def _channel_number(channel: int) -> int:
    number = operator.index(channel)  # TypeError for a float or a text
    if number not in CHANNEL_NUMBERS:
        raise ValueError(f"channel {number}: the meter has channels 0 (pH), 1 (mV) and 2 (°C)")
    return number


def _require_line() -> None:
    """As the command line does: without a port, the library reads
    /dev/ttyS0, which is only asked for by real_port=True unless a door
    stands there. Refused before the library is loaded."""
    if not (fake_line_in_place() or pty_in_place()):
        raise PortError(NO_LINE_SENTENCE + NO_LINE_IN_PYTHON, NO_DOOR_CODE)


class Meter:
    """The pH meter, through libvantrel.so.

    `library` is the path of the library (or a name for the dynamic loader);
    without it, the environment variable VANTREL_LIBRARY, else
    "libvantrel.so" through the dynamic loader. Raises LibraryError when the
    library cannot be loaded or is not the driver. Loading touches no device.

    Without `port`, the library reads /dev/ttyS0 in this process, as any
    host does: the device a door stood there, or, with `real_port=True`,
    the machine's own first serial port. Without either, outside a door,
    PortError (code 2) says so in the command line's words, before the
    library is loaded: on many machines the first serial port is the
    console.
    With `port` (a device such as "/dev/ttyUSB0" or a /dev/serial/by-id/
    name), the readings are made by a helper process behind the host
    program's door to that device, so that this process, threads and all,
    never touches /dev/ttyS0; PortError says, in the host program's words,
    why the device cannot be used. close() (or the end of a `with` block)
    ends the helper.

    Every reading is one serial transaction and blocks for at least 300 ms.
    One reading at a time goes through in this process, whatever the number
    of Meter objects and threads; across programs, each reading holds the
    device's lock file (as the project's tools do), waiting up to
    `lock_timeout` seconds for another program's reading, then raising
    MeterBusyError naming that program. The names and identity texts are
    constants and never wait for a reading.

    With `db`, the tools' record store (opened read-only; StoreError when it
    is not one), calibrated_ph() gives the pH from the potential and the
    temperature with the calibration `vantrel electrode --save` stored last
    there, warning once (CalibrationAgeWarning) when it is older than
    `max_calibration_age` hours.
    """

    def __init__(self, library: PathLike | None = None, *, port: PathLike | None = None,
                 real_port: bool = False, lock_timeout: float = DEFAULT_TIMEOUT,
                 db: PathLike | None = None,
                 max_calibration_age: float = DEFAULT_MAX_CALIBRATION_AGE) -> None:
        if not lock_timeout >= 0:
            raise ValueError(f"lock_timeout {lock_timeout}: a wait of 0 s or more")
        if port is not None and real_port:
            raise ValueError("port and real_port: a meter reads one line, give one of them")
        if port is None and not real_port:
            _require_line()
        self._library = Library(library)
        self._store = RecordStore(db) if db is not None else None
        self.max_calibration_age = max_calibration_age
        self._warned_of: set[int] = set()
        self._door: DoorReader | None = None
        if port is None:
            self.device = line_device()
            self._reader: _Reader = self._library
        else:
            self.device = _resolved_port(port)
            self._door = DoorReader(os.fspath(port), self._library.path)
            self._reader = self._door
        self._line_lock = LineLock(self.device, lock_timeout)
        # The fake line reaches no device, and so takes no lock.
        self._line: AbstractContextManager[object] = self._line_lock
        if port is None and fake_line_in_place():
            self._line = nullcontext()

    @property
    def lock_timeout(self) -> float:
        """How long a reading waits for another program's, in seconds."""
        return self._line_lock.timeout

    def close(self) -> None:
        """Ends the helper behind the door of a chosen port, and closes the
        record store."""
        if self._door is not None:
            self._door.close()
        if self._store is not None:
            self._store.close()

    def __enter__(self) -> Meter:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"Meter({self.library!r})"

    @property
    def library(self) -> str:
        """The path or name the library was loaded from."""
        return self._library.path

    @property
    def title(self) -> str:
        """The driver's title, "QDX580 en /dev/ttyS0"."""
        return self._library.titre().decode(TEXT_ENCODING)

    @property
    def description(self) -> str:
        """The driver's longer description."""
        return self._library.detail().decode(TEXT_ENCODING)

    def names(self, channel: int) -> tuple[str, str]:
        """The names of a channel's scaled and real readings, e.g. ("T°C *10", "T°C").

        Raises ValueError for a channel outside 0..2."""
        number = _channel_number(channel)
        scaled = self._library.nea(number).decode(TEXT_ENCODING)
        real = self._library.nead(number).decode(TEXT_ENCODING)
        return scaled, real

    def read(self, channel: int) -> float | None:
        """One reading of channel 0 (pH), 1 (mV) or 2 (°C); None when the meter
        gave no usable reply (silent, late, or not a number). The library
        answers those with -777, so a true -777 mV reads as None too.

        Blocks for at least 300 ms, and while another reading of this
        process or of another program is under way. Raises ValueError for a
        channel outside 0..2, MeterBusyError when another program holds the
        meter past `lock_timeout`."""
        number = _channel_number(channel)
        with PROCESS_LOCK, self._line:
            value = self._reader.ead(number)
        return None if value == NO_VALUE else value

    def read_scaled(self, channel: int) -> int | None:
        """One reading as an integer: hundredths of pH, mV, or tenths of °C;
        None when the meter gave no usable reply. Blocks like read()."""
        number = _channel_number(channel)
        with PROCESS_LOCK, self._line:
            value = self._reader.ea(number)
        return None if value == FAILED_SCALED[Channel(number)] else value

    def ph(self) -> float | None:
        """read(0): the pH."""
        return self.read(Channel.PH)

    def millivolts(self) -> float | None:
        """read(1): the electrode potential in mV."""
        return self.read(Channel.MILLIVOLTS)

    def celsius(self) -> float | None:
        """read(2): the temperature in °C."""
        return self.read(Channel.CELSIUS)

    @property
    def calibration(self) -> Calibration:
        """The calibration saved last in the record store given as `db`.
        Raises ValueError without one, StoreError when it holds none."""
        if self._store is None:
            raise ValueError("no record store: Meter(..., db=PATH) names the one that holds the "
                             "calibration (vantrel electrode --save --db PATH)")
        return self._store.latest_calibration()

    def calibrated_ph(self) -> float | None:
        """The pH from a reading of the potential and one of the temperature
        (about 0.6 s), with the latest saved calibration: its slope times the
        Nernst slope at that temperature, its offset at pH 7, as the tools'
        --calibrated computes it. None when a reading gave no value. Warns
        once per calibration when it is older than max_calibration_age
        hours."""
        calibration = self.calibration
        age = calibration.age_hours()
        if not age <= self.max_calibration_age and calibration.id not in self._warned_of:
            self._warned_of.add(calibration.id)
            warnings.warn(f"calibration {calibration.id} is {age:.0f} hours old, older than "
                          f"{self.max_calibration_age:g}; check the electrode again (vantrel "
                          "electrode --save)", CalibrationAgeWarning, stacklevel=2)
        millivolts = self.millivolts()
        celsius = self.celsius()
        if millivolts is None or celsius is None:
            return None
        return calibrated_ph(millivolts, celsius, calibration.slope_percent,
                             calibration.offset_mv)

    def _timed_read(self, channel: Channel) -> tuple[float | None, datetime]:
        started = datetime.now(timezone.utc)
        value = self.read(channel)
        ended = datetime.now(timezone.utc)
        return value, started + (ended - started) / 2

    def sample(self) -> Sample:
        """The three channels, read one after the other (about 0.9 s)."""
        ph, ph_time = self._timed_read(Channel.PH)
        millivolts, millivolts_time = self._timed_read(Channel.MILLIVOLTS)
        celsius, celsius_time = self._timed_read(Channel.CELSIUS)
        return Sample(ph, millivolts, celsius, ph_time, millivolts_time, celsius_time)

    def series(self, count: int | None = None, interval: float = 1.0) -> Iterator[Sample]:
        """Samples, one every `interval` seconds from the start of one to the
        start of the next; `count` of them, or without end when None.

        A sample takes about 0.9 s. When it takes longer than the interval,
        the next one starts at once and an IntervalWarning says so, once per
        series. Time spent by the caller between samples counts towards the
        interval; after a longer pause the series goes on at once, without
        catching up. Raises ValueError for a negative count or interval."""
        if count is not None and count < 0:
            raise ValueError(f"count {count}: a series has no negative length")
        if not interval >= 0:
            raise ValueError(f"interval {interval}: a series needs an interval of 0 s or more")
        return self._series(count, interval)

    def _series(self, count: int | None, interval: float) -> Iterator[Sample]:
        warned = False
        taken = 0
        next_start = monotonic()
        while count is None or taken < count:
            now = monotonic()
            if now < next_start:
                sleep(next_start - now)
            else:
                next_start = now
            sample = self.sample()
            took = monotonic() - next_start
            if took > interval and not warned:
                warnings.warn(_interval_warning(interval, took), IntervalWarning, stacklevel=2)
                warned = True
            taken += 1
            yield sample
            next_start += interval


def _interval_warning(interval: float, took: float) -> str:
    return (f"an interval of {interval:g} s is shorter than a sample takes ({took:.2f} s: three "
            "readings of at least 0.3 s each); the samples follow each other without a pause")
