"""Loads the test-only probe module that exercises the runtime layer."""

from __future__ import annotations

import importlib
import os
import sys
from pathlib import Path

import pytest

PROBE_DIR = Path(os.environ.get("FQT_PROBE_DIR", Path(__file__).resolve().parents[2] / "build" / "probe"))


@pytest.fixture(scope="session")
def probe():
    if not any(PROBE_DIR.glob("fqt_probe*.so")):
        pytest.fail(f"probe module not built in {PROBE_DIR}; run scripts/setup.sh")
    sys.path.insert(0, str(PROBE_DIR))
    try:
        return importlib.import_module("fqt_probe")
    finally:
        sys.path.remove(str(PROBE_DIR))
