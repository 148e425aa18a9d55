"""Criteria, options, direct instances and the direct judge.

The judge asks its inference engine once per instance (or per prompt) and picks an option from
the engine's reply, a number in [0, 1] computed from the prompt text alone, so the choice is
deterministic and tests can predict it with `expected_choice`.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any


@dataclass(kw_only=True)
class CriteriaOption:
    name: str
    description: str = ""
    score: Any = None


@dataclass(kw_only=True)
class Criteria:
    name: str
    description: str
    prediction_field: Any = None
    context_fields: Any = None
    options: list[CriteriaOption] = field(default_factory=list)

    def __post_init__(self) -> None:
        if not isinstance(self.description, str):
            raise TypeError(f"criteria description must be a text, got {type(self.description).__name__}")
        if not all(isinstance(o, CriteriaOption) for o in self.options):
            raise TypeError("criteria options must be CriteriaOption objects")


@dataclass(kw_only=True, slots=True)
class DirectInstance:
    context: dict[str, Any]
    response: Any


@dataclass(slots=True)
class DirectResult:
    selected_option: Any
    explanation: str
    feedback: str | None = None


def instance_prompt(criteria: Criteria, instance: DirectInstance) -> str:
    """The text the judge sends for one instance."""
    context = "; ".join(f"{k}: {v}" for k, v in instance.context.items())
    options = ", ".join(o.name for o in criteria.options)
    return f"{criteria.description}\nContext: {context}\nResponse: {instance.response}\nOptions: {options}"


def choose(reply: str, names: list[Any]) -> Any:
    """The option a reply picks: the reply's tenths, modulo the number of options."""
    if not names:
        raise ValueError("the judge has no options to choose from")
    return names[round(float(reply) * 10) % len(names)]


def expected_choice(prompt: str, names: list[Any]) -> Any:
    from plindor.inference import deterministic_reply

    return choose(deterministic_reply(prompt), names)


class DirectJudge:
    def __init__(self, *, inference_engine: Any, generate_feedback: bool = False) -> None:
        self.inference_engine = inference_engine
        self.generate_feedback = generate_feedback

    def _judge(self, prompt: str, names: list[Any]) -> DirectResult:
        (reply,) = self.inference_engine.infer([{"source": prompt}])
        selected = choose(reply, names)
        explanation = f"The judge scored the response {reply}, which best matches '{selected}'."
        feedback = f"Consider what would make the response '{names[0]}'." if self.generate_feedback else None
        return DirectResult(selected_option=selected, explanation=explanation, feedback=feedback)

    def __call__(self, *, instances: list[DirectInstance], criteria: Criteria) -> list[DirectResult]:
        if not isinstance(criteria, Criteria):
            raise TypeError(f"criteria must be a Criteria, got {type(criteria).__name__}")
        if not all(isinstance(instance, DirectInstance) for instance in instances):
            raise TypeError("instances must be DirectInstance objects")
        names = [o.name for o in criteria.options]
        return [self._judge(instance_prompt(criteria, instance), names) for instance in instances]

    def evaluate_with_custom_prompt(self, *, judge_prompts: list[str], valid_outputs: list[Any]) -> list[DirectResult]:
        if not all(isinstance(prompt, str) for prompt in judge_prompts):
            raise TypeError("judge prompts must be texts")
        return [self._judge(prompt, list(valid_outputs)) for prompt in judge_prompts]
