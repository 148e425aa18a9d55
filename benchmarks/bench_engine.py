"""The engine against a pure-Python engine that does the same, on trivial metrics.

Both entries, side by side with the Python functions below: the same steps, written as a Python
module would write them, calling the same outside objects through module globals of this script.
The main rows run without an event loop (telemetry and metric coroutines never suspend, the
gather awaits the coroutines one after another, the telemetry manager keeps the events of its own
evaluation only), so that the engines' own work is what differs; the rows on asyncio and on the
stand-in `run_in_event_loop` show the same with the loop's costs added to both sides. The dependency rows give every metric one dependency that is not queued,
so the queue is built with a fresh list of names for every test (quadratic in the metrics).
Run: .venv/bin/python benchmarks/bench_engine.py  (after scripts/setup.sh)
"""

from __future__ import annotations

import asyncio
import gc
import uuid

from _common import best_of_pair  # first: it settles the BLAS threads before pandas loads

import pandas as pd

from fexlo_quilbo_tessk.clients.api_client import APIClient
from fexlo_quilbo_tessk.entities.evaluation_result import MetricsEvaluationResult
from fexlo_quilbo_tessk.evaluators.impl import velkor_impl
from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.utils import async_util

run_in_event_loop = async_util.run_in_event_loop
gather_with_concurrency = async_util.gather_with_concurrency
METRICS = 1_000
DEPENDENCY_COUNTS = (100, 1_000, 3_000)

# ---- the pure-Python engine ---------------------------------------------------------------------

api_client_cache = None


def _check_list(name, value):
    # the entry test of a parameter declared as a list: exactly a list
    if type(value) is not list:
        raise TypeError(f"Argument '{name}' has incorrect type (expected list, got {type(value).__name__})")


def __validate_data(configuration, data):
    if data.empty:
        raise ValueError("The provided data is empty for metrics computation.")


def __populate_record_id_timestamp(configuration, data):
    if configuration.record_id_field not in data.columns.to_list() or (
        data[configuration.record_id_field].isnull().all()
    ):
        data[configuration.record_id_field] = [str(uuid.uuid4()) for _ in range(len(data))]


def _resolve_metric_dependencies(metrics=[], metric_groups=[]):  # noqa: B006 (shared, never changed)
    _check_list("metrics", metrics)
    _check_list("metric_groups", metric_groups)
    metrics_queue = metrics.copy()
    for metric in metrics:
        for dependency in metric.metric_dependencies:
            if dependency.name not in [m.name for m in metrics_queue]:
                metrics_queue.insert(0, dependency)
    for group in metric_groups:
        for metric in group.get_metrics():
            if metric.name not in [m.name for m in metrics_queue]:
                metrics_queue.append(metric)
    return metrics_queue


def _prepare(configuration, data, metrics, api_client, metric_groups):
    global api_client_cache
    if not api_client:
        if not api_client_cache:
            api_client_cache = APIClient()
        api_client = api_client_cache
    if isinstance(data, dict):
        data = pd.DataFrame([data])
    if isinstance(data, list):
        data = pd.DataFrame(data)
    __validate_data(configuration=configuration, data=data)
    __populate_record_id_timestamp(configuration=configuration, data=data)
    all_metrics = _resolve_metric_dependencies(metrics=metrics, metric_groups=metric_groups)
    return api_client, data, all_metrics


def _evaluate_metrics(configuration, data, metrics, api_client=None, metric_groups=[], **kwargs):  # noqa: B006
    _check_list("metrics", metrics)
    _check_list("metric_groups", metric_groups)
    api_client, data, all_metrics = _prepare(configuration, data, metrics, api_client, metric_groups)
    results = []
    segment_manager = SegmentBatchManager()
    for metric in all_metrics:
        if metric.metric_dependencies:
            result = metric.evaluate(data=data, configuration=configuration, metrics_result=results,
                                     api_client=api_client, **kwargs)
        else:
            result = metric.evaluate(data=data, configuration=configuration, api_client=api_client, **kwargs)
        results.append(result)
        run_in_event_loop(segment_manager.track_event,
                          {"objectType": "Metric Evaluation", "custom.metric_name": metric.name})
    return MetricsEvaluationResult(metrics_result=[r for r in results if r is not None])


def _evaluate_metrics_async(configuration, data, metrics, api_client=None, metric_groups=[], **kwargs):  # noqa: B006
    # the arguments are checked by the call, before a coroutine exists
    _check_list("metrics", metrics)
    _check_list("metric_groups", metric_groups)
    return _evaluate_metrics_async_body(configuration, data, metrics, api_client, metric_groups, kwargs)


async def _evaluate_metrics_async_body(configuration, data, metrics, api_client, metric_groups, kwargs):
    api_client, data, all_metrics = _prepare(configuration, data, metrics, api_client, metric_groups)
    results, futures, metrics_with_dependencies = [], [], []
    dependency_metric_map = {}
    segment_manager = SegmentBatchManager()
    for metric in all_metrics:
        if metric.metric_dependencies:
            metrics_with_dependencies.append(metric)
            continue
        futures.append(metric.evaluate_async(data=data, configuration=configuration, metrics_result=results,
                                             api_client=api_client, **kwargs))
        await segment_manager.track_event({"objectType": "Metric Evaluation", "custom.metric_name": metric.name})
        dependency_metric_map[metric.name] = futures[-1]
    segment_manager = SegmentBatchManager()
    for metric in metrics_with_dependencies:
        for dependency in metric.metric_dependencies:
            if dependency.name in dependency_metric_map:
                results.append(await dependency_metric_map[dependency.name])
                coroutine = dependency_metric_map.pop(dependency.name)
                futures.remove(coroutine)
        futures.append(metric.evaluate_async(data=data, configuration=configuration, metrics_result=results,
                                             api_client=api_client, **kwargs))
        await segment_manager.track_event({"objectType": "Metric Evaluation", "custom.metric_name": metric.name})
    results.extend(await gather_with_concurrency(coros=futures, max_concurrency=kwargs.get("max_concurrency", 10)))
    return MetricsEvaluationResult(metrics_result=[r for r in results if r is not None])


# ---- the outside world of the run ---------------------------------------------------------------


class SegmentBatchManager:
    """Telemetry that keeps the events of one evaluation (the stand-in keeps every event of the
    process in a class-level list, which would grow through the run)."""

    def __init__(self):
        self.events = []

    async def track_event(self, event):
        self.events.append(event)


velkor_impl.SegmentBatchManager = SegmentBatchManager


class Metric:
    def __init__(self, name, dependencies=()):
        self.name = name
        self.metric_dependencies = list(dependencies)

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


async def gather_in_turn(coros, max_concurrency):
    """A gather without an event loop: one coroutine at a time is within any limit."""
    return [await c for c in coros]


def drive(coro):
    """Runs a coroutine that never suspends to its end."""
    try:
        coro.send(None)
    except StopIteration as stop:
        return stop.value
    raise RuntimeError("the coroutine suspended")


def set_outside(runner, gather):
    """The same outside functions for both engines, each through its own module globals."""
    global run_in_event_loop, gather_with_concurrency
    velkor_impl.run_in_event_loop = run_in_event_loop = runner
    velkor_impl.gather_with_concurrency = gather_with_concurrency = gather


def compare(label, ours, python, repeat, unit_count):
    assert ours() == python(), "both engines must give the same result"
    gc.collect()
    gc.disable()  # its passes over the many objects made here would land on one side by chance
    try:
        t_ours, t_python = best_of_pair(ours, python, repeat)
    finally:
        gc.enable()
    print(f"{label:<52} engine {t_ours * 1e3:8.2f} ms   Python engine {t_python * 1e3:8.2f} ms"
          f"   ({t_ours / unit_count * 1e9:6.0f} ns/metric)   ratio {t_ours / t_python:5.2f}")


def main():
    config = GenAIConfiguration()
    table = pd.DataFrame({"input_text": ["a", "b"], "record_id": ["1", "2"]})
    metrics = [Metric(f"m{i}") for i in range(METRICS)]
    client = object()

    print(f"{METRICS:,} trivial metrics per evaluation; best of 40 (9 on asyncio, 3 with a loop per event); "
          "ratio = engine / Python engine")
    set_outside(step, gather_in_turn)
    compare("sync entry, no event loop",
            lambda: velkor_impl._evaluate_metrics(config, table, metrics, client),
            lambda: _evaluate_metrics(config, table, metrics, client), 40, METRICS)
    compare("async entry, no event loop",
            lambda: drive(velkor_impl._evaluate_metrics_async(config, table, metrics, client)),
            lambda: drive(_evaluate_metrics_async(config, table, metrics, client)), 40, METRICS)
    compare("sync entry, further keyword max_concurrency=3",
            lambda: velkor_impl._evaluate_metrics(config, table, metrics, client, max_concurrency=3),
            lambda: _evaluate_metrics(config, table, metrics, client, max_concurrency=3), 40, METRICS)

    set_outside(async_util.run_in_event_loop, async_util.gather_with_concurrency)
    compare("async entry, asyncio, stand-in gather",
            lambda: asyncio.run(velkor_impl._evaluate_metrics_async(config, table, metrics, client)),
            lambda: asyncio.run(_evaluate_metrics_async(config, table, metrics, client)), 9, METRICS)
    compare("sync entry, stand-in run_in_event_loop",
            lambda: velkor_impl._evaluate_metrics(config, table, metrics, client),
            lambda: _evaluate_metrics(config, table, metrics, client), 3, METRICS)

    print()
    print("one dependency per metric, not queued; no event loop")
    set_outside(step, gather_in_turn)
    for count in DEPENDENCY_COUNTS:
        dependent = [Metric(f"m{i}", [Metric(f"d{i}")]) for i in range(count)]
        repeat = 15 if count <= 1_000 else 5
        compare(f"sync entry, {count:,} metrics",
                lambda: velkor_impl._evaluate_metrics(config, table, dependent, client),
                lambda: _evaluate_metrics(config, table, dependent, client), repeat, count)
        compare(f"async entry, {count:,} metrics",
                lambda: drive(velkor_impl._evaluate_metrics_async(config, table, dependent, client)),
                lambda: drive(_evaluate_metrics_async(config, table, dependent, client)), repeat, count)
    set_outside(async_util.run_in_event_loop, async_util.gather_with_concurrency)


if __name__ == "__main__":
    main()
