"""The package's engine over a user's scoring function."""

from typing import Any

from plindor.inference.base import InferenceEngine


class CustomFunctionInferenceEngine(InferenceEngine):
    """Calls `scoring_fn(source)` once per instance; its result, as text, is the reply."""

    def reply(self, source: str) -> str:
        return str(self.scoring_fn(source))

    def __init__(self, *, scoring_fn: Any, model_name: Any, context: Any, num_parallel_requests: Any) -> None:
        super().__init__(scoring_fn=scoring_fn, model_name=model_name, context=context,
                         num_parallel_requests=num_parallel_requests)
