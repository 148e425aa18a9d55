"""What the module and its class look like to Python code, and how the module starts up."""

import asyncio
import collections.abc
import functools
import inspect
import json
import re
import subprocess
import sys
import textwrap

import lazy_imports
import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.sorvik_provider as sorvik_module
import plindor.inference
import sorvik.judges
from fexlo_quilbo_tessk.entities import criteria, enums, evaluation_result, foundation_model, llm_judge
from fexlo_quilbo_tessk.entities import metric_threshold
from fexlo_quilbo_tessk.providers.inference_engines import portkey_inference_engine
from fexlo_quilbo_tessk.utils import async_util

from .conftest import SorvikProvider, make_provider, table

OWN_NAMES = [
    "asyncio", "functools", "re", "pd", "LazyModule", "load", "Option", "EvaluationProvider", "MetricGroup",
    "AggregateMetricResult", "RecordMetricResult", "AzureOpenAIFoundationModel", "OpenAIFoundationModel",
    "PortKeyGateway", "QbAIFoundationModel", "LLMJudge", "MetricThreshold", "PortKeyInferenceEngine",
    "start_event_loop_run_func", "sv_imports", "SVCriteria", "SVCriteriaOption", "DirectInstance", "DirectJudge",
    "CrossProviderInferenceEngine", "VARIABLES_PATTERN", "SorvikProvider",
]  # fmt: skip


def test_namespace_binds_imports_libraries_constant_and_class_in_order():
    assert [n for n in vars(sorvik_module) if not n.startswith("__")] == OWN_NAMES
    m = sorvik_module
    assert (m.asyncio, m.functools, m.re, m.pd) == (asyncio, functools, re, pd)
    assert (m.LazyModule, m.load) == (lazy_imports.LazyModule, lazy_imports.load)
    assert m.Option is criteria.Option and m.LLMJudge is llm_judge.LLMJudge
    assert (m.EvaluationProvider, m.MetricGroup) == (enums.EvaluationProvider, enums.MetricGroup)
    assert m.AggregateMetricResult is evaluation_result.AggregateMetricResult
    assert m.RecordMetricResult is evaluation_result.RecordMetricResult
    for name in ("AzureOpenAIFoundationModel", "OpenAIFoundationModel", "PortKeyGateway", "QbAIFoundationModel"):
        assert getattr(m, name) is getattr(foundation_model, name)
    assert m.MetricThreshold is metric_threshold.MetricThreshold
    assert m.PortKeyInferenceEngine is portkey_inference_engine.PortKeyInferenceEngine
    assert m.start_event_loop_run_func is async_util.start_event_loop_run_func
    assert (m.SVCriteria, m.SVCriteriaOption) == (sorvik.judges.Criteria, sorvik.judges.CriteriaOption)
    assert (m.DirectInstance, m.DirectJudge) == (sorvik.judges.DirectInstance, sorvik.judges.DirectJudge)
    assert m.CrossProviderInferenceEngine is plindor.inference.CrossProviderInferenceEngine
    assert isinstance(m.sv_imports, lazy_imports.LazyModule) and m.sv_imports.__name__ == "lazy_sv"


def test_variables_pattern_matches_identifier_placeholders_only():
    assert sorvik_module.VARIABLES_PATTERN == r"\{([a-zA-Z_][a-zA-Z0-9_]*)\}"
    found = re.findall(sorvik_module.VARIABLES_PATTERN, "{a} {_b1} {1st} { c } {} {é} {d-e} {F9}")
    assert found == ["a", "_b1", "F9"]


# A fresh interpreter records what start-up hands to the lazy-import package, and in what order.
STARTUP_PROBE = """
import json, lazy_imports
events = []
state = {"loaded": False}
Original = lazy_imports.LazyModule

class Recording(Original):
    def __init__(self, *statements, **settings):
        events.append(["LazyModule", list(statements), settings])
        super().__init__(*statements, **settings)

    def __getattribute__(self, name):
        if state["loaded"] and not name.startswith("_"):
            events.append(["read", name])
        return super().__getattribute__(name)

original_load = lazy_imports.load
def load(module):
    events.append(["load", type(module).__name__])
    result = original_load(module)
    state["loaded"] = True  # what LazyModule reads of itself before does not count
    return result

lazy_imports.LazyModule, lazy_imports.load = Recording, load
import fexlo_quilbo_tessk.providers.sorvik_provider as m
print(json.dumps(events))
"""


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)


def test_startup_builds_and_loads_the_lazy_module_then_reads_each_name():
    done = run_python(STARTUP_PROBE)
    assert done.returncode == 0, done.stderr
    events = json.loads(done.stdout)
    assert events[0] == ["LazyModule", [
        "from sorvik.judges import Criteria as SVCriteria",
        "from sorvik.judges import CriteriaOption as SVCriteriaOption",
        "from sorvik.judges import DirectInstance, DirectJudge",
        "from plindor.inference import CrossProviderInferenceEngine",
    ], {"name": "lazy_sv"}]  # fmt: skip
    assert events[1] == ["load", "Recording"]
    assert [e[1] for e in events[2:]] == ["SVCriteria", "SVCriteriaOption", "DirectInstance", "DirectJudge",
                          "CrossProviderInferenceEngine"]


MISSING = [
    ("no sorvik", "sys.modules['sorvik'] = None", "ImportError", "sorvik"),
    ("no plindor", "sys.modules['plindor'] = None", "ImportError", "plindor"),
    ("judge missing from sorvik",
     "import types, sorvik.judges as j; fake = types.ModuleType('sorvik.judges'); "
     "fake.__dict__.update({k: v for k, v in vars(j).items() if k != 'DirectJudge'}); "
     "sys.modules['sorvik.judges'] = fake", "AttributeError", "DirectJudge"),
    ("no lazy_imports", "sys.modules['lazy_imports'] = None", "ImportError", "lazy_imports"),
]  # fmt: skip


@pytest.mark.parametrize("setup, error, named", [m[1:] for m in MISSING], ids=[m[0] for m in MISSING])
def test_import_fails_at_once_without_either_library(setup, error, named):
    done = run_python(f"""
        import sys
        {setup}
        try:
            import fexlo_quilbo_tessk.providers.sorvik_provider
        except Exception as error:
            print("ImportError" if isinstance(error, ImportError) else type(error).__name__, error)
            print("left in sys.modules:", "fexlo_quilbo_tessk.providers.sorvik_provider" in sys.modules)
        """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(error) and named in done.stdout
    assert "left in sys.modules: False" in done.stdout


MEMBERS = [
    ("__init__", "__init__", "(self, metric_name: 'str', display_name: 'str', value_type: 'str', "
     "llm_judge: 'LLMJudge', options: 'list[Option]', criteria_description: 'str | None' = None, "
     "prompt_template: 'str | None' = None, context_fields: 'list[str]' = [], prediction_field: 'str | None' = None, "
     "metric_group: 'MetricGroup' = None, metric_method: 'str | None' = None, "
     "thresholds: 'list[MetricThreshold]' = [], **kwargs)"),
    ("evaluate_async", "evaluate_async", "(self, data: 'pd.DataFrame') -> 'AggregateMetricResult'"),
    ("evaluate", "evaluate", "(self, data: 'pd.DataFrame') -> 'AggregateMetricResult'"),
    ("_SorvikProvider__get_judge", "__get_judge", "(self)"),
    ("_SorvikProvider__get_instances", "__get_instances", "(self, data, prediction_field, context_fields)"),
    ("_SorvikProvider__get_inference_engine_params", "__get_inference_engine_params", "(self)"),
    ("_SorvikProvider__get_criteria", "__get_criteria", "(self, prediction_field, context_fields)"),
    ("_SorvikProvider__post_process", "__post_process",
     "(self, results, data: 'pd.DataFrame') -> 'AggregateMetricResult'"),
]  # fmt: skip


def test_plain_class_with_its_documentation_then_operations_in_order():
    assert type(SorvikProvider) is type and SorvikProvider.__mro__ == (SorvikProvider, object)
    assert SorvikProvider.__doc__ == "\n    The class to invoke sorvik library for computing the LLMAJ metrics.\n    "
    assert (SorvikProvider.__module__, SorvikProvider.__qualname__) == (sorvik_module.__name__, "SorvikProvider")
    own = [n for n in vars(SorvikProvider) if n not in ("__module__", "__dict__", "__weakref__", "__doc__")]
    assert own == [m[0] for m in MEMBERS]


@pytest.mark.parametrize("stored, name, signature", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_operations_introspect_like_python_functions(stored, name, signature):
    fn = vars(SorvikProvider)[stored]
    assert (fn.__name__, fn.__qualname__, fn.__module__, fn.__doc__) == (
        name, f"SorvikProvider.{name}", sorvik_module.__name__, None)
    assert str(inspect.signature(fn)) == signature
    assert inspect.iscoroutinefunction(fn) == (stored == "evaluate_async")
    bound = getattr(make_provider(), stored)
    assert bound.__self__ is not None and inspect.iscoroutinefunction(bound) == (stored == "evaluate_async")
    assert fn.__kwdefaults__ is None


def test_calling_evaluate_async_only_binds_its_arguments():
    provider = make_provider()
    coro = provider.evaluate_async(data=None)  # nothing runs yet, so no error about the table
    assert asyncio.iscoroutine(coro) and isinstance(coro, collections.abc.Coroutine)
    assert coro.__qualname__ == "SorvikProvider.evaluate_async"
    coro.close()
    with pytest.raises(TypeError, match=r"^SorvikProvider.evaluate_async\(\) got an unexpected keyword argument 'x'"):
        provider.evaluate_async(data=None, x=1)
    with pytest.raises(TypeError, match=r"^SorvikProvider.evaluate_async\(\) missing 1 required positional"):
        provider.evaluate_async()
    with pytest.raises(TypeError, match=r"^SorvikProvider.evaluate\(\) takes 2 positional arguments but 3 were"):
        provider.evaluate(None, None)


def test_module_globals_are_looked_up_at_each_use(monkeypatch, recording_judge):
    provider = make_provider(criteria_description="Is {answer} polite?", context_fields=["question"])
    data = table(question=["q"], answer=["a"])
    provider.evaluate(data)
    assert len(recording_judge.made) == 1  # the replaced DirectJudge made the judge

    made = []

    class Instance:
        def __init__(self, **fields):
            made.append(fields)

    monkeypatch.setattr(sorvik_module, "DirectInstance", Instance)
    monkeypatch.setattr(sorvik_module, "VARIABLES_PATTERN", r"\[(\w+)\]")
    criteria_made = provider._SorvikProvider__get_criteria("answer", [])
    assert criteria_made.description == "Is answer polite?"
    assert SorvikProvider(
        "m", "M", "t", None, [], criteria_description="[x] {y}", prediction_field="z"
    )._SorvikProvider__get_criteria("z", []).description == "x {y}"
    provider._SorvikProvider__get_instances(data, "answer", ["question"])
    assert made == [{"context": {"question": "q"}, "response": "a"}]

    monkeypatch.delattr(sorvik_module, "RecordMetricResult")
    with pytest.raises(Exception, match="name 'RecordMetricResult' is not defined"):
        provider.evaluate(data)


def test_private_operations_are_reached_through_the_instance(recording_judge):
    class Custom(SorvikProvider):
        def _SorvikProvider__get_instances(self, data, prediction_field, context_fields):
            return ["custom instance"] * len(data)

        def _SorvikProvider__get_criteria(self, prediction_field, context_fields):
            return "custom criteria"

    provider = Custom("m", "M", "t", None, [], criteria_description="c", prediction_field="answer")
    provider.llm_judge = None  # the judge is made through the replaced DirectJudge regardless
    with pytest.raises(Exception, match="Reason: 'NoneType' object has no attribute 'model'"):
        provider.evaluate(table(answer=["a"]))
    provider = Custom("m", "M", "t", make_provider().llm_judge, [], criteria_description="c", prediction_field="a")
    provider.evaluate(table(a=["x", "y"]))
    ((kind, inputs, _),) = recording_judge.calls
    assert inputs == {"instances": ["custom instance"] * 2, "criteria": "custom criteria"}
