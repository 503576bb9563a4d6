"""The package as a typed dependency: mypy --strict passes on the installed
package, on a user's script that relies on its types, on these tests and
the examples, and
catches a script that forgets that a reading can be None."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

TESTS = Path(__file__).parent
EXAMPLES = TESTS.parent / "examples"

USER_SCRIPT = """
import vantrel

meter = vantrel.Meter()
ph: float | None = meter.ph()
scaled, real = meter.names(vantrel.Channel.CELSIUS)
samples: list[vantrel.Sample] = list(meter.series(count=2, interval=1.0))
when = samples[0].ph_time.isoformat()
"""

FORGETS_NONE = """
import vantrel

ph: float = vantrel.Meter().read(0)
"""


def _mypy(tmp_path: Path, *targets: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         *targets], capture_output=True, text=True, cwd=tmp_path)


def test_mypy_strict_passes_on_the_package_a_user_script_the_tests_and_examples(
        tmp_path: Path) -> None:
    script = tmp_path / "script.py"
    script.write_text(USER_SCRIPT)
    for targets in (["-p", "vantrel"], [str(script)], [str(TESTS)], [str(EXAMPLES)]):
        checked = _mypy(tmp_path, *targets)
        assert checked.returncode == 0, checked.stdout + checked.stderr


def test_mypy_strict_catches_a_reading_taken_as_never_none(tmp_path: Path) -> None:
    script = tmp_path / "script.py"
    script.write_text(FORGETS_NONE)
    checked = _mypy(tmp_path, str(script))
    assert checked.returncode == 1
    assert "script.py:4: error: Incompatible types in assignment" in checked.stdout, checked.stdout
