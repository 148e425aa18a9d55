"""Helpers of the benchmark scripts: best-of timing and the probe module of the runtime layer."""

from __future__ import annotations

import importlib
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def best_of(fn, repeat=5):
    """Smallest wall time of `repeat` runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def load_probe():
    probe_dir = Path(os.environ.get("FQT_PROBE_DIR", ROOT / "build" / "probe"))
    sys.path.insert(0, str(probe_dir))
    try:
        return importlib.import_module("fqt_probe")
    finally:
        sys.path.remove(str(probe_dir))


def row(label, ours, baseline, unit_count, unit="await"):
    print(
        f"{label:<44} ours {ours / unit_count * 1e9:8.1f} ns/{unit}   "
        f"baseline {baseline / unit_count * 1e9:8.1f} ns/{unit}   ratio {ours / baseline:5.2f}"
    )
