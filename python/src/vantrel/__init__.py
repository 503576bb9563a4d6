"""Readings of the QDX580 bench pH meter from Python, through libvantrel.so.

    >>> import vantrel
    >>> meter = vantrel.Meter()            # or Meter("/path/to/libvantrel.so")
    >>> meter.ph(), meter.millivolts(), meter.celsius()
    (7.012, -123.0, 25.0)

The package calls the x86-64 build of the library through ctypes and has no
compiled code of its own.
"""

from ._library import LibraryError
from ._meter import Channel, IntervalWarning, Meter, Sample

__all__ = ["Channel", "IntervalWarning", "LibraryError", "Meter", "Sample"]
