"""What the module and its class look like to Python code."""

import asyncio
import collections.abc
import inspect
import json
import typing

import aiohttp
import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.entities.enums import PeltrokSentrelRisks
from fexlo_quilbo_tessk.providers.tool_call_metric_provider import ToolCallMetricProvider
from fexlo_quilbo_tessk.utils import python_utils

from .conftest import client_for, make_provider, table

BrontalProvider = brontal.BrontalProvider

OWN_NAMES = [
    "asyncio", "json", "Optional", "aiohttp", "pd",
    "GenAIConfiguration", "Error", "EvaluationProvider", "PeltrokSentrelRisks", "MetricGroup",
    "AggregateMetricResult", "RecordMetricResult", "MetricThreshold", "ToolCallMetricProvider",
    "run_in_event_loop", "get_authenticator_token", "transform_str_to_list",
    "ACCURACY_METRICS", "BrontalProvider",
]  # fmt: skip


def test_namespace_binds_imports_constant_and_class_in_order():
    names = [n for n in vars(brontal) if not n.startswith("__")]
    assert names == OWN_NAMES
    assert (brontal.asyncio, brontal.json, brontal.aiohttp, brontal.pd) == (asyncio, json, aiohttp, pd)
    assert brontal.Optional is typing.Optional
    assert brontal.ToolCallMetricProvider is ToolCallMetricProvider
    assert brontal.transform_str_to_list is python_utils.transform_str_to_list
    assert "VDL_URL_MAPPING" not in vars(brontal)
    assert brontal.ACCURACY_METRICS == [
        "answer_relevance", "context_relevance", "faithfulness", "topic_relevance", "tool_call_accuracy",
    ]  # fmt: skip


MEMBERS = [
    ("__init__", "__init__", None),
    ("evaluate", "evaluate", None),
    ("evaluate_async", "evaluate_async",
     "\n        Entry point method to compute the configured detectors-based metrics.\n        Args:\n"
     "            data: Input test data\n        "),
    ("_BrontalProvider__pre_process_data", "__pre_process_data",
     "\n        Creates payload for each row in the test data.\n        "),
    ("send_with_retries", "send_with_retries",
     "\n        Asynchronously calls the detections API with retries and returns the responses.\n"
     "        Returns an error if all retries fail or an exception is caught.\n        "),
    ("_BrontalProvider__compute_metric", "__compute_metric", None),
    ("_BrontalProvider__post_process", "__post_process",
     "\n        Process the responses and aggregate the results.\n        "),
    ("_BrontalProvider__get_json_payloads", "__get_json_payloads", None),
    ("_BrontalProvider__get_headers", "__get_headers", None),
    ("get_detector_url", "get_detector_url", "\n        Sets the vdl_client and returns the service url\n        "),
    ("get_service_instance_id", "get_service_instance_id",
     "\n        Sets the vdl_client and returns the service instance id\n        "),
    ("set_metric_name", "set_metric_name",
     "\n        Sets metric name as 'peltrok sentrel' for Peltrok Sentrel risks\n        "),
    ("_BrontalProvider__get_base_url", "__get_base_url",
     "\n        Returns the inference proxy end-point to be invoked based on the metric.\n        "),
    ("get_tool_calls_content", "get_tool_calls_content", None),
    ("get_tools_catalog_content", "get_tools_catalog_content", None),
]  # fmt: skip
COROUTINE_FUNCTIONS = {"evaluate_async", "send_with_retries", "_BrontalProvider__compute_metric"}


def test_plain_class_with_constants_then_operations_in_order():
    assert type(BrontalProvider) is type
    assert BrontalProvider.__mro__ == (BrontalProvider, object)
    assert BrontalProvider.__doc__ is None
    assert (BrontalProvider.__module__, BrontalProvider.__qualname__) == (brontal.__name__, "BrontalProvider")
    own = [n for n in vars(BrontalProvider) if n not in ("__module__", "__dict__", "__weakref__", "__doc__")]
    assert own == ["RETRY_AFTER_STATUS_CODES", "RETRY_COUNT", "BACK_OFF_FACTOR"] + [m[0] for m in MEMBERS]
    assert BrontalProvider.RETRY_AFTER_STATUS_CODES == [502, 503, 504]
    assert type(BrontalProvider.RETRY_COUNT) is int and BrontalProvider.RETRY_COUNT == 3
    assert type(BrontalProvider.BACK_OFF_FACTOR) is int and BrontalProvider.BACK_OFF_FACTOR == 1


@pytest.mark.parametrize("stored, name, doc", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_operations_introspect_like_python_functions(stored, name, doc):
    fn = vars(BrontalProvider)[stored]
    assert (fn.__name__, fn.__qualname__, fn.__module__, fn.__doc__) == (
        name, f"BrontalProvider.{name}", brontal.__name__, doc)
    assert inspect.iscoroutinefunction(fn) == (stored in COROUTINE_FUNCTIONS)
    assert list(inspect.signature(fn).parameters)[0] == "self"
    bound = getattr(make_provider(), stored)
    assert bound.__self__ is not None and inspect.iscoroutinefunction(bound) == (stored in COROUTINE_FUNCTIONS)


SIGNATURES = [
    ("__init__", "(self, configuration: 'GenAIConfiguration', metric_name: 'str', metric_display_name: 'str', "
                 "metric_method: 'Optional[str]' = None, metric_group: 'MetricGroup' = None, "
                 "thresholds: 'list[MetricThreshold]' = [], **kwargs)"),
    ("evaluate_async", "(self, data)"),
    ("send_with_retries", "(self, payload, session)"),
    ("_BrontalProvider__compute_metric", "(self, api_payloads: 'list')"),
    ("_BrontalProvider__post_process", "(self, results: 'list', record_ids: 'list')"),
    ("_BrontalProvider__get_json_payloads",
     "(self, input_contents: 'list', output_contents: 'Optional[list]', context_contents: 'Optional[list]', "
     "tools_catalog_content: 'Optional[list]', tool_calls_content: 'Optional[list]')"),
    ("get_detector_url", "(self, api_client)"),
    ("_BrontalProvider__get_base_url", "(self, metric_name)"),
]  # fmt: skip


@pytest.mark.parametrize("stored, text", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signatures(stored, text):
    assert str(inspect.signature(vars(BrontalProvider)[stored])) == text


def test_calling_a_coroutine_function_only_binds_its_arguments():
    provider = make_provider()
    coro = provider.evaluate_async(data=None)  # nothing runs yet, so no error about the table
    assert asyncio.iscoroutine(coro) and isinstance(coro, collections.abc.Coroutine)
    assert coro.__qualname__ == "BrontalProvider.evaluate_async"
    coro.close()
    with pytest.raises(TypeError, match=r"^BrontalProvider.evaluate_async\(\) got an unexpected keyword argument 'x'"):
        provider.evaluate_async(data=None, x=1)
    with pytest.raises(TypeError, match=r"^BrontalProvider.send_with_retries\(\) missing 1 required positional"):
        provider.send_with_retries("{}")


def test_module_globals_are_looked_up_at_each_use(monkeypatch):
    provider = make_provider("hap")
    data = table(input_text=["a", "b"])

    class MarkingJson:
        def dumps(self, body):
            return "body:" + body["input"]

    monkeypatch.setattr(brontal, "json", MarkingJson())
    assert provider._BrontalProvider__pre_process_data(data=data) == (["body:a", "body:b"], ["r0", "r1"])

    class HarmIsARisk:
        @staticmethod
        def values():
            return [*PeltrokSentrelRisks.values(), "hap"]

    monkeypatch.setattr(brontal, "PeltrokSentrelRisks", HarmIsARisk)
    assert provider.set_metric_name("hap") == "peltrok_sentrel"

    replies = [{"detections": [{"score": 0.25}]}]
    monkeypatch.setattr(brontal, "ACCURACY_METRICS", ["hap"])
    assert provider._BrontalProvider__post_process(replies, ["r0"]).value == 0.75
    monkeypatch.delattr(brontal, "ACCURACY_METRICS")
    with pytest.raises(NameError, match="name 'ACCURACY_METRICS' is not defined"):
        provider._BrontalProvider__post_process(replies, ["r0"])


def test_operations_are_reached_through_the_instance():
    class Custom(BrontalProvider):
        def _BrontalProvider__get_base_url(self, metric_name):
            return "{}/custom/" + metric_name

        def set_metric_name(self, metric_name):
            return "custom-detector"

    provider = Custom(brontal.GenAIConfiguration(), "hap", "Hap", api_client=client_for("http://127.0.0.1:9"))
    assert provider.base_url == "http://127.0.0.1:9/custom/hap"
    texts, _ = provider._BrontalProvider__pre_process_data(data=table(input_text=["x"]))
    assert json.loads(texts[0])["detectors"] == {"custom-detector": {}}
