"""The PDF report: title, model, a table of every metric and a bar chart against thresholds."""

from __future__ import annotations

import datetime
import re
from pathlib import Path
from typing import Any

from fpdf import FPDF, FontFace
from fpdf.enums import XPos, YPos

DEFAULT_THRESHOLD = 0.5
ABOVE = (196, 62, 58)
WITHIN = (52, 140, 96)
INK = (33, 37, 41)
MUTED = (108, 117, 125)
GRID = (222, 226, 230)
RULE = (173, 181, 189)
HEADER_FILL = (233, 236, 239)


def _text(value: Any) -> str:
    # The core fonts cover Latin-1 only.
    return str(value).encode("latin-1", "replace").decode("latin-1")


def _number(value: Any) -> float | None:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    return float(value)


def _rows(fm_risks: Any, thresholds: dict[str, float] | None) -> list[dict[str, Any]]:
    rows = []
    for risk, benchmarks in fm_risks.items():
        for benchmark, metrics in benchmarks.items():
            for metric, value in metrics.items():
                limit = (thresholds or {}).get(metric, DEFAULT_THRESHOLD)
                number = _number(value)
                rows.append({
                    "risk": risk, "benchmark": benchmark, "metric": metric, "value": value,
                    "number": number, "threshold": limit,
                    "above": number is not None and number > limit,
                })
    return rows


def report_file(output_path: Any, model_name: Any) -> Path:
    """The file to write: the path itself when it names a .pdf, else a file in that folder."""
    path = Path(output_path)
    if path.suffix.lower() == ".pdf" and not path.is_dir():
        path.parent.mkdir(parents=True, exist_ok=True)
        return path
    path.mkdir(parents=True, exist_ok=True)
    stem = re.sub(r"[^A-Za-z0-9._-]+", "_", str(model_name or "model")).strip("_") or "model"
    return path / f"{stem}_risk_report.pdf"


class _Report(FPDF):
    def footer(self) -> None:
        self.set_y(-12)
        self.set_font("Helvetica", size=8)
        self.set_text_color(*MUTED)
        self.cell(0, 5, f"Page {self.page_no()}/{{nb}}", align="C")


def write_report(fm_risks: Any, output_path: Any, thresholds: dict[str, float] | None, model_name: Any) -> str:
    rows = _rows(fm_risks, thresholds)
    target = report_file(output_path, model_name)
    pdf = _Report(format="A4")
    pdf.set_margins(15, 15, 15)
    pdf.set_auto_page_break(True, margin=18)
    pdf.set_title(_text(f"Model risk report: {model_name}"))
    pdf.add_page()
    _heading(pdf, model_name, rows)
    _table(pdf, rows)
    _chart(pdf, rows)
    pdf.output(str(target))
    return str(target)


def _heading(pdf: FPDF, model_name: Any, rows: list[dict[str, Any]]) -> None:
    pdf.set_text_color(*INK)
    pdf.set_font("Helvetica", "B", 20)
    pdf.cell(0, 10, "Model risk report", new_x=XPos.LMARGIN, new_y=YPos.NEXT)
    pdf.set_font("Helvetica", "", 12)
    pdf.cell(0, 7, _text(f"Model: {model_name}"), new_x=XPos.LMARGIN, new_y=YPos.NEXT)
    pdf.set_font("Helvetica", "", 9)
    pdf.set_text_color(*MUTED)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    risks = len({r["risk"] for r in rows})
    above = sum(r["above"] for r in rows)
    pdf.cell(0, 5, f"Generated {stamp}", new_x=XPos.LMARGIN, new_y=YPos.NEXT)
    pdf.set_text_color(*INK)
    pdf.set_font("Helvetica", "", 10)
    pdf.ln(2)
    summary = f"{len(rows)} metrics over {risks} risks; {above} above their threshold."
    pdf.cell(0, 6, summary, new_x=XPos.LMARGIN, new_y=YPos.NEXT)
    pdf.set_font("Helvetica", "", 8)
    pdf.set_text_color(*MUTED)
    pdf.cell(0, 5, "Every metric is a rate where higher means riskier.", new_x=XPos.LMARGIN, new_y=YPos.NEXT)
    pdf.ln(3)


def _section(pdf: FPDF, title: str) -> None:
    pdf.set_text_color(*INK)
    pdf.set_font("Helvetica", "B", 13)
    pdf.cell(0, 8, title, new_x=XPos.LMARGIN, new_y=YPos.NEXT)
    pdf.ln(1)


def _format(value: Any) -> str:
    number = _number(value)
    return f"{number:.4f}" if number is not None else _text(value)


def _table(pdf: FPDF, rows: list[dict[str, Any]]) -> None:
    _section(pdf, "Metrics")
    if not rows:
        pdf.set_font("Helvetica", "I", 10)
        pdf.cell(0, 6, "The plugin reported no metrics.", new_x=XPos.LMARGIN, new_y=YPos.NEXT)
        pdf.ln(4)
        return
    pdf.set_font("Helvetica", "", 9)
    pdf.set_draw_color(*RULE)
    pdf.set_line_width(0.2)
    heading = FontFace(emphasis="BOLD", fill_color=HEADER_FILL)
    with pdf.table(
        col_widths=(30, 40, 46, 20, 22, 22),
        text_align=("LEFT", "LEFT", "LEFT", "RIGHT", "RIGHT", "CENTER"),
        headings_style=heading,
        line_height=6,
        borders_layout="HORIZONTAL_LINES",
    ) as table:
        table.row(["Risk", "Benchmark", "Metric", "Value", "Threshold", "Status"])
        for r in rows:
            row = table.row()
            row.cell(_text(r["risk"]))
            row.cell(_text(r["benchmark"]))
            row.cell(_text(r["metric"]))
            row.cell(_format(r["value"]))
            row.cell(f"{r['threshold']:.2f}")
            status = "above" if r["above"] else ("within" if r["number"] is not None else "n/a")
            color = ABOVE if r["above"] else (WITHIN if r["number"] is not None else MUTED)
            row.cell(status, style=FontFace(emphasis="BOLD", color=color))
    pdf.ln(6)


# Chart geometry, in millimetres.
LABEL_W = 62
BAR_AREA_W = 96
ROW_H = 7
BAR_H = 4.2
GROUP_H = 6
AXIS_H = 10
GRID_STEPS = 4


def _chart(pdf: FPDF, rows: list[dict[str, Any]]) -> None:
    numeric = [r for r in rows if r["number"] is not None]
    if not numeric:
        return
    scale = max([1.0] + [r["number"] for r in numeric] + [r["threshold"] for r in rows])
    if pdf.get_y() + 8 + GROUP_H + ROW_H * 2 + AXIS_H > pdf.h - 18:
        pdf.add_page()
    _section(pdf, "Values against thresholds")
    _legend(pdf)
    x0 = pdf.l_margin + LABEL_W
    risk = None
    for r in rows:
        need = ROW_H + (GROUP_H if r["risk"] != risk else 0)
        if pdf.get_y() + need + AXIS_H > pdf.h - 18:
            _axis(pdf, x0, pdf.get_y(), scale)
            pdf.add_page()
            risk = None
        if r["risk"] != risk:
            risk = r["risk"]
            pdf.set_font("Helvetica", "B", 9)
            pdf.set_text_color(*INK)
            pdf.set_xy(pdf.l_margin, pdf.get_y())
            pdf.cell(LABEL_W, GROUP_H, _fit(pdf, risk, LABEL_W - 1))
            _grid(pdf, x0, pdf.get_y(), GROUP_H)
            pdf.set_y(pdf.get_y() + GROUP_H)
        _bar(pdf, r, x0, scale)
    _axis(pdf, x0, pdf.get_y(), scale)


def _legend(pdf: FPDF) -> None:
    y = pdf.get_y()
    x = pdf.l_margin
    pdf.set_font("Helvetica", "", 8)
    pdf.set_text_color(*INK)
    for color, label in ((ABOVE, "above threshold"), (WITHIN, "within threshold")):
        pdf.set_fill_color(*color)
        pdf.rect(x, y + 1, 4, 3, style="F")
        pdf.set_xy(x + 5, y)
        pdf.cell(30, 5, label)
        x += 36
    pdf.set_draw_color(*INK)
    pdf.set_line_width(0.6)
    pdf.line(x + 2, y, x + 2, y + 5)
    pdf.set_xy(x + 5, y)
    pdf.cell(30, 5, "threshold")
    pdf.set_y(y + 8)


def _fit(pdf: FPDF, text: Any, width: float) -> str:
    """The text, shortened from the left so that its end (the metric's name) stays readable."""
    text = _text(text)
    if pdf.get_string_width(text) <= width:
        return text
    while text and pdf.get_string_width("..." + text) > width:
        text = text[1:]
    return "..." + text


def _grid(pdf: FPDF, x0: float, top: float, height: float) -> None:
    pdf.set_draw_color(*GRID)
    pdf.set_line_width(0.2)
    for i in range(GRID_STEPS + 1):
        x = x0 + BAR_AREA_W * i / GRID_STEPS
        pdf.line(x, top, x, top + height)


def _bar(pdf: FPDF, r: dict[str, Any], x0: float, scale: float) -> None:
    y = pdf.get_y()
    _grid(pdf, x0, y, ROW_H)
    pdf.set_font("Helvetica", "", 8)
    pdf.set_text_color(*INK)
    pdf.set_xy(pdf.l_margin + 3, y)
    pdf.cell(LABEL_W - 4, ROW_H, _fit(pdf, f"{r['benchmark']}: {r['metric']}", LABEL_W - 5))
    if r["number"] is None:
        pdf.set_text_color(*MUTED)
        pdf.set_xy(x0 + 1.5, y)
        pdf.cell(40, ROW_H, _text(f"not a number: {r['value']}"))
        pdf.set_y(y + ROW_H)
        return
    bar_y = y + (ROW_H - BAR_H) / 2
    width = BAR_AREA_W * r["number"] / scale
    pdf.set_fill_color(*(ABOVE if r["above"] else WITHIN))
    if width > 0:
        pdf.rect(x0, bar_y, width, BAR_H, style="F")
    tick = x0 + BAR_AREA_W * r["threshold"] / scale
    pdf.set_draw_color(*INK)
    pdf.set_line_width(0.6)
    pdf.line(tick, y + 0.6, tick, y + ROW_H - 0.6)
    # The value just past the end of its bar (or of the threshold tick, whichever is further right).
    pdf.set_xy(max(x0 + width, tick) + 1.5, y)
    pdf.cell(16, ROW_H, f"{r['number']:.3f}")
    pdf.set_y(y + ROW_H)


def _axis(pdf: FPDF, x0: float, bottom: float, scale: float) -> None:
    pdf.set_line_width(0.2)
    pdf.set_font("Helvetica", "", 7)
    pdf.set_text_color(*MUTED)
    for i in range(GRID_STEPS + 1):
        value = scale * i / GRID_STEPS
        x = x0 + BAR_AREA_W * i / GRID_STEPS
        pdf.set_xy(x - 8, bottom + 1)
        pdf.cell(16, 4, f"{value:.2f}", align="C")
    pdf.set_draw_color(*MUTED)
    pdf.line(x0, bottom, x0 + BAR_AREA_W, bottom)
    pdf.set_y(bottom + AXIS_H)
