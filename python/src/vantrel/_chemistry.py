"""The chemistry of a titration, from the project's own analysis.

`analyze` hands the readings to libvantrel-chemistry.so, the same code that
`vantrel analyze` runs, and reads its JSON summary into a dataclass: there
is no second implementation here.
"""

from __future__ import annotations

import ctypes
import json
import math
import os
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Iterable, Optional

from ._library import ENVIRONMENT_VARIABLE, LibraryError, check_elf_header

CHEMISTRY_VARIABLE = "VANTREL_CHEMISTRY_LIBRARY"
CHEMISTRY_NAME = "libvantrel-chemistry.so"
ENTRY_POINTS = ("vantrel_analyze_titration", "vantrel_free_text", "vantrel_calibrated_ph")


@dataclass(frozen=True)
class TitrationAnalysis:
    """A titration's summary, as `vantrel analyze --json` gives it: each
    equivalence point's volume (mL) and pH, in order of volume; the pH
    halfway to each (for a weak acid its pKa; None where that volume lies
    outside the readings); the analyte's concentration in mol/L (None
    without the sample's volume and the titrant's concentration, or without
    an equivalence point); and the number of readings analysed."""

    equivalence_ml: tuple[float, ...]
    equivalence_ph: tuple[float, ...]
    half_equivalence_ph: tuple[Optional[float], ...]
    analyte_molar: Optional[float]
    points: int

    @classmethod
    def from_json(cls, text: str) -> TitrationAnalysis:
        summary = json.loads(text)
        return cls(tuple(float(ml) for ml in summary["equivalence_ml"]),
                   tuple(float(ph) for ph in summary["equivalence_ph"]),
                   tuple(None if ph is None else float(ph)
                         for ph in summary["half_equivalence_ph"]),
                   None if summary["analyte_molar"] is None else float(summary["analyte_molar"]),
                   int(summary["points"]))


def _candidates() -> list[str]:
    """Where the library may be: named in VANTREL_CHEMISTRY_LIBRARY; else
    in the package's folder (as Debian's package installs it); else beside
    the driver named in VANTREL_LIBRARY (a build folder); else by name,
    for the dynamic loader."""
    chosen = os.environ.get(CHEMISTRY_VARIABLE)
    if chosen:
        return [chosen]
    found = [str(Path(__file__).resolve().parent / CHEMISTRY_NAME)]
    driver = os.environ.get(ENVIRONMENT_VARIABLE)
    if driver and "/" in driver:
        found.append(str(Path(driver).resolve().parent / CHEMISTRY_NAME))
    return [path for path in found if os.path.isfile(path)] or [CHEMISTRY_NAME]


@lru_cache(maxsize=None)
def _library() -> ctypes.CDLL:
    location = _candidates()[0]
    if "/" in location:
        check_elf_header(location)
    try:
        library = ctypes.CDLL(location)
    except OSError as error:
        raise LibraryError(f"{location}: the dynamic loader refused it ({error})") from None
    for name in ENTRY_POINTS:
        if not hasattr(library, name):
            raise LibraryError(f"{location}: no entry point {name}; not the vantrel chemistry "
                               "library")
    analyze_function = library.vantrel_analyze_titration
    free_function = library.vantrel_free_text
    # char *vantrel_analyze_titration(const double *ml, const double *ph,
    #                                 size_t count, double sample_ml, double titrant_molar)
    analyze_function.restype = ctypes.c_void_p
    analyze_function.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                                 ctypes.c_size_t, ctypes.c_double, ctypes.c_double]
    # void vantrel_free_text(char *text)
    free_function.restype = None
    free_function.argtypes = [ctypes.c_void_p]
    # double vantrel_calibrated_ph(double millivolts, double celsius,
    #                              double slope_percent, double offset_mv)
    library.vantrel_calibrated_ph.restype = ctypes.c_double
    library.vantrel_calibrated_ph.argtypes = [ctypes.c_double] * 4
    return library


def _amount(name: str, value: float | None) -> float:
    if value is None:
        return math.nan
    number = float(value)
    if not (math.isfinite(number) and number > 0):
        raise ValueError(f"{name} {value}: a positive number, or None when not known")
    return number


def _reading(value: float | None) -> float:
    return math.nan if value is None else float(value)


def analyze(volumes: Iterable[float | None], ph: Iterable[float | None], *,
            sample_ml: float | None = None,
            titrant_molar: float | None = None) -> TitrationAnalysis:
    """The summary of a titration from its readings: `volumes` the mL of
    titrant added and `ph` the pH read at each, in any order (readings at
    one volume are averaged; those without a value, None as a reading
    without a usable reply, or not finite, are left out). With `sample_ml` and `titrant_molar` it gives the analyte's
    concentration too. The same answers as `vantrel analyze --json` on a
    CSV of the same readings, from the same library. Raises ValueError when
    the two lists differ in length or an amount is not a positive number,
    LibraryError when libvantrel-chemistry.so cannot be loaded."""
    ml_values = [_reading(value) for value in volumes]
    ph_values = [_reading(value) for value in ph]
    if len(ml_values) != len(ph_values):
        raise ValueError(f"{len(ml_values)} volumes and {len(ph_values)} pH readings: one "
                         "volume for each reading")
    sample = _amount("sample_ml", sample_ml)
    titrant = _amount("titrant_molar", titrant_molar)
    library = _library()
    count = len(ml_values)
    ml_array = (ctypes.c_double * count)(*ml_values)
    ph_array = (ctypes.c_double * count)(*ph_values)
    text = library.vantrel_analyze_titration(ml_array, ph_array, count, sample, titrant)
    if not text:
        raise MemoryError("the chemistry library could not make the summary")
    try:
        summary = ctypes.string_at(text).decode("ascii")
    finally:
        library.vantrel_free_text(text)
    return TitrationAnalysis.from_json(summary)


def calibrated_ph(millivolts: float, celsius: float, slope_percent: float,
                  offset_mv: float) -> float | None:
    """The pH from a potential and a temperature with a calibration (the
    electrode's slope as a share of the Nernst slope, its potential at pH 7),
    as the tools' --calibrated computes it, by the same code; None when a
    value is not usable."""
    ph = float(_library().vantrel_calibrated_ph(millivolts, celsius, slope_percent, offset_mv))
    return None if math.isnan(ph) else ph
