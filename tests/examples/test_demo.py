"""The demo runs end to end and prints its table for both entries."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pypdf

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_demo_prints_values_for_both_entries():
    out = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=120, check=True).stdout
    assert "synchronous entry" in out and "asynchronous entry" in out
    sync_part, async_part = out.split("asynchronous entry")
    for part in (sync_part, async_part):
        assert "Answer Relevance" in part and "mean" in part
        assert "Answer Similarity" in part and "Answer Correctness" in part
        assert "error" not in part.split("record", 1)[1]
        # one column per metric: two metrics of one name would show one result twice
        header = next(line for line in part.splitlines() if line.startswith("record"))
        columns = re.split(r"\s{2,}", header.strip())[1:]
        assert len(columns) == len(set(columns)) == 7
    # the same deterministic service gives the same table through both entries
    table = lambda part: [l for l in part.splitlines() if l.startswith(("What", "Who", "How", "Why", "mean"))]  # noqa: E731
    assert table(sync_part) == table(async_part.split("detection requests")[0])
    # every value reads as a score: the demo clips none of its metrics, so none leaves [0, 1]
    cells = [float(cell) for line in table(sync_part) for cell in line[42:].split()]
    assert len(cells) == 6 * 7 and all(0.0 <= cell <= 1.0 for cell in cells), table(sync_part)
    assert "30 detection requests" in out


def test_demo_prints_model_risk_trees_and_writes_reports_that_open(tmp_path):
    env = {**os.environ, "FQT_DEMO_OUTPUT": str(tmp_path)}
    out = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, timeout=120, check=True,
                         env=env).stdout
    assert "risks of Lumen chat 13B" in out and "risks of house FAQ bot" in out
    assert "└── toxic-output" in out
    reports = [line.split("report: ", 1)[1] for line in out.splitlines() if line.startswith("report: ")]
    assert len(reports) == 2
    for report in reports:
        assert Path(report).parent == tmp_path
        assert "Model risk report" in pypdf.PdfReader(report).pages[0].extract_text()
