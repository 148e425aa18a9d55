"""The demo shows the criteria judge provider's two metrics with their values and labels."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"
LABELS = {"Correct", "Partly", "Incorrect", "Friendly", "Neutral", "Curt"}


def test_demo_prints_the_judge_metrics_and_their_labels():
    out = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=120, check=True).stdout
    for entry in out.split("asynchronous entry"):
        assert "Answer Accuracy" in entry and "Answer Tone" in entry
    tables, labels = out.split("criteria judge labels")
    rows = [line for line in labels.splitlines()[2:] if line.strip()]
    assert len(rows) == 5
    for row in rows:
        cells = row[42:].split()
        assert len(cells) == 2 and set(cells) <= LABELS  # one label each: both entries agree
