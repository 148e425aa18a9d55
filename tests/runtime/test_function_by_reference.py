"""Native functions as the standard tools see Python functions: pickled and copied by reference
(so they can be shipped to worker processes), with `__globals__` the module's namespace (so that
annotation texts resolve to what the module bound). Side by side with Python functions."""

from __future__ import annotations

import concurrent.futures
import copy
import inspect
import json
import multiprocessing
import pickle
import pickletools
import types
import typing

import pytest

from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.evaluators.impl import raskol_impl, velkor_impl
from fexlo_quilbo_tessk.providers import brontal_provider, plindor_provider, sorvik_provider

MODULES = [velkor_impl, brontal_provider, plindor_provider, sorvik_provider, raskol_impl]


def native_functions():
    """Every native function of the five modules: module functions and class members."""
    def native(obj):  # each module has a function type of its own, named like the interpreter's
        return type(obj).__name__ == "function" and not isinstance(obj, types.FunctionType)

    found = []
    for module in MODULES:
        for value in vars(module).values():
            if native(value) and value.__module__ == module.__name__:
                found.append(value)
            elif isinstance(value, type) and value.__module__ == module.__name__:
                found += [v for v in vars(value).values() if native(v)]
    return found


FUNCTIONS = native_functions()
# Python functions in the same places: a module function and a class member.
PYTHON_FUNCTIONS = [inspect.getmembers, json.JSONEncoder.encode]


def resolvable(fn):
    """Whether its qualified name finds it again, as pickle looks it up (private names do not)."""
    obj = __import__(fn.__module__, fromlist=["_"])
    for part in fn.__qualname__.split("."):
        obj = getattr(obj, part, None)
    return obj is fn


def opcodes(data):
    return [op.name for op, _, _ in pickletools.genops(data)]


def test_the_modules_have_native_functions_of_both_kinds():
    assert any("." in f.__qualname__ for f in FUNCTIONS) and any("." not in f.__qualname__ for f in FUNCTIONS)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickled_by_reference_in_every_protocol(protocol):
    for fn in [f for f in FUNCTIONS if resolvable(f)]:
        data = pickle.dumps(fn, protocol)
        assert pickle.loads(data) is fn
        # The same opcodes as a Python function at the same depth.
        twin = PYTHON_FUNCTIONS[1 if "." in fn.__qualname__ else 0]
        assert opcodes(data) == opcodes(pickle.dumps(twin, protocol)), fn.__qualname__


@pytest.mark.parametrize("fn", FUNCTIONS + PYTHON_FUNCTIONS, ids=lambda f: f.__qualname__)
def test_copies_are_the_function_itself(fn):
    assert copy.copy(fn) is fn
    assert copy.deepcopy(fn) is fn
    assert copy.deepcopy({"f": [fn]})["f"][0] is fn


def pickling_error(fn):
    with pytest.raises(pickle.PicklingError) as info:
        pickle.dumps(fn)
    return str(info.value).replace(repr(fn), "<fn>").replace(fn.__module__, "<module>")


def python_twin():
    pass


@pytest.mark.parametrize("how", ["renamed", "replaced in its module"])
def test_a_name_that_no_longer_finds_the_function_is_a_pickling_error(monkeypatch, how):
    native, python = velkor_impl._evaluate_metrics, python_twin
    messages = []
    for fn, module in ((native, velkor_impl), (python, __import__(__name__, fromlist=["_"]))):
        with monkeypatch.context() as m:
            if how == "renamed":
                m.setattr(fn, "__qualname__", "nowhere")
            else:
                m.setattr(module, fn.__name__, lambda: None)
            messages.append(pickling_error(fn).replace(fn.__qualname__, "<name>"))
    assert messages[0] == messages[1]


class Twin:
    def __private(self):
        pass


def test_a_private_member_pickles_as_a_python_one_does():
    # Its qualified name holds the unmangled name, which the class does not have.
    native = vars(brontal_provider.BrontalProvider)["_BrontalProvider__get_headers"]
    python = vars(Twin)["_Twin__private"]
    messages = [pickling_error(fn).replace(fn.__qualname__, "<name>") for fn in (native, python)]
    assert messages[0] == messages[1]


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__qualname__)
def test_globals_are_the_module_namespace_and_annotations_resolve(fn):
    module = __import__(fn.__module__, fromlist=["_"])
    assert fn.__globals__ is vars(module)
    names = list(vars(module))
    hints = typing.get_type_hints(fn)
    assert list(vars(module)) == names  # resolving left the namespace as it was
    assert hints == inspect.get_annotations(fn, eval_str=True)
    assert set(hints) == set(fn.__annotations__)


def test_annotation_texts_resolve_to_the_classes_the_module_bound():
    hints = typing.get_type_hints(raskol_impl._evaluate_model_risk)
    assert hints["configuration"] is raskol_impl.ModelRiskConfiguration
    assert hints["return"] is raskol_impl.ModelRiskResult
    with pytest.raises(AttributeError):
        raskol_impl._evaluate_model_risk.__globals__ = {}


class Metric:
    """A metric that survives the trip to a worker process."""

    def __init__(self, name):
        self.name, self.metric_dependencies = name, []

    def evaluate(self, data, **kwargs):
        return f"{self.name}:{len(data)}"


def test_a_module_function_runs_in_a_worker_process():
    # spawn: a fresh interpreter that finds the function by its name, as distributed engines do.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as pool:
        done = pool.submit(
            velkor_impl._evaluate_metrics, GenAIConfiguration(), [{"input_text": "q"}, {"input_text": "r"}],
            [Metric("m")], api_client="client",
        )  # fmt: skip
        assert done.result(timeout=100).metrics_result == ["m:2"]
