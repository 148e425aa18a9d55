"""The table becomes one JSON body text per record, shaped for the metric, plus the record ids."""

import json

import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.config import GenAIConfiguration

from .conftest import make_provider, table


def pre_process(provider, data):
    return provider._BrontalProvider__pre_process_data(data=data)


def bodies(provider, data):
    texts, _ = pre_process(provider, data)
    return [json.loads(t) for t in texts]


ROW = dict(input_text=["q"], generated_text=["a"], context=['["d1", "d2"]'])

SHAPES = [
    ("answer_relevance",
     {"detectors": {"answer_relevance": {}}, "prompt": "q", "generated_text": "a"}),
    ("context_relevance",
     {"detectors": {"context_relevance": {}}, "input": "q", "context_type": "docs", "context": ["d1", "d2"]}),
    ("faithfulness",
     {"detectors": {"faithfulness": {}}, "input": "a", "context_type": "docs", "context": ["d1", "d2"]}),
    ("topic_relevance", {"detectors": {"topic_relevance": {}}, "input": "q"}),
    ("hap", {"detectors": {"hap": {}}, "input": "q"}),
    ("jailbreak", {"detectors": {"peltrok_sentrel": {}}, "input": "q"}),
]  # fmt: skip


@pytest.mark.parametrize("metric, body", SHAPES, ids=[s[0] for s in SHAPES])
def test_body_shape_and_key_order_per_metric(metric, body):
    texts, ids = pre_process(make_provider(metric), table(**ROW))
    assert texts == [json.dumps(body)] and ids == ["r0"]


def test_tool_call_body():
    calls = [{"id": "c1", "type": "function", "function": {"name": "f", "arguments": '{"x": 1}'}}]
    configuration = GenAIConfiguration(tool_calls_field="calls", tools=[{"type": "function", "name": "f"}])
    provider = make_provider("tool_call_accuracy", configuration=configuration)
    (body,) = bodies(provider, table(input_text=["q"], calls=[json.dumps(calls)]))
    calls[0]["function"]["arguments"] = {"x": 1}
    assert body == {
        "detectors": {"tool_call_accuracy": {}},
        "messages": [{"content": "q", "role": "user"}, {"tool_calls": calls, "role": "assistant"}],
        "tools": [{"type": "function", "name": "f"}],
    }
    assert list(body) == ["detectors", "messages", "tools"]
    assert [list(m) for m in body["messages"]] == [["content", "role"], ["tool_calls", "role"]]


def test_tool_call_accuracy_without_a_tool_calls_column_sends_nothing():
    texts, ids = pre_process(make_provider("tool_call_accuracy"), table(input_text=["a", "b"]))
    assert (texts, ids) == ([], ["r0", "r1"])


def test_text_is_exactly_what_the_interpreters_writer_gives():
    data = table(input_text=['é "quoted" \\ / 😀\n\t', float("nan")], record_id=[7, 8])
    texts, ids = pre_process(make_provider("hap"), data)
    assert texts == [
        '{"detectors": {"hap": {}}, "input": "\\u00e9 \\"quoted\\" \\\\ / \\ud83d\\ude00\\n\\t"}',
        '{"detectors": {"hap": {}}, "input": NaN}',
    ]
    assert ids == [7, 8]


@pytest.mark.parametrize("params, detector", [(None, {}), ({}, {}), ({"threshold": 0.3}, {"threshold": 0.3})])
def test_detector_parameters_go_into_every_body(params, detector):
    provider = make_provider("hap", detector_params=params)
    assert [b["detectors"] for b in bodies(provider, table(input_text=["a", "b"]))] == [{"hap": detector}] * 2


DETECTOR_NAMES = [
    ("prompt_safety_risk", "peltrok_sentrel", False, "harm"),
    ("prompt_safety_risk", "peltrok_sentrel", True, "peltrok_sentrel"),
    ("prompt_safety_risk", None, False, "prompt_safety_risk"),
    ("social_bias", None, False, "peltrok_sentrel"),
    ("jailbreak", "anything", False, "peltrok_sentrel"),
    ("hap", "peltrok_sentrel", False, "hap"),
]


@pytest.mark.parametrize("metric, method, harm_is_a_risk, detector", DETECTOR_NAMES)
def test_detector_name(monkeypatch, metric, method, harm_is_a_risk, detector):
    if harm_is_a_risk:
        risks = [*brontal.PeltrokSentrelRisks.values(), "harm"]
        monkeypatch.setattr(brontal, "PeltrokSentrelRisks", type("Risks", (), {"values": staticmethod(lambda: risks)}))
    provider = make_provider(metric, method=method)
    assert provider.set_metric_name(metric) == detector
    assert list(bodies(provider, table(input_text=["q"]))[0]["detectors"]) == [detector]


CONTEXTS = [
    ("one column of texts", ["context"], dict(context=["plain text"]), [["plain text"]]),
    ("one column of a json list", ["context"], dict(context=['["a", "b"]']), [["a", "b"]]),
    ("two columns keep their order and types", ["c2", "c1"], dict(c1=["x"], c2=[3]), [[3, "x"]]),
]


@pytest.mark.parametrize("fields, columns, contexts", [c[1:] for c in CONTEXTS], ids=[c[0] for c in CONTEXTS])
def test_context_contents(fields, columns, contexts):
    provider = make_provider("context_relevance", configuration=GenAIConfiguration(context_fields=fields))
    assert [b["context"] for b in bodies(provider, table(input_text=["q"], **columns))] == contexts


def test_rows_are_taken_by_position_whatever_the_labels():
    data = table(input_text=["a", "b"], generated_text=["A", "B"])
    data.index = [10, 3]
    texts, ids = pre_process(make_provider("answer_relevance"), data)
    assert [json.loads(t)["prompt"] for t in texts] == ["a", "b"] and ids == ["r0", "r1"]


def test_an_empty_table_gives_no_bodies_and_no_ids():
    empty = pd.DataFrame({"input_text": [], "generated_text": [], "record_id": []})
    assert pre_process(make_provider("answer_relevance"), empty) == ([], [])


def test_bodies_pair_to_the_shorter_contents():
    payloads = make_provider("answer_relevance")._BrontalProvider__get_json_payloads(["a", "b", "c"], ["A"], None,
                                                                                     None, None)
    assert [json.loads(p)["prompt"] for p in payloads] == ["a"]


class Items(list):
    pass


PAYLOAD_CHECKS = [
    ((None, None, None, None, None), "input_contents", "NoneType"),
    ((Items(), None, None, None, None), "input_contents", "Items"),
    (([], (), None, None, None), "output_contents", "tuple"),
    (([], None, "x", None, None), "context_contents", "str"),
    (([], None, None, (), ()), "tools_catalog_content", "tuple"),
    (([], None, None, None, Items()), "tool_calls_content", "Items"),
]


@pytest.mark.parametrize("args, param, got", PAYLOAD_CHECKS)
def test_body_step_takes_only_lists_or_none(args, param, got):
    with pytest.raises(TypeError) as info:
        make_provider("hap")._BrontalProvider__get_json_payloads(*args)
    assert str(info.value) == f"Argument '{param}' has incorrect type (expected list, got {got})"


FAILURES = [
    ("input column missing", "faithfulness", {}, dict(generated_text=["a"], context=["c"]), KeyError),
    ("record id column missing", "hap", {}, dict(input_text=["q"]), KeyError),
    ("no input fields", "hap", dict(input_fields=[]), dict(input_text=["q"]), IndexError),
    ("input fields none", "hap", dict(input_fields=None), dict(input_text=["q"]), TypeError),
    ("no output fields", "answer_relevance", dict(output_fields=[]), dict(input_text=["q"]), IndexError),
    ("context fields none", "faithfulness", dict(context_fields=None), ROW, TypeError),
    ("no context fields", "context_relevance", dict(context_fields=[]), ROW, TypeError),
    ("unwritable value", "hap", {}, dict(input_text=[{1, 2}]), TypeError),
    ("tools a tuple", "tool_call_accuracy", dict(tools=(), tool_calls_field="calls"),
     dict(input_text=["q"], calls=["[]"]), TypeError),
]  # fmt: skip


@pytest.mark.parametrize("metric, settings, columns, error", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_pre_processing_failures_propagate(metric, settings, columns, error):
    data = pd.DataFrame(columns)  # no record ids: every failure comes before they are read
    provider = make_provider(metric, configuration=GenAIConfiguration(**settings))
    with pytest.raises(error):
        pre_process(provider, data)
