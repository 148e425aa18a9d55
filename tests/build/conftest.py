"""The build checks judge the shipped build; a sanitized build links the sanitizers by design."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

SANITIZED = os.environ.get("FQT_SANITIZED") == "1"
ROOT = Path(__file__).resolve().parents[2]


# Session-wide, so that it runs before the session fixtures below and no wheel is built for nothing.
@pytest.fixture(autouse=True, scope="session")
def _shipped_build_only():
    if SANITIZED:
        pytest.skip("judges the shipped build, not the sanitized one")


@pytest.fixture(scope="session")
def built_wheel(tmp_path_factory):
    """The wheel `pip wheel` makes of the project, built in the set-up's build directory (incrementally)."""
    out = tmp_path_factory.mktemp("wheel")
    build = Path(os.environ.get("FQT_BUILD_DIR", ROOT / "build"))
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps", "-w", str(out),
         f"--config-settings=build-dir={build / 'wheel'}", str(ROOT)],
        check=True,
        capture_output=True,
    )
    (wheel,) = out.glob("*.whl")
    return wheel
