"""Replies become record results and an aggregate; failures of an evaluation are wrapped."""

import asyncio
from types import SimpleNamespace

import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.entities.base_classes import Error
from fexlo_quilbo_tessk.entities.enums import MetricGroup
from fexlo_quilbo_tessk.entities.evaluation_result import AggregateMetricResult
from fexlo_quilbo_tessk.entities.metric_threshold import MetricThreshold

from .conftest import make_provider, table


def scored(*scores):
    return {"detections": [{"detection_type": "d", "score": s} for s in scores]}


def failed(code="503", message="{'message': 'Service Unavailable'}"):
    return {"error": Error(code=code, message_en=message)}


def post_process(metric, replies, ids=None, **kwargs):
    provider = make_provider(metric, **kwargs)
    ids = [f"r{i}" for i in range(len(replies))] if ids is None else ids
    return provider._BrontalProvider__post_process(replies, ids)


def typed(values):
    return [(type(v), v) for v in values]


VALUES = [
    ("accuracy metric inverts", "faithfulness", [scored(0.2), scored(0.5)], [0.8, 0.5], 0.65, 0.5, 0.8),
    ("other metric keeps the score", "hap", [scored(0.2), scored(0.5)], [0.2, 0.5], 0.35, 0.2, 0.5),
    ("rounded to four places", "hap", [scored(0.123456)], [0.1235], 0.1235, 0.1235, 0.1235),
    ("rounded after inverting", "answer_relevance", [scored(0.123456)], [0.8765], 0.8765, 0.8765, 0.8765),
    ("no detection is integer zero", "answer_relevance", [scored(), scored(0.25)], [0, 0.75], 0.375, 0, 0.75),
    ("integer score stays integer", "topic_relevance", [scored(1), scored(0)], [0, 1], 0.5, 0, 1),
    ("only the first detection counts", "hap", [scored(0.1, 0.9)], [0.1], 0.1, 0.1, 0.1),
    # 0.00035 is stored a little below the half, so it rounds down (scaling by 10**4 would round up).
    ("rounding judged on the stored value", "hap", [scored(0.00035), scored(0.00045)], [0.0003, 0.0004], 0.0003,
     0.0003, 0.0004),
    ("half goes to even", "hap", [scored(0.5), scored(0.25)], [0.5, 0.25], 0.375, 0.25, 0.5),
]  # fmt: skip


@pytest.mark.parametrize("metric, replies, values, mean, low, high", [v[1:] for v in VALUES],
                         ids=[v[0] for v in VALUES])
def test_successful_replies(metric, replies, values, mean, low, high):
    result = post_process(metric, replies)
    assert typed(r.value for r in result.record_level_metrics) == typed(values)
    assert (result.value, result.mean, result.min, result.max) == (mean, mean, low, high)
    assert type(result.mean) is float and result.value is result.mean
    assert (result.total_records, result.errors) == (len(replies), None)


@pytest.mark.parametrize("metric, scores", [("hap", [0.123456, 0.5, 0.98765]), ("faithfulness", [0.123456, 1, 0])],
                         ids=["scores kept", "scores inverted, integers among them"])
def test_a_replaced_round_is_honoured_as_by_python_code(round_side_by_side, metric, scores):
    def native():
        result = post_process(metric, [scored(s) for s in scores])
        return [r.value for r in result.record_level_metrics], result.mean

    def python(round4):
        values = [round4(1 - s) if metric in brontal.ACCURACY_METRICS else round4(s) for s in scores]
        return values, round4(sum(values) / len(values))

    ours, python_module = round_side_by_side(brontal, native, python)
    assert ours == python_module


def test_record_and_aggregate_fields():
    group, thresholds = MetricGroup.ANSWER_QUALITY, [MetricThreshold(value=0.7)]
    provider = make_provider("hap", method="m", metric_group=group, thresholds=thresholds)
    result = provider._BrontalProvider__post_process([scored(0.5)], ["id-1"])
    assert isinstance(result, AggregateMetricResult)
    (record,) = result.record_level_metrics
    shared = dict(name="hap", display_name="Hap", method="m", group=group, provider="detectors", thresholds=thresholds)
    fields = [*shared, "record_id", "value", "errors"]
    assert {k: getattr(record, k) for k in fields} == {**shared, "record_id": "id-1", "value": 0.5, "errors": None}
    assert {k: getattr(result, k) for k in shared} == shared


def test_one_failed_and_one_successful_reply():
    result = post_process("faithfulness", [failed(), scored(0.3)])
    bad, good = result.record_level_metrics
    assert (bad.value, bad.errors) == (None, [Error(code="503", message_en="{'message': 'Service Unavailable'}")])
    assert (good.value, good.errors) == (0.7, None)
    assert (result.value, result.min, result.max, result.mean, result.total_records) == (0.7, 0.7, 0.7, 0.7, 2)
    assert result.errors is None


def test_all_failed_replies():
    replies = [failed("500", "a"), failed("REQUEST_FAILED", "")]
    result = post_process("hap", replies)
    assert [r.value for r in result.record_level_metrics] == [None, None]
    assert (result.value, result.min, result.max, result.mean, result.total_records) == ("Error", None, None, None, 2)
    assert result.errors == [Error(code="500", message_en="a"), Error(code="REQUEST_FAILED", message_en="")]
    assert result.errors[0] is not result.record_level_metrics[0].errors[0]


def test_no_replies_at_all():
    result = post_process("hap", [])
    assert (result.value, result.total_records, result.record_level_metrics, result.errors) == ("Error", 0, [], [])
    assert (result.min, result.max, result.mean) == (None, None, None)


def test_the_error_message_is_turned_into_text():
    result = post_process("hap", [{"error": SimpleNamespace(code="418", message_en=12)}])
    assert result.errors == [Error(code="418", message_en="12")]


@pytest.mark.parametrize("replies, ids, records, total", [
    ([scored(0.1)], ["a", "b", "c"], ["a"], 1),
    ([scored(0.1), scored(0.2), failed()], ["a"], ["a"], 3),
], ids=["more ids", "more replies"])
def test_replies_and_ids_pair_to_the_shorter(replies, ids, records, total):
    result = post_process("hap", replies, ids)
    assert [r.record_id for r in result.record_level_metrics] == records and result.total_records == total


BAD_REPLIES = [
    ("none", None, TypeError),
    ("an exception object", RuntimeError("boom"), TypeError),
    ("no detections", {"result": []}, KeyError),
    ("no score", {"detections": [{"detection_type": "d"}]}, KeyError),
    ("text score", scored("0.5"), TypeError),
    ("error without code", {"error": {"message": "x"}}, AttributeError),
]


@pytest.mark.parametrize("reply, error", [b[1:] for b in BAD_REPLIES], ids=[b[0] for b in BAD_REPLIES])
def test_unusable_replies_fail(reply, error):
    with pytest.raises(error):
        post_process("faithfulness", [reply])


@pytest.mark.parametrize("results, ids, param, got", [
    ((), [], "results", "tuple"), (None, [], "results", "NoneType"), ([], (), "record_ids", "tuple"),
])
def test_post_process_takes_only_lists(results, ids, param, got):
    with pytest.raises(TypeError) as info:
        make_provider()._BrontalProvider__post_process(results, ids)
    assert str(info.value) == f"Argument '{param}' has incorrect type (expected list, got {got})"


# -- evaluate_async: its guarded block ------------------------------------------------------


class ScriptedPreProcessing(brontal.BrontalProvider):
    """Pre-processing replaced by what the test gives (a result or an exception)."""

    prepared = ([], [])

    def _BrontalProvider__pre_process_data(self, data):
        if isinstance(self.prepared, BaseException):
            raise self.prepared
        return self.prepared


class Scripted(ScriptedPreProcessing):
    """Transport replaced too, so the pipeline runs without a network."""

    replies = []

    async def _BrontalProvider__compute_metric(self, api_payloads):
        return self.replies


def scripted(prepared=([], []), replies=(), kind=Scripted):
    provider = make_provider("answer_relevance")
    provider.__class__ = kind
    provider.prepared, provider.replies = prepared, list(replies)
    return provider


def test_the_pipeline_pre_processes_computes_and_post_processes(run):
    provider = scripted((["b1", "b2"], ["x", "y"]), [scored(0.25), failed()])
    result = run(provider.evaluate_async(data=None))
    assert [r.record_id for r in result.record_level_metrics] == ["x", "y"]
    assert result.value == 0.75


WRAPPED = [
    ("missing column", None, "'input_text'", KeyError),
    ("three items", ([], [], []), "too many values to unpack (expected 2)", ValueError),
    ("one item", ([],), "not enough values to unpack (expected 2, got 1)", ValueError),
    ("not iterable", 5, "cannot unpack non-iterable int object", TypeError),
    ("bodies not a list", ((), []), "Argument 'api_payloads' has incorrect type (expected list, got tuple)", TypeError),
    ("raised by a step", LookupError("gone"), "gone", LookupError),
    ("no message", RuntimeError(), "", RuntimeError),
]


@pytest.mark.parametrize("prepared, reason, cause", [w[1:] for w in WRAPPED], ids=[w[0] for w in WRAPPED])
def test_ordinary_failures_are_wrapped(run, prepared, reason, cause):
    if prepared is None:  # the real pre-processing, on a table without the input column
        provider, data = make_provider("answer_relevance"), table(other=["x"])
    else:  # the real transport refuses what is not a list before it starts
        provider, data = scripted(prepared, kind=ScriptedPreProcessing), None
    with pytest.raises(Exception) as info:
        run(provider.evaluate_async(data))
    error = info.value
    assert type(error) is Exception
    assert str(error) == f"Error while computing metrics: answer_relevance. Reason: {reason}"
    assert isinstance(error.__context__, cause) and error.__cause__ is None and not error.__suppress_context__


def test_a_reply_that_is_no_dictionary_fails_the_evaluation(run):
    provider = scripted((["b"], ["r0"]), [asyncio.CancelledError()])
    with pytest.raises(Exception, match=r"^Error while computing metrics: answer_relevance\. Reason: ") as info:
        run(provider.evaluate_async(None))
    assert isinstance(info.value.__context__, TypeError)


@pytest.mark.parametrize("exception", [asyncio.CancelledError, KeyboardInterrupt, SystemExit, GeneratorExit])
def test_exceptions_outside_the_ordinary_family_pass_unchanged(exception):
    raised = exception("stop")
    coro = scripted(raised).evaluate_async(None)
    with pytest.raises(exception) as info:
        coro.send(None)
    assert info.value is raised


def test_evaluate_hands_the_bound_coroutine_function_to_run_in_event_loop(monkeypatch):
    calls = []

    def recording_runner(func, *args, **kwargs):
        calls.append((func, args, kwargs))
        return "result"

    monkeypatch.setattr(brontal, "run_in_event_loop", recording_runner)
    provider, data = make_provider(), table(input_text=["q"])
    assert provider.evaluate(data) == "result"
    assert calls == [(provider.evaluate_async, (), {"data": data})]
    assert calls[0][0].__self__ is provider
