"""Base class for generative-AI metrics."""

from typing import Any

from pydantic import BaseModel, ConfigDict


class GenAIMetric(BaseModel):
    model_config = ConfigDict(arbitrary_types_allowed=True)

    name: str
    display_name: str | None = None
    method: str | None = None
    group: Any = None
    thresholds: list[Any] = []
    metric_dependencies: list[Any] = []

    def evaluate(self, data: Any, configuration: Any, **kwargs: Any) -> Any:
        raise NotImplementedError(f"{type(self).__name__}.evaluate is not implemented")

    async def evaluate_async(self, data: Any, configuration: Any, **kwargs: Any) -> Any:
        raise NotImplementedError(f"{type(self).__name__}.evaluate_async is not implemented")
