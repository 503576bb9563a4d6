"""Finding and loading the library, and what a user is told when that fails.
Nothing here reads."""

from __future__ import annotations

import os
import struct
import subprocess
import sys
from pathlib import Path
from typing import Callable

import pytest

import vantrel

# This Python's processor, and what a library of the other one is told.
BITS = struct.calcsize("P") * 8
OWN_BUILD = "x86-64" if BITS == 64 else "i386"
OTHER_BITS = "a 32-bit library; a 64-bit Python needs the x86-64 build" if BITS == 64 else \
    "a 64-bit library; a 32-bit Python needs the i386 build"


def _elf_header(bits: int, machine: int) -> bytes:
    """The first 64 bytes of a little-endian ELF shared object."""
    ident = b"\x7fELF" + bytes([bits // 32, 1, 1]) + bytes(9)
    return ident + (3).to_bytes(2, "little") + machine.to_bytes(2, "little") + bytes(44)


def _written(tmp_path: Path, content: bytes) -> str:
    path = tmp_path / "libvantrel.so"
    path.write_bytes(content)
    return str(path)


def _truncated_real_library(tmp_path: Path) -> str:
    return _written(tmp_path, Path(os.environ["VANTREL_LIBRARY"]).read_bytes()[:64])


# Each case: a way to make the library's path, and what the message says.
FAILURES: list[tuple[str, Callable[[Path], str], str]] = [
    ("missing", lambda tmp: str(tmp / "nothing.so"), "nothing.so: no such file"),
    ("empty path", lambda tmp: "", "an empty path names no library"),
    ("a character device", lambda tmp: "/dev/null", "/dev/null: a character device, not a library"),
    ("directory", lambda tmp: str(tmp), "a directory, not a library"),
    ("text file", lambda tmp: _written(tmp, b"not a library\n" * 4), "not an ELF shared object"),
    ("empty file", lambda tmp: _written(tmp, b""), "not an ELF shared object"),
    ("other machine", lambda tmp: _written(tmp, _elf_header(BITS, 183)),
     f"a library for AArch64; this Python needs the {OWN_BUILD} build"),
    ("cut short", _truncated_real_library, "the dynamic loader refused it"),
    ("not the driver", lambda tmp: "libm.so.6",
     "libm.so.6: no entry point ead; not the vantrel driver"),
    ("no such name", lambda tmp: "libvantrel-nowhere.so",
     "libvantrel-nowhere.so: the dynamic loader finds no usable library of that name"),
]


@pytest.mark.parametrize("make_path, message", [case[1:] for case in FAILURES],
                         ids=[case[0] for case in FAILURES])
def test_a_library_that_cannot_serve_says_why(tmp_path: Path, make_path: Callable[[Path], str],
                                              message: str) -> None:
    with pytest.raises(vantrel.LibraryError, match=message):
        vantrel.Meter(make_path(tmp_path))


OPEN_FIFO = """
import os, sys
import vantrel
os.mkfifo(sys.argv[1])
try:
    vantrel.Meter(sys.argv[1])
except vantrel.LibraryError as error:
    print(error)
"""


def test_a_pipe_given_as_the_library_is_refused_without_waiting_for_a_writer(
        tmp_path: Path) -> None:
    # In a child, so that a wait for a writer fails the test instead of
    # holding up the suite.
    fifo = tmp_path / "libvantrel.so"
    shown = subprocess.run([sys.executable, "-c", OPEN_FIFO, str(fifo)], capture_output=True,
                           text=True, timeout=60, check=True)
    assert shown.stdout == f"{fifo}: a pipe, not a library\n"


def test_the_other_processors_build_is_refused_in_plain_words(other_library: str) -> None:
    with pytest.raises(vantrel.LibraryError) as refused:
        vantrel.Meter(other_library)
    assert str(refused.value) == f"{other_library}: {OTHER_BITS}"


def test_the_other_processors_build_found_by_the_loader_is_refused_in_plain_words(
        other_library: str) -> None:
    shown = _without_library_variable(str(Path(other_library).parent))
    assert shown.stdout.strip() == (
        f"LibraryError libvantrel.so: the dynamic loader found {OTHER_BITS}")


def test_the_path_given_comes_before_the_environment(other_library: str) -> None:
    assert vantrel.Meter(Path(os.environ["VANTREL_LIBRARY"])).title == "QDX580 en /dev/ttyS0"
    with pytest.raises(vantrel.LibraryError, match=OTHER_BITS):
        vantrel.Meter(other_library)


def test_a_library_from_the_environment_says_so(monkeypatch: pytest.MonkeyPatch,
                                                tmp_path: Path) -> None:
    monkeypatch.setenv("VANTREL_LIBRARY", str(tmp_path / "gone.so"))
    from_environment = r"gone.so: no such file \(from VANTREL_LIBRARY\)"
    with pytest.raises(vantrel.LibraryError, match=from_environment):
        vantrel.Meter()


SHOW_TITLE = """
import vantrel
try:
    meter = vantrel.Meter()
except vantrel.LibraryError as error:
    print("LibraryError", error)
else:
    print(meter.library, meter.title)
"""


def _without_library_variable(library_folder: str) -> subprocess.CompletedProcess[str]:
    """Meter() in a fresh Python without VANTREL_LIBRARY: the dynamic loader's
    choice, LIBRARY_FOLDER first in its search (before the folders the
    Python itself may need there)."""
    env = {name: value for name, value in os.environ.items() if name != "VANTREL_LIBRARY"}
    env["LD_LIBRARY_PATH"] = os.pathsep.join(
        [library_folder, *filter(None, [os.environ.get("LD_LIBRARY_PATH")])])
    return subprocess.run([sys.executable, "-c", SHOW_TITLE], env=env, capture_output=True,
                          text=True, check=True)


def test_without_path_or_environment_the_dynamic_loader_finds_it() -> None:
    found = _without_library_variable(str(Path(os.environ["VANTREL_LIBRARY"]).parent))
    assert found.stdout.strip() == "libvantrel.so QDX580 en /dev/ttyS0"


# Each case: a way to make what VANTREL_CDECL_LIBRARY names in place of the
# i386 library's cdecl calls, and what the message says.
CDECL_FAILURES: list[tuple[str, Callable[[Path], str], str]] = [
    ("missing", lambda tmp: str(tmp / "nothing.so"), "nothing.so: no such file"),
    ("not the calls", lambda tmp: "libm.so.6",
     "libm.so.6: no function vantrel_cdecl_reading; not the vantrel cdecl calls"),
]


@pytest.mark.skipif(BITS == 64, reason="ctypes calls the x86-64 library directly")
@pytest.mark.parametrize("make_path, message", [case[1:] for case in CDECL_FAILURES],
                         ids=[case[0] for case in CDECL_FAILURES])
def test_the_i386_library_without_its_cdecl_calls_says_why(
        monkeypatch: pytest.MonkeyPatch, tmp_path: Path, make_path: Callable[[Path], str],
        message: str) -> None:
    monkeypatch.setenv("VANTREL_CDECL_LIBRARY", make_path(tmp_path))
    with pytest.raises(vantrel.LibraryError, match=message):
        vantrel.Meter(os.environ["VANTREL_LIBRARY"])
