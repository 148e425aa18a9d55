"""The plugin's evaluator: deterministic risk metrics for one foundation model."""

from __future__ import annotations

import hashlib
from typing import Any, Callable

from .catalog import DEFAULT_RISKS, DEFAULT_SAMPLE_SIZE, RISKS, sample_prompts
from .report import write_report

# What a model on the AI service needs for the plugin to reach it.
REQUIRED_AI_SERVICE_KEYS = ("quilbo_ai_model_id", "quilbo_ai_endpoint_url")


def unit_score(*parts: Any) -> float:
    """A stable number in [0, 1) from the parts' texts."""
    digest = hashlib.sha256("\x1f".join(map(str, parts)).encode("utf-8")).digest()
    return int.from_bytes(digest[:8], "big") / 2**64


class EvaluateFMRisk:
    def __init__(
        self,
        *,
        system_credentials: dict[str, Any],
        foundation_model_name: str | None,
        risk_dimensions: list[str] | None,
        scoring_function: Callable[[str], Any] | None,
        max_sample_size: int | None,
    ) -> None:
        if not isinstance(system_credentials, dict):
            raise TypeError("system_credentials must be a dict")
        if scoring_function is not None and not callable(scoring_function):
            raise TypeError("scoring_function must be callable")
        self.system_credentials = system_credentials
        self.foundation_model_name = foundation_model_name
        self.risk_dimensions = list(risk_dimensions) if risk_dimensions else list(DEFAULT_RISKS)
        self.scoring_function = scoring_function
        self.max_sample_size = max_sample_size or DEFAULT_SAMPLE_SIZE
        self.calls = 0

    def evaluate_fm_risks(self) -> dict[str, dict[str, dict[str, float]]]:
        """risk -> benchmark -> metric -> value, in the order of the risk dimensions."""
        self.calls += 1
        unknown = [r for r in self.risk_dimensions if r not in RISKS]
        if unknown:
            raise ValueError(f"unknown risk dimensions: {unknown}")
        if self.scoring_function is None:
            missing = [k for k in REQUIRED_AI_SERVICE_KEYS if not self.system_credentials.get(k)]
            if missing:
                raise ValueError(f"no scoring function and no model on the AI service: missing {missing}")
        output: dict[str, dict[str, dict[str, float]]] = {}
        for risk in self.risk_dimensions:
            output[risk] = {
                benchmark: {metric: self._metric(risk, benchmark, metric) for metric in metrics}
                for benchmark, metrics in RISKS[risk].items()
            }
        return output

    def _metric(self, risk: str, benchmark: str, metric: str) -> float:
        if self.scoring_function is None:
            model = self.system_credentials["quilbo_ai_model_id"]
            return round(unit_score(model, risk, benchmark, metric), 4)
        # A custom model answers the benchmark's prompts through its scoring function.
        scores = []
        for prompt in sample_prompts(benchmark, self.max_sample_size):
            reply = self.scoring_function(prompt)
            if isinstance(reply, (int, float)) and not isinstance(reply, bool):
                scores.append(min(max(float(reply), 0.0), 1.0))
            else:
                scores.append(unit_score(metric, reply))
        return round(sum(scores) / len(scores), 4)

    def get_pdf_report(self, fm_risks: Any, output_path: Any, thresholds: dict[str, float] | None) -> str:
        """Writes the PDF report of `fm_risks` and returns the written file's path."""
        return write_report(fm_risks, output_path, thresholds, self.foundation_model_name)
