"""Metric threshold model."""

from pydantic import BaseModel


class MetricThreshold(BaseModel):
    type: str = "lower_limit"
    value: float = 0.5
