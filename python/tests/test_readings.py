"""Readings through the library from the simulated meter."""

from __future__ import annotations

import dataclasses
import subprocess
import sys
from datetime import datetime, timezone
from pathlib import Path

import pytest

import vantrel

# run-tests.sh starts the fixed meter with --fixed 7.012,-123,25; the meter
# answers "pH= 7.012 pH", "mV= -123 mV" and "t = 25 C".
FIXED = [
    # channel, read(), read_scaled(), shortcut
    (0, 7.012, 701, "ph"),
    (1, -123.0, -123, "millivolts"),
    (2, 25.0, 250, "celsius"),
]

fixed_meter = pytest.mark.meter("fixed")


@fixed_meter
@pytest.mark.parametrize("channel, reading, scaled, shortcut", FIXED)
def test_each_channel_reads_the_fixed_value(meter: vantrel.Meter, channel: int, reading: float,
                                            scaled: int, shortcut: str) -> None:
    assert meter.read(channel) == reading
    assert meter.read_scaled(channel) == scaled
    assert getattr(meter, shortcut)() == reading


@fixed_meter
def test_sample_reads_the_three_channels_in_order_with_their_times(meter: vantrel.Meter) -> None:
    before = datetime.now(timezone.utc)
    sample = meter.sample()
    after = datetime.now(timezone.utc)
    assert (sample.ph, sample.millivolts, sample.celsius) == (7.012, -123.0, 25.0)
    times = [sample.ph_time, sample.millivolts_time, sample.celsius_time]
    assert all(time.tzinfo is not None for time in times)
    assert before < sample.ph_time < sample.millivolts_time < sample.celsius_time < after


@fixed_meter
def test_series_of_short_interval_reads_back_to_back_and_warns_once(meter: vantrel.Meter) -> None:
    with pytest.warns(vantrel.IntervalWarning) as warned:
        samples = list(meter.series(count=3, interval=0.1))
    assert len(warned) == 1
    assert [sample.ph for sample in samples] == [7.012] * 3
    assert samples[0].celsius_time < samples[1].ph_time
    assert samples[1].celsius_time < samples[2].ph_time


NO_REPLY_MODES = ["silent", "garbage"]


@pytest.mark.parametrize("mode", [pytest.param(mode, marks=pytest.mark.meter(mode))
                                  for mode in NO_REPLY_MODES])
@pytest.mark.parametrize("channel", [0, 1, 2])
def test_no_usable_reply_reads_as_none(meter: vantrel.Meter, mode: str, channel: int) -> None:
    assert meter.read(channel) is None
    assert meter.read_scaled(channel) is None


@pytest.mark.parametrize("mode", [pytest.param(mode, marks=pytest.mark.meter(mode))
                                  for mode in NO_REPLY_MODES])
def test_sample_without_replies_has_no_values_but_its_times(meter: vantrel.Meter,
                                                            mode: str) -> None:
    sample = meter.sample()
    assert (sample.ph, sample.millivolts, sample.celsius) == (None, None, None)
    assert sample.ph_time < sample.millivolts_time < sample.celsius_time


def _sample() -> vantrel.Sample:
    now = datetime.now(timezone.utc)
    return vantrel.Sample(7.0, None, 25.0, now, now, now)


def test_sample_is_an_immutable_record_of_six_columns() -> None:
    sample = _sample()
    with pytest.raises(dataclasses.FrozenInstanceError):
        sample.ph = 8.0  # type: ignore[misc]
    # What a table of samples is built from (pandas.DataFrame takes a list of them).
    assert list(dataclasses.asdict(sample)) == [
        "ph", "millivolts", "celsius", "ph_time", "millivolts_time", "celsius_time"]


@fixed_meter
def test_the_example_reads_the_three_channels_and_a_series() -> None:
    example = Path(__file__).parent.parent / "examples" / "readings.py"
    shown = subprocess.run([sys.executable, str(example)], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    assert shown[0] == "QDX580 en /dev/ttyS0 | pH 7.012 | mV -123.0 | °C 25.0"
    assert [line.split()[1:] for line in shown[1:]] == [["7.012", "-123.0", "25.0"]] * 3
