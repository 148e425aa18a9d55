"""Enumerations shared by metrics and providers."""

from enum import Enum
from typing import Any, Iterable

# Group -> metrics; filled by tests through register_group_metrics().
_GROUP_METRICS: dict["MetricGroup", list[Any]] = {}


class MetricGroup(Enum):
    ANSWER_QUALITY = "answer_quality"
    RETRIEVAL_QUALITY = "retrieval_quality"
    CONTENT_SAFETY = "content_safety"
    TOOL_CALL_QUALITY = "tool_call_quality"

    def get_metrics(self) -> list[Any]:
        # A fresh list so callers cannot mutate the registry.
        return list(_GROUP_METRICS.get(self, []))


def register_group_metrics(group: MetricGroup, metrics: Iterable[Any]) -> None:
    _GROUP_METRICS[group] = list(metrics)


def clear_group_metrics() -> None:
    _GROUP_METRICS.clear()


class EvaluationProvider(Enum):
    DETECTORS = "detectors"
    PLINDOR = "plindor"


class PeltrokSentrelRisks(Enum):
    SOCIAL_BIAS = "social_bias"
    JAILBREAK = "jailbreak"
    VIOLENCE = "violence"
    PROFANITY = "profanity"
    UNETHICAL_BEHAVIOR = "unethical_behavior"
    SEXUAL_CONTENT = "sexual_content"
    EVASIVENESS = "evasiveness"

    @classmethod
    def values(cls) -> list[str]:
        return [member.value for member in cls]


class ModelProviderType(Enum):
    QB_AI = "qb_ai"
    OPENAI = "openai"
    AZURE_OPENAI = "azure_openai"
    PORTKEY = "portkey"
    CUSTOM = "custom"
    VERTEX_AI = "vertex_ai"
    GOOGLE_AI_STUDIO = "google_ai_studio"
    AWS_BEDROCK = "aws_bedrock"
