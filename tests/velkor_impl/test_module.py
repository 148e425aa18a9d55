"""The engine module's namespace, and its memory over many evaluations."""

from __future__ import annotations

import pytest

NAMESPACE = [
    "uuid",
    "pd",
    "APIClient",
    "AgenticAIConfiguration",
    "GenAIConfiguration",
    "MetricGroup",
    "MetricsEvaluationResult",
    "GenAIMetric",
    "gather_with_concurrency",
    "run_in_event_loop",
    "SegmentBatchManager",
    "api_client_cache",
    "_evaluate_metrics",
    "_evaluate_metrics_async",
    "_resolve_metric_dependencies",
    "__populate_record_id_timestamp",
    "__validate_data",
]


def test_namespace_in_order(velkor):
    own = [k for k in vars(velkor) if k not in ("__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                                                 "__builtins__")]
    assert own == NAMESPACE
    import pandas
    import uuid

    assert velkor.pd is pandas and velkor.uuid is uuid
    for fn in NAMESPACE[12:]:
        f = getattr(velkor, fn)
        assert f.__name__ == fn and f.__qualname__ == fn
        assert f.__module__ == "fexlo_quilbo_tessk.evaluators.impl.velkor_impl"


def test_entry_defaults_are_their_own_shared_lists(velkor):
    sync_default = velkor._evaluate_metrics.__defaults__
    async_default = velkor._evaluate_metrics_async.__defaults__
    assert sync_default[0] is None and sync_default[1] == []
    assert sync_default[1] is not async_default[1]


class Table:
    """The least a table must offer the engine: emptiness, column names, a filled id column."""

    empty = False

    class columns:
        @staticmethod
        def to_list():
            return ["record_id"]

    class Column:
        @staticmethod
        def isnull():
            class Nulls:
                @staticmethod
                def all():
                    return False

            return Nulls()

    def __getitem__(self, name):
        return self.Column()

    def __len__(self):
        return 1


class Metric:
    def __init__(self, name, deps=()):
        self.name = name
        self.metric_dependencies = list(deps)

    def evaluate(self, **kwargs):
        return self.name

    async def evaluate_async(self, **kwargs):
        return self.name


class Manager:
    async def track_event(self, event):
        return None


@pytest.mark.parametrize("kind", ["sync", "async"])
def test_memory_flat_over_many_evaluations(velkor, monkeypatch, config, arun, memory_growth, kind):
    monkeypatch.setattr(velkor, "SegmentBatchManager", Manager)
    monkeypatch.setattr(velkor, "run_in_event_loop", lambda func, event: None)
    monkeypatch.setattr(velkor, "MetricsEvaluationResult", lambda metrics_result: metrics_result)
    table = Table()
    a = Metric("A")
    metrics = [a, Metric("B", [a])]

    if kind == "sync":

        def run(n):
            for _ in range(n):
                velkor._evaluate_metrics(config, table, metrics, "client")
    else:

        def run(n):
            async def loop():
                for _ in range(n):
                    await velkor._evaluate_metrics_async(config, table, metrics, "client")

            arun(loop())

    rss, objects = memory_growth(run)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)
