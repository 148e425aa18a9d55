"""The demo's metrics of the metrics library provider: one catalog metric and one judge metric."""

from __future__ import annotations

from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.foundation_model import CustomFoundationModel
from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge
from fexlo_quilbo_tessk.entities.metric import GenAIMetric
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold
from fexlo_quilbo_tessk.providers.plindor_provider import PlindorProvider

PREFIX = "metrics.rag"


class LibraryMetric(GenAIMetric):
    """A metric computed by the metrics library provider, made the way the package's metrics make it."""

    llm_judge: LLMJudge | None = None

    def _provider(self, configuration, kwargs):
        return PlindorProvider(configuration, self.name, self.display_name, self.method, PREFIX,
                               metric_group=self.group, llm_judge=self.llm_judge, thresholds=self.thresholds,
                               **kwargs)

    def evaluate(self, data, configuration, **kwargs):
        return self._provider(configuration, kwargs).evaluate(data)

    async def evaluate_async(self, data, configuration, **kwargs):
        return await self._provider(configuration, kwargs).evaluate_async(data)


def long_word_share(prompt: str) -> float:
    """The judge model of the demo: the share of the prompt's distinct words longer than six letters."""
    words = set(prompt.lower().split())
    return round(sum(1 for w in words if len(w) > 6) / max(len(words), 1), 2)


def answer_similarity():
    return LibraryMetric(name="answer_similarity", display_name="Answer Similarity", method="sentence_bert_mini_lm",
                         group=MetricGroup.ANSWER_QUALITY, thresholds=[MetricThreshold(type="lower_limit", value=0.5)])


def answer_correctness():
    judge = LLMJudge(model=CustomFoundationModel(long_word_share, model_id="long-word-share"))
    return LibraryMetric(name="answer_correctness", display_name="Answer Correctness", method="llm_as_judge",
                         group=MetricGroup.ANSWER_QUALITY, thresholds=[MetricThreshold(type="lower_limit", value=0.5)],
                         llm_judge=judge)


# (column name, factory of a fresh metric object), appended to the demo's METRICS.
METRICS = [
    ("answer_similarity", answer_similarity),
    ("answer_correctness", answer_correctness),
]
