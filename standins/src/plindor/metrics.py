"""The catalog of ready metrics, named by texts "metrics.<...>.<metric>.<method>".

A catalog metric's score is computed from the metric's text and the instance's fields (all but
"metadata" and "record_id"), so a test can predict it with `catalog_score`. Scores have six
decimals, so rounding has work to do, and lie in [0, 1], except for the metrics whose scores can
fall below zero (similarities of embeddings): those lie in [-0.5, 1], so clipping has work to do.
"""

from __future__ import annotations

import zlib
from typing import Any

CATALOG_PREFIX = "metrics."
_NOT_SCORED = ("metadata", "record_id")
# (metric, method) pairs that can score below zero: the ones the metrics library provider clips.
BELOW_ZERO = frozenset({
    ("context_relevance", "sentence_bert_bge"),
    ("context_relevance", "sentence_bert_mini_lm"),
    ("faithfulness", "sentence_bert_mini_lm"),
    ("answer_correctness", "sentence_bert_mini_lm"),
})  # fmt: skip


class CatalogNotFoundError(LookupError):
    pass


def catalog_score(text: str, instance: dict[str, Any]) -> float:
    fields = "|".join(f"{key}={instance[key]!r}" for key in sorted(instance) if key not in _NOT_SCORED)
    crc = zlib.crc32(f"{text}|{fields}".encode("utf-8"))
    metric, method = text.rsplit(".", 2)[-2:]
    if (metric, method) in BELOW_ZERO:
        return ((crc % 1_500_001) - 500_000) / 1_000_000
    return (crc % 1_000_001) / 1_000_000


class CatalogMetric:
    def __init__(self, text: str) -> None:
        self.text = text
        self.main_score = text.rsplit(".", 2)[-2]

    def process_instance(self, instance: dict[str, Any]) -> dict[str, Any]:
        score = catalog_score(self.text, instance)
        instance["score"] = {"instance": {"score": score, self.main_score: score}, "global": {}}
        return instance

    def __repr__(self) -> str:
        return f"CatalogMetric({self.text!r})"


def fetch_metric(text: str) -> CatalogMetric:
    parts = text.split(".")
    if not text.startswith(CATALOG_PREFIX) or len(parts) < 4 or not all(parts):
        raise CatalogNotFoundError(f"'{text}' is not found in the catalog")
    return CatalogMetric(text)
