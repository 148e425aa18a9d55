"""The parsed result of one model-risk run."""

from pydantic import BaseModel


class RiskMetric(BaseModel):
    name: str
    # The plugin's value as given: no coercion between numbers and texts.
    value: int | float | str | None = None


class Benchmark(BaseModel):
    name: str
    metrics: list[RiskMetric] = []


class Risk(BaseModel):
    name: str
    benchmarks: list[Benchmark] = []


class ModelRiskResult(BaseModel):
    risks: list[Risk] = []
    output_file_path: str | None = None
