"""The calibrated pH from the tools' record store: a calibration saved by
`vantrel electrode --save` (a simulated electrode of 96 % and +12 mV) read
back, the pH from the fixed meter's -123 mV at 25 °C checked against the
hand calculation, an old calibration warned of once, and files that are no
store refused in words, the store left as it was."""

from __future__ import annotations

import math
import os
import sqlite3
import subprocess
import warnings
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import Callable

import pytest

import vantrel

fixed_meter = pytest.mark.meter("fixed")
# R T ln 10 / F in mV at 25 °C, worked out by hand here.
GAS_CONSTANT, FARADAY = 8.314462618, 96485.33212
NERNST_25_MV = 1000 * GAS_CONSTANT * 298.15 * math.log(10) / FARADAY


@pytest.fixture(scope="module")
def store(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A record store with one calibration, saved by the tools."""
    path = tmp_path_factory.mktemp("store") / "records.db"
    program = os.environ["VANTREL_PROGRAM"]
    subprocess.run([program, "simulate", "--mode", "buffers", "--slope-percent", "96",
                    "--offset-mv", "12", "--delay-ms", "0", "--", program, "electrode", "--save",
                    "--db", str(path)], input="\n\n\n", capture_output=True, text=True, check=True)
    return path


def _contents(path: Path) -> bytes:
    return path.read_bytes()


@fixed_meter
def test_the_calibrated_ph_is_the_hand_calculation_with_the_saved_calibration(store: Path) -> None:
    before = _contents(store)
    with vantrel.Meter(db=store) as meter:
        calibration = meter.calibration
        assert calibration.slope_percent == pytest.approx(96.0, abs=1.0)
        assert calibration.offset_mv == pytest.approx(12.0, abs=2.0)
        assert calibration.age_hours() < 1.0
        by_hand = 7.0 - (-123.0 - calibration.offset_mv) / (
            calibration.slope_percent / 100.0 * NERNST_25_MV)
        with warnings.catch_warnings():
            warnings.simplefilter("error", vantrel.CalibrationAgeWarning)
            assert meter.calibrated_ph() == pytest.approx(by_hand, abs=1e-9)
    assert _contents(store) == before


@fixed_meter
def test_an_old_calibration_is_warned_of_once(store: Path, tmp_path: Path) -> None:
    old = tmp_path / "old.db"
    old.write_bytes(store.read_bytes())
    with sqlite3.connect(old) as db:
        saved = (datetime.now(timezone.utc) - timedelta(hours=30)).strftime("%Y-%m-%dT%H:%M:%SZ")
        db.execute("UPDATE calibrations SET saved = ?", (saved,))
    db.close()
    meter = vantrel.Meter(db=old)
    with pytest.warns(vantrel.CalibrationAgeWarning, match="30 hours old, older than 24") as told:
        first, second = meter.calibrated_ph(), meter.calibrated_ph()
    assert len(told) == 1
    assert first is not None and first == second
    meter.close()


def test_calibrated_ph_without_a_store_says_what_it_needs() -> None:
    with pytest.raises(ValueError, match=r"Meter\(\.\.\., db=PATH\)"):
        vantrel.Meter().calibrated_ph()


def _text_file(tmp: Path) -> Path:
    path = tmp / "notes.db"
    path.write_text("not a database at all\n" * 200)
    return path


def _other_programs(tmp: Path) -> Path:
    path = tmp / "other.db"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE calibrations (id INTEGER)")
    db.close()
    return path


# Each case: the file, the host program's exit code for it, and the words.
NOT_STORES: list[tuple[str, Callable[[Path], Path], int, str]] = [
    ("missing", lambda tmp: tmp / "none.db", 9, "no record store there"),
    ("a text file", _text_file, 30, "is not a record store of vantrel"),
    ("another program's SQLite file", _other_programs, 30,
     "is not a record store of vantrel: an SQLite file of another program"),
]


@pytest.mark.parametrize("make, code, words", [case[1:] for case in NOT_STORES],
                         ids=[case[0] for case in NOT_STORES])
def test_a_file_that_is_no_store_is_refused_and_left_alone(
        tmp_path: Path, make: Callable[[Path], Path], code: int, words: str) -> None:
    path = make(tmp_path)
    before = path.read_bytes() if path.exists() else None
    with pytest.raises(vantrel.StoreError, match=words) as refused:
        vantrel.Meter(db=path)
    assert refused.value.code == code
    assert (path.read_bytes() if path.exists() else None) == before
