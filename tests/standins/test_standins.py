"""Checks of the stand-in behaviour the native modules rely on."""

import asyncio
import json
import threading

import pytest

from fexlo_quilbo_tessk.config import AgenticAIConfiguration, GenAIConfiguration
from fexlo_quilbo_tessk.entities.enums import PeltrokSentrelRisks
from fexlo_quilbo_tessk.entities.evaluation_result import MetricsEvaluationResult
from fexlo_quilbo_tessk.providers.tool_call_metric_provider import ToolCallMetricProvider
from fexlo_quilbo_tessk.utils.async_util import gather_with_concurrency, run_in_event_loop
from fexlo_quilbo_tessk.utils.python_utils import transform_str_to_list


async def _double_on_thread(x):
    await asyncio.sleep(0)
    return x * 2, threading.get_ident()


class _Boom(Exception):
    pass


async def _raise(exc):
    raise exc


class TestRunInEventLoop:
    def test_without_running_loop_runs_here(self):
        value, ident = run_in_event_loop(_double_on_thread, 21)
        assert value == 42
        assert ident == threading.get_ident()

    def test_inside_running_loop_uses_worker_thread(self):
        async def outer():
            return run_in_event_loop(_double_on_thread, x=5)

        value, ident = asyncio.run(outer())
        assert value == 10
        assert ident != threading.get_ident()

    @pytest.mark.parametrize("inside_loop", [False, True])
    def test_exception_propagates_unchanged(self, inside_loop):
        exc = _Boom("x")

        def call():
            return run_in_event_loop(_raise, exc)

        async def outer():
            return call()

        with pytest.raises(_Boom) as info:
            asyncio.run(outer()) if inside_loop else call()
        assert info.value is exc


async def _bounded_run(n_tasks, limit):
    running = 0
    peak = 0

    async def work(i):
        nonlocal running, peak
        running += 1
        peak = max(peak, running)
        # Later inputs finish first, so ordering by completion would be wrong.
        await asyncio.sleep(0.001 * (n_tasks - i))
        running -= 1
        return i

    results = await gather_with_concurrency([work(i) for i in range(n_tasks)], limit)
    return results, peak


def _loop_runners():
    runners = [pytest.param(asyncio.run, id="asyncio")]
    try:
        import uvloop
    except ImportError:
        runners.append(pytest.param(None, id="uvloop", marks=pytest.mark.skip("uvloop not installed")))
    else:
        runners.append(pytest.param(uvloop.run, id="uvloop"))
    return runners


class TestGatherWithConcurrency:
    @pytest.mark.parametrize("runner", _loop_runners())
    @pytest.mark.parametrize("n_tasks,limit", [(10, 3), (4, 1), (3, 10)])
    def test_bound_and_input_order(self, runner, n_tasks, limit):
        results, peak = runner(_bounded_run(n_tasks, limit))
        assert results == list(range(n_tasks))
        assert peak == min(n_tasks, limit)

    def test_empty_input(self):
        assert asyncio.run(gather_with_concurrency([], 2)) == []


class TestExtractToolCalls:
    CALLS = [
        {"id": "call_1", "type": "function", "function": {"name": "get_weather", "arguments": '{"city": "Paris"}'}},
        {"id": "call_2", "type": "function", "function": {"name": "get_time", "arguments": {"tz": "UTC"}}},
    ]

    @pytest.mark.parametrize(
        "wrap",
        [
            lambda calls: calls,
            lambda calls: {"tool_calls": calls},
            lambda calls: {"choices": [{"message": {"role": "assistant", "tool_calls": calls}}]},
        ],
        ids=["list", "tool_calls_dict", "message"],
    )
    def test_returns_the_same_list_object(self, wrap):
        calls = list(self.CALLS)
        got = ToolCallMetricProvider.extract_tool_calls_from_response(wrap(calls))
        assert got is calls
        # Arguments are passed through untouched, whichever form they have.
        assert got[0]["function"]["arguments"] == '{"city": "Paris"}'
        assert got[1]["function"]["arguments"] == {"tz": "UTC"}

    def test_none_gives_a_fresh_empty_list(self):
        first = ToolCallMetricProvider.extract_tool_calls_from_response(None)
        second = ToolCallMetricProvider.extract_tool_calls_from_response(None)
        assert first == [] and first is not second

    @pytest.mark.parametrize("bad", ["call_1", 3, {"other": 1}, ("a",), {"tool_calls": "x"}])
    def test_unsupported_shapes_raise(self, bad):
        with pytest.raises(ValueError):
            ToolCallMetricProvider.extract_tool_calls_from_response(bad)


def get_weather(city: str, days: int = 1, metric: bool = True, detail: float | None = None, tags: list[str] = ()):
    """Look up the weather.

    Longer text that must not reach the description.
    """


def no_doc(payload: dict, anything):
    pass


class TestToolsListSchema:
    def test_dump_is_json_and_describes_parameters(self):
        schemas = ToolCallMetricProvider.get_tools_list_schema([get_weather, no_doc])
        dumped = [s.model_dump() for s in schemas]
        assert json.loads(json.dumps(dumped)) == dumped
        assert dumped == [
            {
                "type": "function",
                "function": {
                    "name": "get_weather",
                    "description": "Look up the weather.",
                    "parameters": {
                        "type": "object",
                        "properties": {
                            "city": {"type": "string"},
                            "days": {"type": "integer"},
                            "metric": {"type": "boolean"},
                            "detail": {"type": "number"},
                            "tags": {"type": "array"},
                        },
                        "required": ["city"],
                    },
                },
            },
            {
                "type": "function",
                "function": {
                    "name": "no_doc",
                    "description": "",
                    "parameters": {
                        "type": "object",
                        "properties": {"payload": {"type": "object"}, "anything": {"type": "string"}},
                        "required": ["payload", "anything"],
                    },
                },
            },
        ]


@pytest.mark.parametrize(
    "cell,expected",
    [
        (["a", 1], ["a", "1"]),
        (("x",), ["x"]),
        ('["q1", "q2"]', ["q1", "q2"]),
        (' [1, 2] ', ["1", "2"]),
        ("plain text", ["plain text"]),
        ("[not json", ["[not json"]),
        ('{"k": 1}', ['{"k": 1}']),
        (None, []),
        (float("nan"), []),
        (3, ["3"]),
        (2.5, ["2.5"]),
    ],
)
def test_transform_str_to_list(cell, expected):
    assert transform_str_to_list(cell) == expected


class TestIdentityKept:
    def test_metrics_result_items(self):
        items = [object(), object()]
        result = MetricsEvaluationResult(metrics_result=items)
        assert all(a is b for a, b in zip(result.metrics_result, items, strict=True))

    @pytest.mark.parametrize("model", [GenAIConfiguration, AgenticAIConfiguration])
    def test_configuration_any_fields(self, model):
        class Fields(list):
            pass

        given = {
            "input_fields": ("question",),
            "output_fields": Fields(["answer"]),
            "context_fields": None,
            "reference_fields": ["truth"],
            "tool_calls_field": "tool_calls",
            "tools": [get_weather, no_doc],
            "llm_judge": object(),
        }
        config = model(**given)
        for name, value in given.items():
            assert getattr(config, name) is value, name


def test_risk_values():
    values = PeltrokSentrelRisks.values()
    assert values == [m.value for m in PeltrokSentrelRisks]
    assert "harm" not in values
    assert {"social_bias", "jailbreak", "evasiveness"} <= set(values)
