"""Whole evaluations against the local detection service, asynchronous and synchronous."""

import json

import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.config import GenAIConfiguration
from quilbo_detection_service import (
    Delay,
    DetectionService,
    Drop,
    NotJson,
    Score,
    Status,
    ThreadedDetectionService,
    expected_score,
)

from .conftest import make_provider, table


def weather(city: str):
    """Forecast for a city."""


ROWS = dict(
    input_text=["What colour is the sky? é", "Où est 😀?", "tab\tand \"quotes\""],
    generated_text=["Blue.", "Ici.", "ok"],
    context=['["The sky is blue."]', "plain context", '["a", "b"]'],
    calls=[json.dumps([{"id": f"c{i}", "type": "function",
                        "function": {"name": "weather", "arguments": json.dumps({"city": f"c{i}"})}}])
           for i in range(3)],
)  # fmt: skip
PATHS = {
    "answer_relevance": "/ml/v1/text/detection/generated",
    "context_relevance": "/ml/v1/text/detection/context",
    "faithfulness": "/ml/v1/text/detection/context",
    "tool_call_accuracy": "/ml/v1/text/detection/chat",
}


@pytest.mark.parametrize("metric", ["answer_relevance", "context_relevance", "faithfulness", "tool_call_accuracy",
                                    "topic_relevance", "hap", "social_bias"])
def test_every_metric_kind_is_accepted_and_scored(run, metric):
    async def main():
        async with DetectionService() as svc:
            configuration = GenAIConfiguration(tool_calls_field="calls", tools=[weather])
            provider = make_provider(metric, svc.base_url, configuration=configuration)
            data = table(**ROWS)
            result = await provider.evaluate_async(data)

            by_text = {r.body_text: r for r in svc.requests}
            texts, ids = provider._BrontalProvider__pre_process_data(data=data)  # the same bodies again
            assert sorted(by_text) == sorted(texts)
            assert {r.path for r in svc.requests} == {PATHS.get(metric, "/ml/v1/text/detection")}
            scores = [expected_score(json.loads(t)) for t in texts]
            inverted = metric in brontal.ACCURACY_METRICS
            values = [round(1 - s, 4) if inverted else round(s, 4) for s in scores]
            assert [(r.record_id, r.value, r.errors) for r in result.record_level_metrics] == [
                (i, v, None) for i, v in zip(ids, values)]
            assert (result.value, result.min, result.max) == (round(sum(values) / 3, 4), min(values), max(values))

    run(main())


def test_scores_failures_and_aggregate_over_the_wire(run, pauses):
    async def main():
        async with DetectionService() as svc:
            svc.script(lambda b: b["input"] == "A", Score(0.2))
            svc.script(lambda b: b["input"] == "B", Score(0.5))
            svc.script(lambda b: b["input"] == "C", Status(500))
            provider = make_provider("faithfulness", svc.base_url)
            result = await provider.evaluate_async(table(input_text=["a", "b", "c"], generated_text=["A", "B", "C"],
                                                         context=["x", "y", "z"]))
            assert [r.value for r in result.record_level_metrics] == [0.8, 0.5, None]
            assert result.record_level_metrics[2].errors[0].code == "500"
            assert (result.value, result.mean, result.min, result.max, result.total_records, result.errors) == (
                0.65, 0.65, 0.5, 0.8, 3, None)

    run(main())


def test_a_service_reply_holding_an_error_object_fails_the_evaluation(run):
    async def main():
        async with DetectionService() as svc:
            svc.script(None, Status(200, json_body={"error": {"message": "odd"}}))
            with pytest.raises(Exception, match=r"^Error while computing metrics: hap\. Reason: ") as info:
                await make_provider("hap", svc.base_url).evaluate_async(table(input_text=["x"]))
            assert isinstance(info.value.__context__, AttributeError)

    run(main())


def test_tool_call_accuracy_parses_the_callers_table_in_place(run):
    async def main():
        async with DetectionService() as svc:
            configuration = GenAIConfiguration(tool_calls_field="calls")
            data = table(**ROWS)
            await make_provider("tool_call_accuracy", svc.base_url, configuration=configuration).evaluate_async(data)
            assert data["calls"].tolist()[0][0]["function"]["arguments"] == {"city": "c0"}
            sent = json.loads(svc.requests[0].body_text)
            assert isinstance(sent["messages"][1]["tool_calls"][0]["function"]["arguments"], dict)
            assert sent["tools"] is None

    run(main())


@pytest.fixture
def threaded_service(loop_factory):
    with ThreadedDetectionService(loop_factory=loop_factory) as svc:
        yield svc


def test_evaluate_runs_the_evaluation_to_completion_from_synchronous_code(threaded_service):
    provider = make_provider("hap", threaded_service.base_url)
    data = table(input_text=["one", "two"])
    result = provider.evaluate(data)
    texts, _ = provider._BrontalProvider__pre_process_data(data=data)
    assert [r.value for r in result.record_level_metrics] == [round(expected_score(json.loads(t)), 4) for t in texts]
    assert provider.evaluate(data=data) == result


def test_evaluate_from_inside_a_running_loop(run, threaded_service):
    async def main():
        provider = make_provider("hap", threaded_service.base_url)
        return provider.evaluate(table(input_text=["one"]))

    assert run(main()).total_records == 1


def test_evaluate_passes_on_what_the_evaluation_raises(threaded_service):
    with pytest.raises(Exception, match=r"^Error while computing metrics: hap\. Reason: 'input_text'$"):
        make_provider("hap", threaded_service.base_url).evaluate(table(other=["x"]))


# One record per kind of request failure, all in one evaluation: the code of its error record,
# or None where the request ends with a value after all.
FAULTS = {
    "fine": ([], None),
    "retried": ([Status(503)], None),
    "exhausted": ([Status(502)] * 3, "502"),
    "refused": ([Status(500)], "500"),
    "html": ([NotJson("<html>gone</html>", status=404)], "REQUEST_FAILED"),
    "not json": ([NotJson()], "REQUEST_FAILED"),
    "dropped": ([Drop()], "REQUEST_FAILED"),
    "slow": ([Delay(30)], "REQUEST_FAILED"),
}


def test_no_request_failure_fails_the_evaluation_or_loses_a_record(run, short_timeout, pauses):
    async def main():
        async with DetectionService() as svc:
            for text, (steps, _) in FAULTS.items():
                if steps:
                    svc.script(lambda body, text=text: body["input"] == text, *steps)
            data = table(input_text=list(FAULTS))
            result = await make_provider("hap", svc.base_url).evaluate_async(data)

            records = result.record_level_metrics
            assert [r.record_id for r in records] == data["record_id"].tolist()
            codes = [r.errors[0].code if r.errors else None for r in records]
            assert codes == [code for _, code in FAULTS.values()]
            assert all((r.value is None) == bool(r.errors) for r in records)
            values = [r.value for r in records if r.value is not None]
            assert len(values) == 2 and result.value == round(sum(values) / 2, 4) and result.errors is None
            assert result.total_records == len(FAULTS)

    run(main())
