"""Helpers of the benchmark scripts: paired best-of timing and the probe module of the runtime layer."""

from __future__ import annotations

import importlib
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

# numpy's BLAS threads keep spinning after pandas work; on a small machine they steal the cores
# being measured. Takes effect when this module is imported before pandas.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def best_of_pair(ours, baseline, repeat=5):
    """Smallest wall times of ours() and baseline(), run in turns so that drift hits both alike."""
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for i, fn in enumerate((ours, baseline)):
            start = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - start)
    return best[0], best[1]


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
