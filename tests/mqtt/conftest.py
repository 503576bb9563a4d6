"""The broker fixture of the suite, and the host program as the tests run it."""
import os

import pytest

from broker import broker  # noqa: F401  the suite's one broker fixture


@pytest.fixture(scope="session")
def vantrel():
    path = os.environ.get("VANTREL")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("VANTREL must name the host program")
    return path
