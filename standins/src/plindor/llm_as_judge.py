"""The task-based LLM-as-judge metric: asks its inference engine once per instance for a score."""

from __future__ import annotations

from typing import Any

_KEYWORDS = ("inference_model", "format", "template", "task", "main_score", "prediction_field", "infer_log_probs",
             "judge_to_generator_fields_mapping")


class TaskBasedLLMasJudge:
    def __init__(self, *, inference_model: Any, format: Any, template: str, task: str, main_score: str,
                 prediction_field: str, infer_log_probs: bool, judge_to_generator_fields_mapping: dict) -> None:
        values = locals()
        self.kwargs = {name: values[name] for name in _KEYWORDS}
        for name, value in self.kwargs.items():
            setattr(self, name, value)
        if not callable(getattr(inference_model, "infer", None)):
            raise TypeError(f"inference_model must be an inference engine, not {type(inference_model).__name__}")
        if not (template.startswith("templates.") and task.startswith("tasks.")):
            raise ValueError(f"unknown template or task: {template!r}, {task!r}")

    def source(self, instance: dict[str, Any]) -> str:
        """The prompt text the engine gets for `instance`."""
        text = f"{self.template}|{self.task}|{instance[self.prediction_field]!r}"
        return self.format.render(text) if self.format is not None else text

    def process_instance(self, instance: dict[str, Any]) -> dict[str, Any]:
        # Data leaves for a model only under a declared classification policy.
        policy = instance["metadata"]["data_classification_policy"]
        (reply,) = self.inference_model.infer([{"source": self.source(instance), "data_classification_policy": policy}])
        score = float(reply)
        instance["score"] = {"instance": {"score": score, self.main_score: score}, "global": {}}
        return instance
