"""Many threads and several Meter objects on one line: every reading goes
through alone. In the session of the fake line, which plays a meter that
answers each channel's command with its own value (7.012, -123, 25), and
sleeps a thousandth of the library's waits, so that readings that were not
kept apart would overlap."""

from __future__ import annotations

import threading

import pytest

import vantrel

EXPECTED = {0: 7.012, 1: -123.0, 2: 25.0}
THREADS = 8
READINGS_EACH = 25


@pytest.mark.meter("fakeline")
def test_two_meters_in_eight_threads_lose_and_mix_no_reading() -> None:
    meters = [vantrel.Meter(), vantrel.Meter()]
    readings: list[list[tuple[int, float | None]]] = [[] for _ in range(THREADS)]
    start = threading.Barrier(THREADS)

    def read(index: int) -> None:
        meter = meters[index % len(meters)]
        start.wait()
        for turn in range(READINGS_EACH):
            channel = (index + turn) % 3
            readings[index].append((channel, meter.read(channel)))

    threads = [threading.Thread(target=read, args=(index,)) for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    taken = [reading for per_thread in readings for reading in per_thread]
    assert len(taken) == THREADS * READINGS_EACH
    wrong = [(channel, value) for channel, value in taken if value != EXPECTED[channel]]
    assert wrong == []
