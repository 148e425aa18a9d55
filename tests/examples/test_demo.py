"""The demo runs end to end and prints its table for both entries."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_demo_prints_values_for_both_entries():
    out = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=120, check=True).stdout
    assert "synchronous entry" in out and "asynchronous entry" in out
    sync_part, async_part = out.split("asynchronous entry")
    for part in (sync_part, async_part):
        assert "Answer Relevance" in part and "mean" in part
        assert "Answer Similarity" in part and "Answer Correctness" in part
        assert "error" not in part.split("record", 1)[1]
    # the same deterministic service gives the same table through both entries
    table = lambda part: [l for l in part.splitlines() if l.startswith(("What", "Who", "How", "Why", "mean"))]  # noqa: E731
    assert table(sync_part) == table(async_part.split("detection requests")[0])
    assert "30 detection requests" in out
