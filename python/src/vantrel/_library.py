"""Finding and loading libvantrel.so, and the entry points the package calls.

The package loads the build of the library for the processor of the Python
that runs it: the x86-64 one under a 64-bit Python, the i386 one under a
32-bit Python on a PC. The ELF header tells which one a file is before the
dynamic loader sees it.

On x86-64 every entry point of the library is a plain C function of the
System V convention, so ctypes calls it directly. On i386 ctypes knows only
cdecl, while the native entry points take their arguments in registers and
the stdcall ones remove their own from the stack: there the package calls
the native entry points through libvantrel-cdecl.so, a few cdecl functions
that take an entry point's address and call it in its convention.
"""

from __future__ import annotations

import ctypes
import os
import platform
import stat
import struct
import sys
from dataclasses import dataclass
from functools import cached_property, partial
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable, Optional, Union

if TYPE_CHECKING:
    from ctypes import _CData

ENVIRONMENT_VARIABLE = "VANTREL_LIBRARY"
DEFAULT_NAME = "libvantrel.so"

# The entry points the package calls; a library without one of them is not
# the driver.
ENTRY_POINTS = ("ead", "ea", "nea", "nead", "titre", "detail")

PathLike = Union[str, "os.PathLike[str]"]

# The start of an ELF header: identification (magic, class, byte order,
# ...), the object type, and the machine at offset 18.
ELF_MAGIC = b"\x7fELF"
ELF_START_BYTES = 20
ELF_MACHINE_OFFSET = 18
ELF_CLASS_BITS = {1: 32, 2: 64}
ELF_BYTE_ORDER = {1: "<", 2: ">"}
EM_386 = 3
EM_X86_64 = 62
MACHINE_NAMES = {3: "i386", 40: "ARM", 62: "x86-64", 183: "AArch64", 243: "RISC-V"}

# The cdecl calls of the i386 library for ctypes, and their names by the
# signature of the entry point they call (result, arguments).
CDECL_VARIABLE = "VANTREL_CDECL_LIBRARY"
CDECL_NAME = "libvantrel-cdecl.so"
CDECL_CALLS: dict[tuple[type[_CData], tuple[type[_CData], ...]], str] = {
    (ctypes.c_double, (ctypes.c_int32,)): "vantrel_cdecl_reading",
    (ctypes.c_int32, (ctypes.c_int32,)): "vantrel_cdecl_scaled",
    (ctypes.c_char_p, (ctypes.c_int32,)): "vantrel_cdecl_name",
    (ctypes.c_char_p, ()): "vantrel_cdecl_text",
}


class LibraryError(Exception):
    """libvantrel.so could not be found or loaded, or is not the driver.

    The message names the library and says why, in words.
    """


@dataclass(frozen=True)
class Processor:
    """A build of the library: its ELF class and machine, its name, and
    Debian's multiarch folder, where the package keeps its shared objects."""

    bits: int
    machine: int
    name: str
    multiarch: str


X86_64 = Processor(64, EM_X86_64, "x86-64", "x86_64-linux-gnu")
I386 = Processor(32, EM_386, "i386", "i386-linux-gnu")
# What platform.machine() says on a PC: the kernel's processor, which is
# x86_64 under a 32-bit Python on a 64-bit kernel too.
PC_MACHINES = {"x86_64", "amd64", "i386", "i486", "i586", "i686"}


def _python_bits() -> int:
    return struct.calcsize("P") * 8


def python_processor() -> Processor:
    """The build of the library this Python can call: x86-64 for a 64-bit
    Python on a PC, i386 for a 32-bit one; anything else is refused."""
    machine = platform.machine()
    bits = _python_bits()
    if machine.lower() in PC_MACHINES:
        if bits == 64:
            return X86_64
        if bits == 32:
            return I386
    raise LibraryError(
        f"this Python is a {bits}-bit one on {machine}; libvantrel.so is built for i386 and "
        "x86-64 only: a 32-bit or a 64-bit Python on a PC")


def shared_object(name: str, beside: Optional[str]) -> str:
    """Where one of the package's shared objects is: in the package's folder
    for this Python's processor (as Debian's package installs it); else
    beside the file BESIDE, a path of a build folder's library; else the
    bare name, for the dynamic loader."""
    found = [Path(__file__).resolve().parent / python_processor().multiarch / name]
    if beside and "/" in beside:
        found.append(Path(beside).resolve().parent / name)
    return next((str(path) for path in found if path.is_file()), name)


def _python_description(processor: Processor) -> str:
    return f"a {processor.bits}-bit Python needs the {processor.name} build"


# What a path that is not a regular file names, for the message.
FILE_KINDS = (
    (stat.S_ISDIR, "a directory"),
    (stat.S_ISFIFO, "a pipe"),
    (stat.S_ISSOCK, "a socket"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
)


def _not_a_library(path: str, mode: int) -> LibraryError:
    for test, kind in FILE_KINDS:
        if test(mode):
            return LibraryError(f"{path}: {kind}, not a library")
    return LibraryError(f"{path}: not a regular file, not a library")


def _read_start(path: str) -> bytes:
    """The first bytes of a regular file. Anything else is refused before it
    is opened for reading (opening a pipe would wait for a writer), and the
    file opened is checked again, in case the path changed meanwhile."""
    try:
        if not stat.S_ISREG(mode := os.stat(path).st_mode):
            raise _not_a_library(path, mode)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except (FileNotFoundError, NotADirectoryError):
        raise LibraryError(f"{path}: no such file") from None
    except OSError as error:
        raise LibraryError(f"{path}: cannot read it ({error.strerror})") from None
    with os.fdopen(fd, "rb") as file:
        if not stat.S_ISREG(mode := os.fstat(fd).st_mode):
            raise _not_a_library(path, mode)
        try:
            return file.read(ELF_START_BYTES)
        except OSError as error:
            raise LibraryError(f"{path}: cannot read it ({error.strerror})") from None


def _machine_name(number: int) -> str:
    return MACHINE_NAMES.get(number, f"machine number {number}")


def check_elf_header(path: str) -> None:
    """Raises LibraryError unless the file starts as an ELF object for the
    processor of this Python."""
    wanted = python_processor()
    start = _read_start(path)
    if len(start) < ELF_START_BYTES or not start.startswith(ELF_MAGIC):
        raise LibraryError(f"{path}: not an ELF shared object (no ELF header at its start)")
    bits = ELF_CLASS_BITS.get(start[4])
    byte_order = ELF_BYTE_ORDER.get(start[5])
    if bits is None or byte_order is None:
        raise LibraryError(f"{path}: an ELF file of unknown class or byte order")
    if bits != wanted.bits:
        raise LibraryError(f"{path}: a {bits}-bit library; {_python_description(wanted)}")
    (machine,) = struct.unpack_from(byte_order + "H", start, ELF_MACHINE_OFFSET)
    if machine != wanted.machine:
        raise LibraryError(f"{path}: a library for {_machine_name(machine)}; this Python needs the "
                           f"{wanted.name} build")


def _loader_reason(error: OSError) -> str:
    """The dynamic loader's own words, without the path it repeats in front."""
    text = str(error)
    return text.split(": ", 1)[1] if ": " in text else text


def _open_path(path: str) -> ctypes.CDLL:
    check_elf_header(path)
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        reason = _loader_reason(error)
        raise LibraryError(f"{path}: the dynamic loader refused it: {reason}") from None


def _open_by_name(name: str) -> ctypes.CDLL:
    """A bare name goes through the dynamic loader's search, as for any host."""
    wanted = python_processor()
    try:
        return ctypes.CDLL(name)
    except OSError as error:
        reason = _loader_reason(error)
        for bits in ELF_CLASS_BITS.values():
            if bits != wanted.bits and f"ELFCLASS{bits}" in reason:
                raise LibraryError(f"{name}: the dynamic loader found a {bits}-bit library; "
                                   f"{_python_description(wanted)}") from None
        raise LibraryError(
            f"{name}: the dynamic loader finds no usable library of that name ({reason}); install "
            f"the {wanted.name} build, or give its path to Meter() or in {ENVIRONMENT_VARIABLE}"
        ) from None


def choose_library(library: PathLike | None) -> tuple[str, bool]:
    """The library to load: the argument, else the environment variable, else
    the name for the dynamic loader; and whether the environment chose it."""
    if library is not None:
        return os.fspath(library), False
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        return from_environment, True
    return DEFAULT_NAME, False


def _open(location: str) -> ctypes.CDLL:
    if not location:
        # dlopen would hand back the program itself.
        raise LibraryError("an empty path names no library; give the path of libvantrel.so")
    # dlopen's rule: a name with a slash is a path, any other a search.
    return _open_path(location) if "/" in location else _open_by_name(location)


class _Cdecl:
    """libvantrel-cdecl.so loaded: a cdecl function for each signature of
    the entry points the package calls, taking the entry point's address."""

    def __init__(self, location: str) -> None:
        if "/" in location:
            check_elf_header(location)
        try:
            self._handle = ctypes.CDLL(location)
        except OSError as error:
            raise LibraryError(f"{location}: the dynamic loader refused it: "
                               f"{_loader_reason(error)}") from None
        for name in CDECL_CALLS.values():
            if not hasattr(self._handle, name):
                raise LibraryError(f"{location}: no function {name}; not the vantrel cdecl calls")

    def call(self, restype: type[_CData], argtypes: tuple[type[_CData], ...]) -> Any:
        """The cdecl function for an entry point of this signature."""
        function = self._handle[CDECL_CALLS[restype, argtypes]]
        function.restype = restype
        function.argtypes = (ctypes.c_void_p, *argtypes)
        return function


def _cdecl_calls(driver: str) -> _Cdecl:
    """The cdecl calls for the i386 library at DRIVER: named in
    VANTREL_CDECL_LIBRARY, else where shared_object() finds them."""
    return _Cdecl(os.environ.get(CDECL_VARIABLE) or shared_object(CDECL_NAME, driver))


class Library:
    """libvantrel.so loaded, with the entry points the package calls.

    Each entry point is declared once, beside the method that calls it. The
    methods hand back what the library answers, sentinels included, and take
    no lock: the library is not reentrant, so the caller keeps to one call
    at a time. Texts come back as the library's bytes (never a null pointer).
    """

    def __init__(self, library: PathLike | None = None) -> None:
        direct = python_processor() is X86_64
        location, from_environment = choose_library(library)
        try:
            self._handle = _open(location)
            self._require_entry_points(location)
        except LibraryError as error:
            if from_environment:
                raise LibraryError(f"{error} (from {ENVIRONMENT_VARIABLE})") from None
            raise
        self._cdecl = None if direct else _cdecl_calls(location)
        self.path = location

    def _require_entry_points(self, location: str) -> None:
        for name in ENTRY_POINTS:
            if not hasattr(self._handle, name):
                raise LibraryError(f"{location}: no entry point {name}; not the vantrel driver")

    def _entry(self, name: str, restype: type[_CData],
               *argtypes: type[_CData]) -> Callable[..., Any]:
        """The entry point NAME, called with ARGTYPES and answering RESTYPE:
        directly on x86-64, through its cdecl call on i386."""
        function = self._handle[name]
        if self._cdecl is None:
            function.restype = restype
            function.argtypes = argtypes
            return function
        return partial(self._cdecl.call(restype, argtypes), ctypes.cast(function, ctypes.c_void_p))

    # double ead(int32_t channel): the reading, or -777.0.
    @cached_property
    def _ead(self) -> Callable[..., Any]:
        return self._entry("ead", ctypes.c_double, ctypes.c_int32)

    def ead(self, channel: int) -> float:
        return float(self._ead(channel))

    # int32_t ea(int32_t channel): the reading scaled to an integer.
    @cached_property
    def _ea(self) -> Callable[..., Any]:
        return self._entry("ea", ctypes.c_int32, ctypes.c_int32)

    def ea(self, channel: int) -> int:
        return int(self._ea(channel))

    # const char *nea(int32_t channel): the name of ea's reading.
    @cached_property
    def _nea(self) -> Callable[..., Any]:
        return self._entry("nea", ctypes.c_char_p, ctypes.c_int32)

    def nea(self, channel: int) -> bytes:
        return bytes(self._nea(channel))

    # const char *nead(int32_t channel): the name of ead's reading.
    @cached_property
    def _nead(self) -> Callable[..., Any]:
        return self._entry("nead", ctypes.c_char_p, ctypes.c_int32)

    def nead(self, channel: int) -> bytes:
        return bytes(self._nead(channel))

    # const char *titre(void): the driver's title.
    @cached_property
    def _titre(self) -> Callable[..., Any]:
        return self._entry("titre", ctypes.c_char_p)

    def titre(self) -> bytes:
        return bytes(self._titre())

    # const char *detail(void): the driver's description.
    @cached_property
    def _detail(self) -> Callable[..., Any]:
        return self._entry("detail", ctypes.c_char_p)

    def detail(self) -> bytes:
        return bytes(self._detail())

