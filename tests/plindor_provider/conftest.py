"""Fixtures of the metrics library provider tests: configurations, tables, providers, and a
library run that hands back prescribed instances.

The stand-in library computes every score from the record's text, so the expected values of a
real run come from `plindor.metrics.catalog_score` and the judge's `source`.
"""

from __future__ import annotations

import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
from fexlo_quilbo_tessk.config import GenAIConfiguration
from plindor.metrics import catalog_score

PREFIX = "metrics.rag"


def configuration(**fields):
    fields.setdefault("input_fields", ["question_text"])
    fields.setdefault("output_fields", ["answer_text"])
    fields.setdefault("context_fields", ["context_text"])
    fields.setdefault("reference_fields", ["reference_text"])
    return GenAIConfiguration(**fields)


def table(rows=3, index=None, **extra):
    """A dataset with every configured column; ids r0, r1, ..."""
    columns = {
        "question_text": [f"question {i}?" for i in range(rows)],
        "answer_text": [f"answer {i}." for i in range(rows)],
        "context_text": [f'["context {i}a", "context {i}b"]' for i in range(rows)],
        "reference_text": [f"reference {i}" for i in range(rows)],
        "record_id": [f"r{i}" for i in range(rows)],
    }
    columns.update(extra)
    return pd.DataFrame(columns, index=index)


def make_provider(metric_name="context_relevance", method="sentence_bert_bge", *, config=None, prefix=PREFIX,
                  **kwargs):
    return plindor_provider.PlindorProvider(config or configuration(), metric_name,
                                            metric_name.replace("_", " ").title(), method, prefix, **kwargs)


def library_records(provider, data):
    """The records the provider hands to the library for `data` (metadata included)."""
    records = provider._PlindorProvider__pre_process_data(data=data).to_dict(orient="records")
    for record in records:
        record["metadata"] = {"data_classification_policy": ["public"]}
    return records


def catalog_scores(provider, data, name=None):
    text = f"{provider.metric_prefix}.{name or provider.metric_name}.{provider.metric_method}"
    return [catalog_score(text, record) for record in library_records(provider, data)]


class ScriptedLibrary:
    """Stands in for the module's MultiStream and SequentialOperator: records what the provider
    hands over and returns `instances` (a list of instances, or a function of the records)."""

    def __init__(self, instances):
        self.instances = instances
        self.from_iterables_calls = []
        self.operator_steps = []

    @property
    def multi_stream(self):
        library = self

        class MultiStream:
            @staticmethod
            def from_iterables(iterables, **kwargs):
                library.from_iterables_calls.append((iterables, kwargs))
                return {"streams": iterables}

        return MultiStream

    @property
    def operator(self):
        library = self

        class SequentialOperator:
            def __init__(self, **kwargs):
                library.operator_steps.append(kwargs)

            def __call__(self, multi_stream):
                records = multi_stream["streams"]["test"]
                made = library.instances(records) if callable(library.instances) else library.instances
                return {"test": iter(made)}

        return SequentialOperator

    @property
    def records(self):
        return self.from_iterables_calls[-1][0]["test"]


def scored(*scores):
    return [{"score": {"instance": {"score": score}}} for score in scores]


@pytest.fixture
def script(monkeypatch):
    """script(instances) makes the provider's library run return those instances."""

    def install(instances):
        library = ScriptedLibrary(instances)
        monkeypatch.setattr(plindor_provider, "MultiStream", library.multi_stream)
        monkeypatch.setattr(plindor_provider, "SequentialOperator", library.operator)
        return library

    return install


class LibraryMetric:
    """A metric object as the engine sees it, computed by a new provider for each evaluation."""

    def __init__(self, name, method, prefix=PREFIX, **provider_kwargs):
        self.name, self.method, self.prefix = name, method, prefix
        self.metric_dependencies = []
        self.provider_kwargs = provider_kwargs

    def provider(self, configuration, kwargs):
        return plindor_provider.PlindorProvider(configuration, self.name, self.name.title(), self.method, self.prefix,
                                                **self.provider_kwargs, **kwargs)

    def evaluate(self, data, configuration, **kwargs):
        return self.provider(configuration, kwargs).evaluate(data)

    async def evaluate_async(self, data, configuration, **kwargs):
        return await self.provider(configuration, kwargs).evaluate_async(data)
