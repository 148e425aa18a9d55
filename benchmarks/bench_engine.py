"""The engine's time on 1,000 trivial metrics against the time of its outside calls alone.

Both entries. "outside calls alone" makes exactly the calls the engine makes (metric calls,
telemetry, result entity, pandas for the record ids) from a plain Python loop, with no engine in
between; the difference is what the engine itself costs.
Run: .venv/bin/python benchmarks/bench_engine.py  (after scripts/setup.sh)
"""

from __future__ import annotations

import asyncio

from _common import best_of_pair  # first: it settles the BLAS threads before pandas loads

import pandas as pd

from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.entities.evaluation_result import MetricsEvaluationResult
from fexlo_quilbo_tessk.evaluators.impl import velkor_impl
from fexlo_quilbo_tessk.utils import async_util
from fexlo_quilbo_tessk.utils.segment_batch_manager import SegmentBatchManager

METRICS = 1_000


class Metric:
    def __init__(self, name):
        self.name = name
        self.metric_dependencies = []

    def evaluate(self, **kwargs):
        return self.name

    async def evaluate_async(self, **kwargs):
        return self.name


def step(func, event):
    """A telemetry runner without an event loop: the stand-in's track_event never suspends."""
    try:
        func(event).send(None)
    except StopIteration:
        pass


def outside_sync(config, table, metrics, client, runner):
    results = []
    manager = SegmentBatchManager()
    for metric in metrics:
        results.append(metric.evaluate(data=table, configuration=config, api_client=client))
        runner(manager.track_event, {"objectType": "Metric Evaluation", "custom.metric_name": metric.name})
    return MetricsEvaluationResult(metrics_result=[r for r in results if r is not None])


async def outside_async(config, table, metrics, client):
    results, futures = [], []
    manager = SegmentBatchManager()
    for metric in metrics:
        futures.append(metric.evaluate_async(data=table, configuration=config, metrics_result=results, api_client=client))
        await manager.track_event({"objectType": "Metric Evaluation", "custom.metric_name": metric.name})
    SegmentBatchManager()
    results.extend(await async_util.gather_with_concurrency(coros=futures, max_concurrency=10))
    return MetricsEvaluationResult(metrics_result=[r for r in results if r is not None])


def ids_and_checks(config, table):
    # what the engine asks of pandas before any metric runs
    _ = table.empty
    if config.record_id_field in table.columns.to_list():
        table[config.record_id_field].isnull().all()


def main():
    config = GenAIConfiguration()
    table = pd.DataFrame({"input_text": ["a", "b"], "record_id": ["1", "2"]})
    metrics = [Metric(f"m{i}") for i in range(METRICS)]
    client = object()

    print(f"{METRICS:,} trivial metrics per evaluation, best of 5 (of 15 for the runs under 50 ms)")
    for label, runner, repeat in (("stand-in run_in_event_loop", async_util.run_in_event_loop, 5),
                                  ("loop-free runner", step, 15)):
        velkor_impl.run_in_event_loop = runner
        ours, base = best_of_pair(lambda: velkor_impl._evaluate_metrics(config, table, metrics, client),
                                  lambda: (ids_and_checks(config, table),
                                           outside_sync(config, table, metrics, client, runner)), repeat)
        print(f"sync entry, {label:<28} engine {ours * 1e3:8.2f} ms   outside calls alone {base * 1e3:8.2f} ms"
              f"   engine share {(ours - base) / ours:6.1%}")
    velkor_impl.run_in_event_loop = async_util.run_in_event_loop

    ours, base = best_of_pair(lambda: asyncio.run(velkor_impl._evaluate_metrics_async(config, table, metrics, client)),
                              lambda: (ids_and_checks(config, table),
                                       asyncio.run(outside_async(config, table, metrics, client))), 15)
    print(f"async entry, {'asyncio':<27} engine {ours * 1e3:8.2f} ms   outside calls alone {base * 1e3:8.2f} ms"
          f"   engine share {(ours - base) / ours:6.1%}")


if __name__ == "__main__":
    main()
