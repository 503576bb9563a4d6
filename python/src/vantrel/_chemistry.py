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
from typing import Any, Iterable, Optional

from ._library import ENVIRONMENT_VARIABLE, LibraryError, check_elf_header, shared_object

CHEMISTRY_VARIABLE = "VANTREL_CHEMISTRY_LIBRARY"
CHEMISTRY_NAME = "libvantrel-chemistry.so"
ENTRY_POINTS = ("vantrel_analyze_titration_at", "vantrel_free_text", "vantrel_calibrated_ph")


def _number(value: Any) -> Optional[float]:
    """A JSON number as a float; None for null, a value not computed."""
    return None if value is None else float(value)


def _numbers(values: Iterable[Any]) -> tuple[Optional[float], ...]:
    return tuple(_number(value) for value in values)


@dataclass(frozen=True)
class MethodVolumes:
    """The equivalence points by one method: each volume (mL) and its
    standard uncertainty (mL), in order of volume; None where the method
    gives none."""

    equivalence_ml: tuple[Optional[float], ...]
    uncertainty_ml: tuple[Optional[float], ...]

    @classmethod
    def from_dict(cls, method: dict[str, Any]) -> MethodVolumes:
        return cls(_numbers(method["equivalence_ml"]), _numbers(method["uncertainty_ml"]))


@dataclass(frozen=True)
class CurveFit(MethodVolumes):
    """The fit of the whole curve by the charge balance: its equivalence
    points as any method's, and the stepwise pKa it fitted with their
    standard uncertainties (None for one the readings do not determine),
    the analyte's concentration from its points (mol/L) with its standard
    uncertainty, the misfit (the
    pH's root mean square residual; None when the fit did not converge),
    and whether it agrees with the readings within their noise, its points
    at the curve's jumps."""

    pka: tuple[Optional[float], ...]
    pka_uncertainty: tuple[Optional[float], ...]
    analyte_molar: Optional[float]
    analyte_molar_uncertainty: Optional[float]
    residual: Optional[float]
    consistent: bool

    @classmethod
    def from_dict(cls, method: dict[str, Any]) -> CurveFit:
        return cls(_numbers(method["equivalence_ml"]), _numbers(method["uncertainty_ml"]),
                   _numbers(method["pka"]), _numbers(method["pka_uncertainty"]),
                   _number(method["analyte_molar"]), _number(method["analyte_molar_uncertainty"]),
                   _number(method["residual"]),
                   bool(method["consistent"]))


@dataclass(frozen=True)
class TitrationMethods:
    """The equivalence points by each of the three methods, side by side."""

    derivative: MethodVolumes
    gran: MethodVolumes
    fit: CurveFit

    @classmethod
    def from_dict(cls, methods: dict[str, Any]) -> TitrationMethods:
        return cls(MethodVolumes.from_dict(methods["derivative"]),
                   MethodVolumes.from_dict(methods["gran"]), CurveFit.from_dict(methods["fit"]))


@dataclass(frozen=True)
class TitrationAnalysis:
    """A titration's summary, as `vantrel analyze --json` gives it: each
    equivalence point's volume (mL) and pH, in order of volume (None where
    the method used gives no volume, or the volume lies outside the
    readings); the pH halfway to each (for a weak acid its pKa; None where
    that volume lies outside the readings); the analyte's concentration in
    mol/L (None without the sample's volume and the titrant's
    concentration, or without an equivalence point) and its standard
    uncertainty (from the point's volume, and the titrant's and the
    sample's where given with ±; None where not known); the number of readings
    analysed; the method of these figures ("derivative", "gran" or "fit");
    the curve's direction ("rising": an acid titrated with a base,
    "falling" the other way); the stepwise pKa (None for a strong acid's
    proton); the equivalents a molecule and the point the concentration is
    taken at ("K", or "K-J" for the volume between points J and K); and
    each method's points. A file of several runs gives its first run's
    summary with every run's, each under its `name`, in `runs`."""

    equivalence_ml: tuple[Optional[float], ...]
    equivalence_ph: tuple[Optional[float], ...]
    half_equivalence_ph: tuple[Optional[float], ...]
    analyte_molar: Optional[float]
    analyte_molar_uncertainty: Optional[float]
    points: int
    method: str
    direction: str
    pka: tuple[Optional[float], ...]
    protons: int
    use_point: str
    methods: TitrationMethods
    name: Optional[str] = None
    runs: tuple[TitrationAnalysis, ...] = ()

    @classmethod
    def from_json(cls, text: str) -> TitrationAnalysis:
        return cls.from_dict(json.loads(text))

    @classmethod
    def from_dict(cls, summary: dict[str, Any]) -> TitrationAnalysis:
        return cls(_numbers(summary["equivalence_ml"]), _numbers(summary["equivalence_ph"]),
                   _numbers(summary["half_equivalence_ph"]), _number(summary["analyte_molar"]),
                   _number(summary["analyte_molar_uncertainty"]),
                   int(summary["points"]), str(summary["method"]), str(summary["direction"]),
                   _numbers(summary["pka"]), int(summary["protons"]), str(summary["use_point"]),
                   TitrationMethods.from_dict(summary["methods"]),
                   None if summary.get("name") is None else str(summary["name"]),
                   tuple(cls.from_dict(run) for run in summary.get("runs", ())))


def _location() -> str:
    """Where the library is: named in VANTREL_CHEMISTRY_LIBRARY; else in the
    package's folder for this Python's processor (as Debian's package
    installs it); else beside the driver named in VANTREL_LIBRARY (a build
    folder); else by name, for the dynamic loader."""
    return os.environ.get(CHEMISTRY_VARIABLE) or \
        shared_object(CHEMISTRY_NAME, os.environ.get(ENVIRONMENT_VARIABLE))


@lru_cache(maxsize=None)
def _library() -> ctypes.CDLL:
    location = _location()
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
    analyze_function = library.vantrel_analyze_titration_at
    free_function = library.vantrel_free_text
    # char *vantrel_analyze_titration_at(const double *ml, const double *ph, size_t count,
    #                                    double sample_ml, double titrant_molar, double celsius)
    analyze_function.restype = ctypes.c_void_p
    analyze_function.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                                 ctypes.c_size_t, ctypes.c_double, ctypes.c_double, ctypes.c_double]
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
            titrant_molar: float | None = None,
            celsius: float | None = None) -> TitrationAnalysis:
    """The summary of a titration from its readings: `volumes` the mL of
    titrant added and `ph` the pH read at each, in any order (readings at
    one volume are averaged; those without a value, None as a reading
    without a usable reply, or not finite, are left out). With `sample_ml` and `titrant_molar` it gives the analyte's
    concentration too. `celsius` is the titration's temperature (None: 25
    °C), as `vantrel analyze --celsius` or a CSV's temperature column gives
    it. The same answers as `vantrel analyze --json` on a CSV of the same
    readings, from the same library. Raises ValueError when the two lists
    differ in length, an amount is not a positive number or the temperature
    lies outside 0 to 100 °C,
    LibraryError when libvantrel-chemistry.so cannot be loaded."""
    ml_values = [_reading(value) for value in volumes]
    ph_values = [_reading(value) for value in ph]
    if len(ml_values) != len(ph_values):
        raise ValueError(f"{len(ml_values)} volumes and {len(ph_values)} pH readings: one "
                         "volume for each reading")
    sample = _amount("sample_ml", sample_ml)
    titrant = _amount("titrant_molar", titrant_molar)
    temperature = math.nan if celsius is None else float(celsius)
    if celsius is not None and not 0.0 <= temperature <= 100.0:
        raise ValueError(f"celsius {celsius}: a temperature from 0 to 100 °C, or None for 25")
    library = _library()
    count = len(ml_values)
    ml_array = (ctypes.c_double * count)(*ml_values)
    ph_array = (ctypes.c_double * count)(*ph_values)
    text = library.vantrel_analyze_titration_at(ml_array, ph_array, count, sample, titrant, temperature)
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
