"""Readings of the QDX580 bench pH meter from Python, through libvantrel.so.

    >>> import vantrel
    >>> meter = vantrel.Meter()            # behind a door (vantrel simulate, vantrel run)
    >>> meter.ph(), meter.millivolts(), meter.celsius()
    (7.012, -123.0, 25.0)
    >>> usb = vantrel.Meter(port="/dev/ttyUSB0")   # another device, through a door
    >>> vantrel.probe("/dev/ttyUSB0").verdict
    'usable'
    >>> vantrel.analyze([0.0, 0.5, 1.0], [2.9, 3.1, 3.3]).equivalence_ml
    ()

The package calls the build of the library for the interpreter's processor
through ctypes: x86-64 directly, i386 through libvantrel-cdecl.so, its only
compiled code; the titration chemistry comes from libvantrel-chemistry.so,
the analysis `vantrel analyze` runs.
"""

from ._chemistry import CurveFit, MethodVolumes, TitrationAnalysis, TitrationMethods, analyze
from ._door import PortError
from ._library import LibraryError
from ._lock import LockError, MeterBusyError
from ._meter import CalibrationAgeWarning, Channel, IntervalWarning, Meter, Sample
from ._ports import ProbeVerdict, SerialPort, ports, probe
from ._store import Calibration, StoreError

__all__ = ["Calibration", "CalibrationAgeWarning", "Channel", "CurveFit", "IntervalWarning",
           "LibraryError", "LockError", "Meter", "MeterBusyError", "MethodVolumes", "PortError",
           "ProbeVerdict", "Sample", "SerialPort", "StoreError", "TitrationAnalysis",
           "TitrationMethods", "analyze", "ports", "probe"]
