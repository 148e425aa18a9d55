"""Both evaluation entries: default client, dataset conversion, scheduling, events, results."""

from __future__ import annotations

import asyncio
import inspect

import pandas as pd
import pytest

from fexlo_quilbo_tessk.entities.evaluation_result import MetricsEvaluationResult

ENTRIES = ["sync", "async"]


@pytest.fixture(params=ENTRIES)
def entry(request, velkor, arun):
    """Calls one entry and gives its result, whatever its kind."""

    def evaluate(*args, **kwargs):
        if request.param == "sync":
            return velkor._evaluate_metrics(*args, **kwargs)
        return arun(velkor._evaluate_metrics_async(*args, **kwargs))

    evaluate.kind = request.param
    return evaluate


def results(evaluation):
    assert isinstance(evaluation, MetricsEvaluationResult)
    return evaluation.metrics_result


# ---- shared behaviour ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, rows",
    [({"input_text": "x", "other": 1}, 1), ([{"input_text": "x"}, {"input_text": "y"}], 2)],
)
def test_dict_and_list_become_tables(entry, metric, journal, config, client, data, rows):
    m = metric("A")
    entry(config, data, [m], client)
    seen = journal.calls["A"][0]["data"]
    assert isinstance(seen, pd.DataFrame) and len(seen) == rows
    assert "record_id" in seen.columns


@pytest.mark.parametrize("data", [{}, [], pd.DataFrame()])
def test_empty_data_fails_before_any_metric_or_event(entry, metric, journal, config, client, data):
    with pytest.raises(ValueError, match="The provided data is empty for metrics computation."):
        entry(config, data, [metric("A")], client)
    assert [e for e in journal.entries if e[0] in ("run", "event", "create")] == []


def test_table_passed_in_is_the_one_metrics_get_and_gains_ids(entry, metric, journal, config, client, table):
    entry(config, table, [metric("A")], client)
    assert journal.calls["A"][0]["data"] is table
    assert table["record_id"].notna().all()


def test_default_client_made_once_and_shared(entry, velkor, metric, journal, config, table, monkeypatch):
    made = []

    class FakeClient:
        def __init__(self):
            made.append(self)

    monkeypatch.setattr(velkor, "APIClient", FakeClient)
    monkeypatch.setattr(velkor, "api_client_cache", None)
    entry(config, table, [metric("A"), metric("B")])
    entry(config, table, [metric("C")], None)
    assert len(made) == 1
    clients = {id(c["api_client"]) for calls in journal.calls.values() for c in calls}
    assert clients == {id(made[0])} and velkor.api_client_cache is made[0]

    own = object()
    entry(config, table, [metric("D")], own)
    assert journal.calls["D"][0]["api_client"] is own and velkor.api_client_cache is made[0]


def test_false_client_is_replaced_and_failed_construction_retried(entry, velkor, metric, config, table, monkeypatch):
    attempts = []

    def flaky():
        attempts.append(1)
        if len(attempts) == 1:
            raise ConnectionError("no service")
        return "client"

    monkeypatch.setattr(velkor, "APIClient", flaky)
    monkeypatch.setattr(velkor, "api_client_cache", None)
    with pytest.raises(ConnectionError):
        entry(config, table, [metric("A")], 0)
    assert velkor.api_client_cache is None
    entry(config, table, [metric("A")], "")
    assert velkor.api_client_cache == "client" and len(attempts) == 2


def test_none_results_are_dropped_but_seen_by_dependents(entry, metric, journal, config, client, table):
    a = metric("A", result="none")
    b = metric("B", deps=[a])
    evaluation = entry(config, table, [a, b], client)
    assert results(evaluation) == ["result:B"]
    seen = journal.calls["B"][0]["metrics_result"]
    assert seen[0] is None


def test_further_keywords_reach_every_metric(entry, metric, journal, config, client, table):
    entry(config, table, [metric("A")], client, [], max_concurrency=3, flag=True)
    call = journal.calls["A"][0]
    assert call["max_concurrency"] == 3 and call["flag"] is True


@pytest.mark.parametrize("further", [{}, {"max_concurrency": 3, "flag": True}], ids=["none", "two"])
def test_engine_keywords_then_further_ones_in_their_order(entry, metric, journal, config, client, table, further):
    a = metric("A")
    b = metric("B", deps=[a])
    entry(config, table, [a, b], client, [], **further)
    with_results = ["data", "configuration", "metrics_result", "api_client"]
    own = {"A": ["data", "configuration", "api_client"] if entry.kind == "sync" else with_results, "B": with_results}
    for name in "AB":
        assert [k for k in journal.calls[name][0] if k != "seen"] == own[name] + list(further)
        assert [journal.calls[name][0][k] for k in further] == list(further.values())


# made at run time, so not the interned name the engine passes: compared by value
CLASHING_KEYS = {"literal": "metrics_result", "not interned": "".join(["metrics", "_result"])}


def test_metric_failure_ends_the_evaluation(entry, metric, journal, config, client, table):
    with pytest.raises(KeyError, match="broken"):
        entry(config, table, [metric("A"), metric("B", fail=KeyError("broken")), metric("C")], client)
    assert "C" not in journal.calls or entry.kind == "async"


def test_no_metrics_gives_an_empty_result_after_ids(entry, journal, config, client, table):
    assert results(entry(config, table, [], client)) == []
    assert "record_id" in table.columns
    assert [e for e in journal.entries if e[0] == "event"] == []


def test_group_metrics_run_too(entry, metric, config, client, table):
    class Group:
        def __init__(self, metrics):
            self.metrics = metrics

        def get_metrics(self):
            return self.metrics

    evaluation = entry(config, table, [metric("A")], client, [Group([metric("G"), metric("A")])])
    assert sorted(results(evaluation)) == ["result:A", "result:G"]


class ListSub(list):
    pass


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((None, None, ()), {}, "Argument 'metrics' has incorrect type (expected list, got tuple)"),
        ((None, None, None), {}, "Argument 'metrics' has incorrect type (expected list, got NoneType)"),
        ((None, None, []), {"metric_groups": ListSub()}, "Argument 'metric_groups' has incorrect type (expected list, got ListSub)"),
        ((None,), {}, "{}() missing 2 required positional arguments: 'data' and 'metrics'"),
        ((None, None, [], None, [], 6), {}, "{}() takes from 3 to 5 positional arguments but 6 were given"),
        ((None, None, []), {"configuration": 1}, "{}() got multiple values for argument 'configuration'"),
    ],
)
@pytest.mark.parametrize("name", ["_evaluate_metrics", "_evaluate_metrics_async"])
def test_wrong_calls_fail_at_the_call(velkor, name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(velkor, name)(*args, **kwargs)
    assert str(info.value) == message.format(name)


# ---- synchronous entry ------------------------------------------------------------------------


def test_sync_order_keywords_and_events(velkor, metric, journal, config, client, table):
    a = metric("A")
    b = metric("B", deps=[a])
    evaluation = velkor._evaluate_metrics(config, table, [b], client)
    assert results(evaluation) == ["result:A", "result:B"]
    assert journal.entries == [
        ("manager",),
        ("run", "A"),
        ("event", "A", ("objectType", "custom.metric_name")),
        ("run", "B"),
        ("event", "B", ("objectType", "custom.metric_name")),
    ]
    assert list(journal.calls["A"][0]) == ["data", "configuration", "api_client"]
    assert list(journal.calls["B"][0]) == ["data", "configuration", "metrics_result", "api_client"]
    assert journal.calls["B"][0]["metrics_result"] is journal.calls["B"][0]["metrics_result"]


def test_sync_event_text_and_runner(velkor, metric, config, client, table, monkeypatch):
    sent = []

    def runner(func, event):
        sent.append((getattr(func, "__name__", None), event))

    monkeypatch.setattr(velkor, "run_in_event_loop", runner)
    velkor._evaluate_metrics(config, table, [metric("A")], client)
    assert sent == [("track_event", {"objectType": "Metric Evaluation", "custom.metric_name": "A"})]


@pytest.mark.parametrize("key", CLASHING_KEYS.values(), ids=CLASHING_KEYS.keys())
def test_sync_metrics_result_keyword_clash(velkor, metric, journal, config, client, table, key):
    a = metric("A")
    b = metric("B", deps=[a])
    with pytest.raises(TypeError) as info:
        velkor._evaluate_metrics(config, table, [b], client, **{key: []})
    assert str(info.value) == "function() got multiple values for keyword argument 'metrics_result'"
    assert journal.calls["A"][0]["metrics_result"] == []  # metrics without dependencies got it


def test_sync_dependency_listed_after_its_dependent_runs_after(velkor, metric, journal, config, client, table):
    a = metric("A")
    b = metric("B", deps=[a])
    velkor._evaluate_metrics(config, table, [b, a], client)
    assert [e[1] for e in journal.entries if e[0] == "run"] == ["B", "A"]
    assert journal.calls["B"][0]["metrics_result"] == ["result:B", "result:A"]  # the live list


# ---- asynchronous entry -----------------------------------------------------------------------


def test_async_entry_is_a_coroutine_function(velkor):
    fn = velkor._evaluate_metrics_async
    assert inspect.iscoroutinefunction(fn)
    assert str(inspect.signature(fn)) == str(inspect.signature(velkor._evaluate_metrics))


def test_async_call_does_nothing_until_awaited(velkor, metric, journal, config, client, table, arun):
    coro = velkor._evaluate_metrics_async(config, table, [metric("A")], client)
    assert asyncio.iscoroutine(coro) and journal.entries == []
    arun(coro)
    assert ("run", "A") in journal.entries


def test_async_dependency_awaited_early(velkor, metric, journal, config, client, table, arun):
    a = metric("A")
    b = metric("B", deps=[a])
    evaluation = arun(velkor._evaluate_metrics_async(config, table, [b], client))
    assert results(evaluation) == ["result:A", "result:B"]
    steps = [e[:2] for e in journal.entries]
    assert steps == [
        ("manager",),
        ("create", "A"),
        ("event", "A"),
        ("manager",),
        ("run", "A"),
        ("done", "A"),
        ("create", "B"),
        ("event", "B"),
        ("run", "B"),
        ("done", "B"),
    ]
    assert journal.calls["B"][0]["seen"] == ["result:A"]
    assert list(journal.calls["A"][0])[:4] == ["data", "configuration", "metrics_result", "api_client"]


def test_async_shared_dependency_runs_once(velkor, metric, journal, config, client, table, arun):
    a = metric("A")
    b, e = metric("B", deps=[a]), metric("E", deps=[a])
    evaluation = arun(velkor._evaluate_metrics_async(config, table, [b, e], client))
    assert results(evaluation) == ["result:A", "result:B", "result:E"]
    assert len(journal.calls["A"]) == 1 and journal.calls["E"][0]["seen"] == ["result:A"]


def test_async_dependency_with_dependencies_runs_in_the_gather(velkor, metric, journal, config, client, table, arun):
    c = metric("C")
    a = metric("A", deps=[c])
    b = metric("B", deps=[a])
    evaluation = arun(velkor._evaluate_metrics_async(config, table, [b], client))
    # queue [A, B]: A has dependencies, so nothing is awaited early and C never runs
    assert results(evaluation) == ["result:A", "result:B"]
    assert "C" not in journal.calls
    assert journal.calls["A"][0]["seen"] == [] and journal.calls["B"][0]["seen"] == []


def test_async_same_name_last_one_runs_early(velkor, metric, journal, config, client, table, arun):
    x1, x2 = metric("X", result="first"), metric("X", result="second")
    b = metric("B", deps=[metric("X")])
    evaluation = arun(velkor._evaluate_metrics_async(config, table, [x1, x2, b], client))
    assert results(evaluation) == ["second", "first", "result:B"]


def test_async_all_first_pass_events_before_any_run(velkor, metric, journal, config, client, table, arun):
    arun(velkor._evaluate_metrics_async(config, table, [metric("A"), metric("B")], client))
    kinds = [e[0] for e in journal.entries]
    assert kinds.index("run") > max(i for i, k in enumerate(kinds) if k == "event")


@pytest.mark.parametrize("extra, expected", [({}, 10), ({"max_concurrency": 3}, 3)])
def test_async_gather_limit(velkor, metric, journal, config, client, table, arun, monkeypatch, extra, expected):
    seen = {}
    real = velkor.gather_with_concurrency

    async def spy(coros, max_concurrency):
        seen["coros"], seen["limit"] = list(coros), max_concurrency
        return await real(coros=coros, max_concurrency=max_concurrency)

    monkeypatch.setattr(velkor, "gather_with_concurrency", spy)
    arun(velkor._evaluate_metrics_async(config, table, [metric("A"), metric("B")], client, **extra))
    assert seen["limit"] == expected and len(seen["coros"]) == 2
    assert ("max_concurrency" in journal.calls["A"][0]) == bool(extra)


@pytest.mark.parametrize("key", CLASHING_KEYS.values(), ids=CLASHING_KEYS.keys())
def test_async_metrics_result_keyword_clash(velkor, metric, journal, config, client, table, arun, key):
    with pytest.raises(TypeError) as info:
        arun(velkor._evaluate_metrics_async(config, table, [metric("A")], client, **{key: []}))
    assert str(info.value) == "function() got multiple values for keyword argument 'metrics_result'"


@pytest.mark.filterwarnings("ignore:coroutine .* was never awaited:RuntimeWarning")
def test_async_failure_drops_unstarted_coroutines(velkor, metric, journal, config, client, table, arun):
    a = metric("A", fail=KeyError("early"))
    b = metric("B", deps=[a])
    with pytest.raises(KeyError):
        arun(velkor._evaluate_metrics_async(config, table, [metric("Z"), b], client))
    assert "Z" not in journal.calls  # created, never started


def test_async_cancellation_ends_the_evaluation(velkor, config, client, table, arun, journal):
    started = []

    class Slow:
        name = "S"
        metric_dependencies = []

        def evaluate_async(self, **kwargs):
            async def run():
                started.append(1)
                await asyncio.sleep(3600)

            return run()

    async def main():
        task = asyncio.create_task(velkor._evaluate_metrics_async(config, table, [Slow()], client))
        while not started:
            await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return task.cancelled()

    assert arun(main()) is True


def test_module_attributes_are_looked_up_at_each_use(velkor, metric, config, client, table, monkeypatch):
    class Result:
        def __init__(self, metrics_result):
            self.metrics_result = metrics_result

    monkeypatch.setattr(velkor, "MetricsEvaluationResult", Result)
    assert isinstance(velkor._evaluate_metrics(config, table, [metric("A")], client), Result)
    monkeypatch.setattr(velkor, "_resolve_metric_dependencies", lambda metrics, metric_groups: [metric("R")])
    assert velkor._evaluate_metrics(config, table, [metric("A")], client).metrics_result == ["result:R"]
