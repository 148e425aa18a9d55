"""What the module, its model class and its provider class look like to Python code."""

import asyncio
import collections.abc
import functools
import inspect
import json
import subprocess
import sys
import typing

import lazy_imports
import pandas as pd
import pydantic
import pytest

import fexlo_quilbo_tessk.providers.plindor_provider as plindor_provider
import plindor.formats
import plindor.inference
import plindor.llm_as_judge
import plindor.operator
import plindor.stream
from fexlo_quilbo_tessk.utils import python_utils

from . import reference_mapping
from .conftest import configuration, make_provider, table

PlindorProvider = plindor_provider.PlindorProvider
PlindorColumnMapping = plindor_provider.PlindorColumnMapping

OWN_NAMES = [
    "asyncio", "functools", "Annotated", "ClassVar", "pd", "LazyModule", "load", "BaseModel", "Field",
    "set_verbosity", "GenAIConfiguration", "EvaluationProvider", "MetricGroup", "ModelProviderType",
    "AggregateMetricResult", "RecordMetricResult",
    "AWSBedrockFoundationModel", "AzureOpenAIFoundationModel", "CustomFoundationModel",
    "GoogleAIStudioFoundationModel", "OpenAIFoundationModel", "PortKeyGateway", "VertexAIFoundationModel",
    "QbAIFoundationModel", "LLMJudge", "MetricThreshold", "CustomFunctionInferenceEngine", "PortKeyInferenceEngine",
    "start_event_loop_run_func", "transform_str_to_list",
    "plindor_imports", "ChatAPIFormat", "Format", "JorvelInferenceEngineGeneration", "OpenAiInferenceEngine",
    "AzureOpenAIInferenceEngine", "TaskBasedLLMasJudge", "SequentialOperator", "MultiStream",
    "LiteLLMInferenceEngine",
    "PlindorColumnMapping", "METRIC_TO_TEMPLATE", "PlindorProvider",
]  # fmt: skip


def test_namespace_binds_imports_library_names_and_own_names_in_order():
    assert [n for n in vars(plindor_provider) if not n.startswith("__")] == OWN_NAMES
    m = plindor_provider
    assert (m.asyncio, m.functools, m.pd) == (asyncio, functools, pd)
    assert (m.Annotated, m.ClassVar) == (typing.Annotated, typing.ClassVar)
    assert (m.LazyModule, m.load, m.BaseModel, m.Field) == (lazy_imports.LazyModule, lazy_imports.load,
                                                              pydantic.BaseModel, pydantic.Field)
    assert m.transform_str_to_list is python_utils.transform_str_to_list
    assert isinstance(m.plindor_imports, lazy_imports.LazyModule) and m.plindor_imports.__name__ == "lazy_plindor"
    assert sys.modules["lazy_plindor"] is m.plindor_imports
    assert (m.ChatAPIFormat, m.Format) == (plindor.formats.ChatAPIFormat, plindor.formats.Format)
    assert m.TaskBasedLLMasJudge is plindor.llm_as_judge.TaskBasedLLMasJudge
    assert (m.SequentialOperator, m.MultiStream) == (plindor.operator.SequentialOperator, plindor.stream.MultiStream)
    for name in ("JorvelInferenceEngineGeneration", "OpenAiInferenceEngine", "AzureOpenAIInferenceEngine",
                 "LiteLLMInferenceEngine"):
        assert getattr(m, name) is getattr(plindor.inference, name)
    assert m.METRIC_TO_TEMPLATE == {
        "faithfulness": "judge_with_question_simplified",
        "context_relevance": "judge_context_relevance_ares",
        "answer_correctness": "judge_loose_match_no_context",
        "answer_relevance": "judge_answer_relevance",
    }
    assert list(m.METRIC_TO_TEMPLATE) == ["faithfulness", "context_relevance", "answer_correctness",
                                          "answer_relevance"]


# Runs in a fresh interpreter: records the order in which modules are first looked for, the
# verbosity calls, and what the import raised (with `blocked` modules made unimportable).
STARTUP_PROBE = r"""
import importlib.abc, json, sys
blocked = sys.argv[1:]
order = []
class Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        order.append(name)
        if any(name == b or name.startswith(b + ".") for b in blocked):
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return None
sys.meta_path.insert(0, Finder())
outcome = {}
try:
    import fexlo_quilbo_tessk.providers.plindor_provider
except BaseException as e:
    outcome["error"] = [type(e).__name__, str(e)]
    outcome["left_in_sys_modules"] = "fexlo_quilbo_tessk.providers.plindor_provider" in sys.modules
logging = sys.modules.get("plindor.logging_utils")
outcome["calls"] = logging.verbosity_calls if logging else None
outcome["order"] = order
print(json.dumps(outcome))
"""


def start_up(*blocked):
    out = subprocess.run([sys.executable, "-c", STARTUP_PROBE, *blocked], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    return json.loads(out)


def test_start_up_loads_logging_first_then_the_lazy_library_and_sets_verbosity_once():
    outcome = start_up()
    assert "error" not in outcome and outcome["calls"] == ["warning"]
    order = outcome["order"]
    first = {name: order.index(name) for name in order[::-1]}
    assert first["plindor.logging_utils"] < first["fexlo_quilbo_tessk.config"]
    assert first["fexlo_quilbo_tessk.utils.python_utils"] < first["plindor.formats"]
    library = ["plindor.formats", "plindor.llm_as_judge", "plindor.operator", "plindor.stream"]
    assert [first[n] for n in library] == sorted(first[n] for n in library)


@pytest.mark.parametrize("blocked, message", [
    ("plindor", "No module named 'plindor'"),          # no library at all: fails at its logging module
    ("plindor.stream", "No module named 'plindor.stream'"),  # fails when the lazy module resolves it
])  # fmt: skip
def test_start_up_fails_the_import_without_the_library(blocked, message):
    outcome = start_up(blocked)
    assert outcome["error"][0] == "ModuleNotFoundError" and message in outcome["error"][1]
    assert outcome["left_in_sys_modules"] is False


def test_column_mapping_is_the_model_the_same_python_class_gives():
    ours, theirs = PlindorColumnMapping, reference_mapping.PlindorColumnMapping
    assert type(ours) is type(theirs) and ours.__mro__[1:] == theirs.__mro__[1:]
    assert ours.__doc__ == theirs.__doc__ == "\n    Column mapping expected by plindor\n    "
    assert ours.__annotations__ == theirs.__annotations__
    assert list(ours.model_fields) == ["question", "answer", "contexts", "ground_truths"]
    assert repr(ours.model_fields) == repr(theirs.model_fields)
    assert ours.model_json_schema() == theirs.model_json_schema()
    assert ours.__pydantic_parent_namespace__ is None and set(vars(ours)) == set(vars(theirs))
    assert ours().model_dump() == {"question": "question", "answer": "answer", "contexts": "contexts",
                                   "ground_truths": "ground_truths"}
    assert ours(answer="reply").answer == "reply"
    for bad in ({"question": 1}, {"contexts": None}):
        with pytest.raises(pydantic.ValidationError) as ours_error:
            ours(**bad)
        with pytest.raises(pydantic.ValidationError) as their_error:
            theirs(**bad)
        assert ours_error.value.errors(include_url=False) == their_error.value.errors(include_url=False)


MEMBERS = [
    ("__init__", "__init__", None),
    ("evaluate_async", "evaluate_async", None),
    ("evaluate", "evaluate", None),
    ("_PlindorProvider__generate_plindor_metric", "__generate_plindor_metric", None),
    ("_PlindorProvider__get_ai_evaluator_inference_engine", "__get_ai_evaluator_inference_engine", None),
    ("_PlindorProvider__get_llmaj_template", "__get_llmaj_template", None),
    ("_PlindorProvider__get_llmaj_format", "__get_llmaj_format", None),
    ("_PlindorProvider__get_llmaj_metric", "__get_llmaj_metric", None),
    ("_PlindorProvider__pre_process_data", "__pre_process_data",
     "\n        Goes over the dataframe and update the column names to match what is expected by plindor\n        "),
    ("_PlindorProvider__compute_metric", "__compute_metric", None),
    ("_PlindorProvider__post_process", "__post_process", None),
]  # fmt: skip


def test_plain_class_with_its_constant_then_operations_in_order():
    assert type(PlindorProvider) is type and PlindorProvider.__mro__ == (PlindorProvider, object)
    assert PlindorProvider.__doc__ is None
    assert (PlindorProvider.__module__, PlindorProvider.__qualname__) == (plindor_provider.__name__,
                                                                          "PlindorProvider")
    own = [n for n in vars(PlindorProvider) if n not in ("__module__", "__dict__", "__weakref__", "__doc__")]
    assert own == ["__annotations__", "CLIP_METRIC_METHODS"] + [m[0] for m in MEMBERS]
    assert PlindorProvider.__annotations__ == {"CLIP_METRIC_METHODS": "ClassVar[dict[str, set[str]]]"}
    assert PlindorProvider.CLIP_METRIC_METHODS == {
        "context_relevance": {"sentence_bert_bge", "sentence_bert_mini_lm"},
        "faithfulness": {"sentence_bert_mini_lm"},
        "answer_correctness": {"sentence_bert_mini_lm"},
    }
    assert list(PlindorProvider.CLIP_METRIC_METHODS) == ["context_relevance", "faithfulness", "answer_correctness"]


@pytest.mark.parametrize("stored, name, doc", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_operations_introspect_like_python_functions(stored, name, doc):
    fn = vars(PlindorProvider)[stored]
    assert (fn.__name__, fn.__qualname__, fn.__module__, fn.__doc__) == (
        name, f"PlindorProvider.{name}", plindor_provider.__name__, doc)
    assert inspect.iscoroutinefunction(fn) == (stored == "evaluate_async")
    bound = getattr(make_provider(), stored)
    assert bound.__self__ is not None and inspect.iscoroutinefunction(bound) == (stored == "evaluate_async")


SIGNATURES = [
    ("__init__", "(self, configuration: 'GenAIConfiguration', metric_name: 'str', metric_display_name: 'str', "
                 "metric_method: 'str', metric_prefix: 'str', metric_alias: 'str' = None, "
                 "metric_group: 'MetricGroup' = None, column_mapping: 'PlindorColumnMapping' = None, "
                 "llm_judge: 'LLMJudge' = None, thresholds: 'list[MetricThreshold]' = [], **kwargs)"),
    ("evaluate_async", "(self, data)"),
    ("evaluate", "(self, data)"),
    ("_PlindorProvider__generate_plindor_metric", "(self, metric_name: 'str', metric_prefix: 'str')"),
    ("_PlindorProvider__get_ai_evaluator_inference_engine", "(self)"),
    ("_PlindorProvider__get_llmaj_template", "(self, metric_name: 'str')"),
    ("_PlindorProvider__get_llmaj_metric", "(self, metric_name: 'str')"),
    ("_PlindorProvider__pre_process_data", "(self, data)"),
    ("_PlindorProvider__compute_metric", "(self, data)"),
    ("_PlindorProvider__post_process", "(self, result)"),
]  # fmt: skip


@pytest.mark.parametrize("stored, text", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signatures(stored, text):
    assert str(inspect.signature(vars(PlindorProvider)[stored])) == text


def test_wrong_calls_fail_with_the_interpreters_wording_before_any_work():
    provider = make_provider()
    coro = provider.evaluate_async(data=None)  # nothing runs yet, so no error about the table
    assert asyncio.iscoroutine(coro) and isinstance(coro, collections.abc.Coroutine)
    assert coro.__qualname__ == "PlindorProvider.evaluate_async"
    coro.close()
    cases = [
        (lambda: provider.evaluate_async(), r"evaluate_async\(\) missing 1 required positional argument: 'data'"),
        (lambda: provider.evaluate_async(None, data=None), r"evaluate_async\(\) got multiple values for argument"),
        (lambda: provider.evaluate(None, None), r"evaluate\(\) takes 2 positional arguments but 3 were given"),
        (lambda: provider._PlindorProvider__post_process(results=None), r"got an unexpected keyword argument"),
        (lambda: provider._PlindorProvider__get_llmaj_format(1), r"takes 1 positional argument but 2 were given"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError, match=message):
            call()


def test_module_globals_are_looked_up_at_each_use(monkeypatch):
    provider = make_provider("answer_relevance", "llm_as_judge")
    catalog = make_provider()
    data = table(rows=1)

    class Judge:
        def __init__(self, **kwargs):
            self.kwargs = kwargs

    monkeypatch.setattr(plindor_provider, "TaskBasedLLMasJudge", Judge)
    monkeypatch.setattr(plindor_provider, "METRIC_TO_TEMPLATE", {"answer_relevance": "mine"})
    from fexlo_quilbo_tessk.entities.foundation_model import VertexAIFoundationModel
    from fexlo_quilbo_tessk.entities.llm_judge import LLMJudge

    provider.llm_judge = LLMJudge(model=VertexAIFoundationModel(model_id="m"))
    monkeypatch.setattr(plindor_provider, "LiteLLMInferenceEngine", lambda **kwargs: ("engine", kwargs["model"]))
    judge = provider._PlindorProvider__generate_plindor_metric(metric_name="answer_relevance", metric_prefix="p")
    assert isinstance(judge, Judge) and judge.kwargs["inference_model"] == ("engine", "m")
    assert judge.kwargs["template"] == "templates.rag_eval.answer_relevance.mine_numeric"

    monkeypatch.setattr(plindor_provider, "transform_str_to_list", lambda cell: ["seen"])
    data = table(rows=1)
    assert make_provider()._PlindorProvider__pre_process_data(data=data)["contexts"].tolist() == [["seen"]]
    monkeypatch.setattr(plindor_provider, "PlindorColumnMapping", lambda: "made now")
    assert make_provider().column_mapping == "made now"
    monkeypatch.delattr(plindor_provider, "RecordMetricResult")
    with pytest.raises(Exception, match="name 'RecordMetricResult' is not defined"):
        catalog.evaluate(data)


def test_private_steps_are_reached_through_the_instance():
    class Custom(PlindorProvider):
        def _PlindorProvider__generate_plindor_metric(self, metric_name, metric_prefix):
            return f"metrics.custom.{metric_name}.x"

    provider = Custom(configuration(), "faithfulness", "F", "llm_as_judge", "ignored")
    direct = make_provider("faithfulness", "x", prefix="metrics.custom")
    data = table()
    values = lambda result: [r.value for r in result.record_level_metrics]  # noqa: E731
    assert values(provider.evaluate(data)) == values(direct.evaluate(data))
    provider._PlindorProvider__post_process = lambda result: "post-processed"
    assert provider.evaluate(data) == "post-processed"
