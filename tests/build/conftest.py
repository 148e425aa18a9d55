"""The build checks judge the shipped build; a sanitized build links the sanitizers by design."""

from __future__ import annotations

import os

import pytest

SANITIZED = os.environ.get("FQT_SANITIZED") == "1"


@pytest.fixture(autouse=True)
def _shipped_build_only():
    if SANITIZED:
        pytest.skip("judges the shipped build, not the sanitized one")
