"""The criteria judge provider's metrics in the demo: one criteria metric, one prompt-template metric.

Both judge each record through the stand-in criteria-judging library (no network). Their values go
into the demo's table like every other metric's; the option each record got (its label) is kept
and printed as a small table of its own when the demo ends (one label where both entries agree).
"""

from __future__ import annotations

import atexit
from typing import Any

from fexlo_quilbo_tessk.entities.credentials import QbAICredentials
from fexlo_quilbo_tessk.entities.criteria import Option
from fexlo_quilbo_tessk.entities.enums import MetricGroup, ModelProviderType
from fexlo_quilbo_tessk.entities.foundation_model import ModelProvider, QbAIFoundationModel
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.entities.metric import GenAIMetric
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from fexlo_quilbo_tessk.providers.sorvik_provider import SorvikProvider

# (entry, metric display name) -> [(question, label), ...], filled as the metrics are evaluated
LABELS: dict[tuple[str, str], list[tuple[str, Any]]] = {}


def demo_judge():
    credentials = QbAICredentials(url="https://serving.quilbo.test", api_key="demo-key")
    model = QbAIFoundationModel(model_id="judge-model", project_id="demo-project",
                                provider=ModelProvider(type=ModelProviderType.QB_AI, credentials=credentials))
    return LLMJudge(model=model)


class JudgeMetric(GenAIMetric):
    """A metric computed by the criteria judge provider, made the way the package's metrics make it."""

    llm_judge: Any = None
    options: list[Any] = []
    criteria_description: str | None = None
    prompt_template: str | None = None
    context_fields: list[str] = []
    prediction_field: str | None = None

    def _provider(self):
        return SorvikProvider(
            self.name, self.display_name, "numeric", self.llm_judge, self.options,
            criteria_description=self.criteria_description, prompt_template=self.prompt_template,
            context_fields=self.context_fields, prediction_field=self.prediction_field,
            metric_group=self.group, metric_method=self.method, thresholds=self.thresholds,
        )  # fmt: skip

    def _keep_labels(self, entry, data, result):
        questions = data["input_text"].tolist()
        LABELS[(entry, self.display_name)] = [(q, r.label) for q, r in zip(questions, result.record_level_metrics)]
        return result

    def evaluate(self, data, configuration, **kwargs):
        return self._keep_labels("synchronous", data, self._provider().evaluate(data))

    async def evaluate_async(self, data, configuration, **kwargs):
        return self._keep_labels("asynchronous", data, await self._provider().evaluate_async(data))


def criteria_metric():
    return JudgeMetric(
        name="answer_accuracy", display_name="Answer Accuracy", method="llm_as_judge",
        group=MetricGroup.ANSWER_QUALITY, thresholds=[MetricThreshold(type="lower_limit", value=0.5)],
        llm_judge=demo_judge(),
        criteria_description="Is the {generated_text} a correct answer to {input_text}, given {context}?",
        options=[
            Option(name="Correct", description="The {generated_text} is correct and complete.", value=1.0),
            Option(name="Partly", description="The {generated_text} is partly correct.", value=0.5),
            Option(name="Incorrect", description="The {generated_text} contradicts {context}.", value=0.0),
        ],
        context_fields=["input_text", "context"], prediction_field="generated_text",
    )  # fmt: skip


def prompt_template_metric():
    return JudgeMetric(
        name="answer_tone", display_name="Answer Tone", method="llm_as_judge", group=MetricGroup.ANSWER_QUALITY,
        llm_judge=demo_judge(),
        prompt_template="Question: {input_text}\nAnswer: {generated_text}\nIs the tone of the answer "
                        "friendly, neutral or curt? Reply with one word.",
        options=[Option(name="Friendly", value=1.0), Option(name="Neutral", value=0.5), Option(name="Curt", value=0.0)],
    )  # fmt: skip


# The entries demo.py appends to its METRICS list.
METRICS = [
    ("answer_accuracy", criteria_metric),
    ("answer_tone", prompt_template_metric),
]


def print_labels():
    """One column per metric; a record whose two entries disagree shows both labels."""
    if not LABELS:
        return
    names = list(dict.fromkeys(name for _, name in LABELS))
    width = 19
    print("\ncriteria judge labels (one where both engine entries agree, else sync / async)")
    print("record".ljust(42) + "".join(name.rjust(width) for name in names))
    questions = [q for q, _ in next(iter(LABELS.values()))]
    for i, question in enumerate(questions):
        cells = []
        for name in names:
            labels = list(dict.fromkeys(str(LABELS[(e, name)][i][1]) for e in ("synchronous", "asynchronous")
                                        if (e, name) in LABELS))
            cells.append(" / ".join(labels).rjust(width))
        print((question[:39] + "…" if len(question) > 40 else question).ljust(42) + "".join(cells))


atexit.register(print_labels)
