"""The Meter's own behaviour, with the library's readings replaced where a
test needs to see calls or time: channel checks, the texts, one reading at a
time, and how a series keeps its interval."""

from __future__ import annotations

import itertools
import threading
import time
import warnings
from datetime import datetime, timezone

import pytest

import vantrel
import vantrel._meter

NAMES = [
    # channel, scaled name, real name, their bytes in ISO-8859-1
    (0, "pH*100", "pH", b"pH*100", b"pH"),
    (1, "mV", "mV", b"mV", b"mV"),
    (2, "T\u00b0C *10", "T\u00b0C", b"T\xb0C *10", b"T\xb0C"),
]


@pytest.mark.parametrize("channel, scaled, real, scaled_bytes, real_bytes", NAMES)
def test_names_are_decoded_from_iso_8859_1(meter: vantrel.Meter, channel: int, scaled: str,
                                           real: str, scaled_bytes: bytes,
                                           real_bytes: bytes) -> None:
    assert meter.names(channel) == (scaled, real)
    assert tuple(name.encode("iso-8859-1") for name in meter.names(channel)) == (
        scaled_bytes, real_bytes)


def test_identity_texts(meter: vantrel.Meter) -> None:
    assert meter.title == "QDX580 en /dev/ttyS0"
    assert meter.description == (
        "so pour phm\u00e8tre QDX580 en /dev/ttyS0 (com1:), Corvenal, 20-12-2005")
    assert meter.description.encode("iso-8859-1")[11] == 0xE8


class RecordingLibrary:
    """Stands for the library's reading entry points: records each call, and
    notes when a call begins while another is under way."""

    def __init__(self, seconds: float = 0.0) -> None:
        self.seconds = seconds
        self.calls: list[tuple[str, int]] = []
        self.overlaps = 0
        self._busy = threading.Event()

    def _reading(self, name: str, channel: int) -> None:
        if self._busy.is_set():
            self.overlaps += 1
        self._busy.set()
        self.calls.append((name, channel))
        time.sleep(self.seconds)
        self._busy.clear()

    def ead(self, channel: int) -> float:
        self._reading("ead", channel)
        return 7.0

    def ea(self, channel: int) -> int:
        self._reading("ea", channel)
        return 700


@pytest.fixture
def recording(own_meter: vantrel.Meter, monkeypatch: pytest.MonkeyPatch) -> RecordingLibrary:
    library = RecordingLibrary(seconds=0.02)
    monkeypatch.setattr(own_meter._library, "ead", library.ead)
    monkeypatch.setattr(own_meter._library, "ea", library.ea)
    return library


BAD_CHANNELS = [-1, 3, 7, 2147483647, -2147483648]


@pytest.mark.parametrize("call", ["read", "read_scaled", "names"])
@pytest.mark.parametrize("channel", BAD_CHANNELS)
def test_a_channel_outside_0_to_2_is_a_value_error_and_reads_nothing(
        own_meter: vantrel.Meter, recording: RecordingLibrary, call: str, channel: int) -> None:
    with pytest.raises(ValueError, match=f"channel {channel}: the meter has channels 0"):
        getattr(own_meter, call)(channel)
    assert recording.calls == []


def test_a_channel_that_is_not_an_integer_is_a_type_error(own_meter: vantrel.Meter,
                                                          recording: RecordingLibrary) -> None:
    with pytest.raises(TypeError):
        own_meter.read(1.0)  # type: ignore[arg-type]
    assert recording.calls == []


@pytest.mark.parametrize("meter_count", [1, 2], ids=["one meter shared", "two meters"])
def test_threads_read_one_at_a_time(own_meter: vantrel.Meter, recording: RecordingLibrary,
                                    monkeypatch: pytest.MonkeyPatch, meter_count: int) -> None:
    meters = [own_meter]
    for _ in range(meter_count - 1):
        other = vantrel.Meter()
        monkeypatch.setattr(other._library, "ead", recording.ead)
        monkeypatch.setattr(other._library, "ea", recording.ea)
        meters.append(other)

    def read_all(meter: vantrel.Meter) -> None:
        for channel in (0, 1, 2):
            meter.read(channel)
            meter.read_scaled(channel)

    threads = [threading.Thread(target=read_all, args=(meters[index % meter_count],))
               for index in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(recording.calls) == 4 * 6
    assert recording.overlaps == 0


class FakeClock:
    """The series' clock and sleep: time moves only when sleeping, sampling or
    when the test says so."""

    def __init__(self) -> None:
        self.now = 0.0
        self.sleeps: list[float] = []

    def monotonic(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        self.sleeps.append(seconds)
        self.now += seconds


class TimedSampler:
    """Stands for Meter.sample: each sample takes `seconds` of the fake clock,
    and its start is noted."""

    def __init__(self, clock: FakeClock, seconds: float) -> None:
        self.clock = clock
        self.seconds = seconds
        self.starts: list[float] = []

    def __call__(self) -> vantrel.Sample:
        self.starts.append(self.clock.now)
        self.clock.now += self.seconds
        now = datetime.now(timezone.utc)
        return vantrel.Sample(7.0, -123.0, 25.0, now, now, now)


@pytest.fixture
def clock(monkeypatch: pytest.MonkeyPatch) -> FakeClock:
    fake = FakeClock()
    monkeypatch.setattr(vantrel._meter, "monotonic", fake.monotonic)
    monkeypatch.setattr(vantrel._meter, "sleep", fake.sleep)
    return fake


def _sampler(meter: vantrel.Meter, clock: FakeClock, seconds: float,
             monkeypatch: pytest.MonkeyPatch) -> TimedSampler:
    sampler = TimedSampler(clock, seconds)
    monkeypatch.setattr(meter, "sample", sampler)
    return sampler


# Each case: interval, seconds a sample takes, count, the starts of the samples.
SCHEDULES = [
    ("start to start", 1.0, 0.9, 3, [0.0, 1.0, 2.0]),
    ("exactly a sample", 0.9, 0.9, 3, [0.0, 0.9, 1.8]),
    ("back to back", 0.5, 0.9, 3, [0.0, 0.9, 1.8]),
    ("no interval", 0.0, 0.9, 2, [0.0, 0.9]),
    ("none asked", 1.0, 0.9, 0, []),
]


@pytest.mark.parametrize("interval, seconds, count, starts", [case[1:] for case in SCHEDULES],
                         ids=[case[0] for case in SCHEDULES])
def test_series_keeps_its_interval_from_start_to_start(
        own_meter: vantrel.Meter, clock: FakeClock, monkeypatch: pytest.MonkeyPatch,
        interval: float, seconds: float, count: int, starts: list[float]) -> None:
    sampler = _sampler(own_meter, clock, seconds, monkeypatch)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vantrel.IntervalWarning)
        assert len(list(own_meter.series(count, interval))) == count
    assert sampler.starts == pytest.approx(starts)


@pytest.mark.parametrize("interval, warnings_expected", [(0.5, 1), (0.0, 1), (1.0, 0)])
def test_series_warns_once_when_a_sample_outlasts_the_interval(
        own_meter: vantrel.Meter, clock: FakeClock, monkeypatch: pytest.MonkeyPatch,
        interval: float, warnings_expected: int) -> None:
    _sampler(own_meter, clock, 0.9, monkeypatch)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        list(own_meter.series(4, interval))
    categories = [type(warning.message) for warning in caught]
    assert categories == [vantrel.IntervalWarning] * warnings_expected


def test_series_after_a_slow_caller_goes_on_at_once_without_catching_up(
        own_meter: vantrel.Meter, clock: FakeClock, monkeypatch: pytest.MonkeyPatch) -> None:
    sampler = _sampler(own_meter, clock, 0.9, monkeypatch)
    for index, _ in enumerate(own_meter.series(4, interval=1.0)):
        if index == 1:
            clock.now += 3.0  # the caller works on the second sample for 3 s
    assert sampler.starts == pytest.approx([0.0, 1.0, 4.9, 5.9])


def test_series_without_count_goes_on(own_meter: vantrel.Meter, clock: FakeClock,
                                      monkeypatch: pytest.MonkeyPatch) -> None:
    sampler = _sampler(own_meter, clock, 0.9, monkeypatch)
    assert len(list(itertools.islice(own_meter.series(interval=1.0), 50))) == 50
    assert sampler.starts[-1] == pytest.approx(49.0)


@pytest.mark.parametrize("count, interval", [(-1, 1.0), (3, -0.5), (3, float("nan"))])
def test_series_refuses_a_negative_count_or_interval_when_called(
        own_meter: vantrel.Meter, count: int, interval: float) -> None:
    with pytest.raises(ValueError):
        own_meter.series(count, interval)
