"""The record store of the tools, read: the calibration `vantrel electrode
--save` keeps there, for the calibrated pH.

The store is the tools' SQLite file (lib/store/schema.cpp). It is opened
read-only, so that the package never changes it; only files the tools made
are read (by the store's application id), and the schema must be one that
has calibrations.
"""

from __future__ import annotations

import os
import sqlite3
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from typing import Union

PathLike = Union[str, "os.PathLike[str]"]

# The tools' mark on their stores (PRAGMA application_id), "VTRL".
STORE_APPLICATION_ID = 0x5654524C
# The schema version from which the stores hold calibrations.
CALIBRATIONS_SINCE = 2
# The host program's exit codes for the same faults (lib/util/exit_codes.h).
STORE_NOT_OURS = 30
STORE_UNREADABLE = 32
STORE_MISSING = 9


class StoreError(Exception):
    """The record store cannot give a calibration: not a store of the tools,
    unreadable, or without a saved calibration. `code` is the host
    program's exit code for the same fault."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code


@dataclass(frozen=True)
class Calibration:
    """A calibration saved by `vantrel electrode --save`: its number, the
    electrode check it came from, when it was saved (UTC), the electrode's
    slope as a share of the Nernst slope, its potential at pH 7 and the
    buffers' temperature."""

    id: int
    session: int
    saved: datetime
    slope_percent: float
    offset_mv: float
    celsius: float

    def age_hours(self, now: datetime | None = None) -> float:
        """Hours since it was saved."""
        moment = now if now is not None else datetime.now(timezone.utc)
        return (moment - self.saved).total_seconds() / 3600.0


def _saved_time(text: str) -> datetime:
    """The store's ISO 8601 UTC time."""
    moment = datetime.fromisoformat(text.replace("Z", "+00:00"))
    return moment if moment.tzinfo is not None else moment.replace(tzinfo=timezone.utc)


class RecordStore:
    """The tools' record store at `path`, opened read-only. Raises
    StoreError when it is not there, not an SQLite file of the tools, or
    holds no calibrations."""

    def __init__(self, path: PathLike) -> None:
        self.path = os.fspath(path)
        if not os.path.isfile(self.path):
            raise StoreError(f"{self.path}: no record store there (vantrel electrode --save "
                             "--db FILE makes one)", STORE_MISSING)
        uri = Path(self.path).resolve().as_uri() + "?mode=ro"
        try:
            self._db = sqlite3.connect(uri, uri=True, check_same_thread=False)
            application, version = self._db.execute(
                "SELECT (SELECT application_id FROM pragma_application_id),"
                " (SELECT user_version FROM pragma_user_version)").fetchone()
        except sqlite3.DatabaseError as error:
            raise StoreError(f"{self.path} is not a record store of vantrel: {error}",
                             STORE_NOT_OURS) from None
        if application != STORE_APPLICATION_ID:
            self._db.close()
            raise StoreError(f"{self.path} is not a record store of vantrel: an SQLite file of "
                             "another program", STORE_NOT_OURS)
        if version < CALIBRATIONS_SINCE:
            self._db.close()
            raise StoreError(f"{self.path} is a record store of an early version of vantrel, "
                             "without calibrations", STORE_NOT_OURS)

    def latest_calibration(self) -> Calibration:
        """The calibration saved last, as the tools' --calibrated takes it."""
        try:
            row = self._db.execute(
                "SELECT id, session, saved, slope_percent, offset_mv, celsius FROM calibrations"
                " ORDER BY id DESC LIMIT 1").fetchone()
        except sqlite3.Error as error:
            raise StoreError(f"{self.path}: cannot read the calibration ({error})",
                             STORE_UNREADABLE) from None
        if row is None:
            raise StoreError(f"{self.path} holds no saved calibration (vantrel electrode --save "
                             "stores one)", STORE_MISSING)
        return Calibration(int(row[0]), int(row[1]), _saved_time(str(row[2])), float(row[3]),
                           float(row[4]), float(row[5]))

    def close(self) -> None:
        self._db.close()
