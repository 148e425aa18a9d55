"""Hostile input for every native function, method and coroutine function of the built modules.

Each module is fuzzed in a process of its own (hostile.py), so that a crash fails one test with
the case that caused it instead of ending the run. A module not built yet is skipped; one added
later is covered as soon as it is installed. Delegates that re-enter the coroutine awaiting
them run in a process of their own. FQT_FUZZ_SECONDS sets the time per module and kind
of case (every case runs at least once whatever the time), FQT_FUZZ_SEED the seed.
"""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

HOSTILE = Path(__file__).with_name("hostile.py")
PROBE_DIR = Path(os.environ.get("FQT_PROBE_DIR", Path(__file__).resolve().parents[2] / "build" / "probe"))
SECONDS = float(os.environ.get("FQT_FUZZ_SECONDS", "1.5"))
SEED = int(os.environ.get("FQT_FUZZ_SEED", "0"))
NOTHING_TO_FUZZ = 3  # hostile.py's exit status for a module with no case of the kinds asked

MODULES = [
    "fexlo_quilbo_tessk.evaluators.impl.velkor_impl",
    "fexlo_quilbo_tessk.providers.brontal_provider",
    "fexlo_quilbo_tessk.providers.plindor_provider",
    "fexlo_quilbo_tessk.providers.sorvik_provider",
    "fexlo_quilbo_tessk.evaluators.impl.raskol_impl",
    "fqt_probe",  # the runtime layer by itself
]


def installed(name):
    if name == "fqt_probe":
        return any(PROBE_DIR.glob("fqt_probe*.so"))
    try:
        return importlib.util.find_spec(name) is not None
    except ModuleNotFoundError:
        return False


def fuzz_cases():
    for module in MODULES:
        short = module.rsplit(".", 1)[-1]
        yield pytest.param(module, "calls,awaits", id=f"{short}-calls")
        yield pytest.param(module, "reentry", id=f"{short}-reentry")


@pytest.mark.parametrize("module, kinds", list(fuzz_cases()))
def test_hostile_input_gives_no_crash_and_no_system_error(module, kinds):
    if not installed(module):
        pytest.skip(f"{module} is not built")
    env = dict(os.environ, FQT_PROBE_DIR=str(PROBE_DIR))
    command = [sys.executable, str(HOSTILE), module, "--seconds", str(SECONDS), "--seed", str(SEED), "--kinds", kinds]
    done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=SECONDS + 300)
    tail = "\n".join((done.stdout + done.stderr).splitlines()[-25:])
    if done.returncode == NOTHING_TO_FUZZ:
        pytest.skip(tail)
    assert done.returncode == 0, f"{' '.join(command)} ended with {done.returncode}:\n{tail}"
