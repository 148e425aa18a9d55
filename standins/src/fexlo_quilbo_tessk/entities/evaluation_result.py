"""Record-level and aggregate metric results."""

import math
from typing import Any

from pydantic import BaseModel, ConfigDict

from .base_classes import Error


class RecordMetricResult(BaseModel):
    # Any keeps ints as ints, floats as floats, and admits the text "Error".
    model_config = ConfigDict(arbitrary_types_allowed=True)

    name: str
    display_name: str | None = None
    method: str | None = None
    group: Any = None
    provider: str | None = None
    value: Any = None
    record_id: Any = None
    thresholds: list[Any] = []
    errors: list[Error] | None = None
    label: Any = None
    explanation: Any = None
    additional_info: Any = None


def _is_number(value: Any) -> bool:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return False
    return not (isinstance(value, float) and math.isnan(value))


class AggregateMetricResult(BaseModel):
    model_config = ConfigDict(arbitrary_types_allowed=True)

    name: str
    display_name: str | None = None
    method: str | None = None
    group: Any = None
    provider: str | None = None
    value: Any = None
    total_records: int = 0
    record_level_metrics: list[RecordMetricResult] = []
    min: Any = None
    max: Any = None
    mean: Any = None
    thresholds: list[Any] = []
    errors: list[Error] | None = None

    @classmethod
    def create(cls, record_results: list[RecordMetricResult]) -> "AggregateMetricResult":
        if not record_results:
            raise ValueError("record_results must not be empty")
        first = record_results[0]
        # Non-numeric values such as "Error" or None are left out of the statistics.
        numbers = [r.value for r in record_results if _is_number(r.value)]
        mean = round(sum(numbers) / len(numbers), 4) if numbers else None
        return cls(
            name=first.name,
            display_name=first.display_name,
            method=first.method,
            group=first.group,
            provider=first.provider,
            thresholds=first.thresholds,
            value=mean,
            mean=mean,
            min=min(numbers) if numbers else None,
            max=max(numbers) if numbers else None,
            total_records=len(record_results),
            record_level_metrics=list(record_results),
        )


class MetricsEvaluationResult(BaseModel):
    model_config = ConfigDict(arbitrary_types_allowed=True)

    metrics_result: list[Any] = []
