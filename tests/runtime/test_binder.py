"""The argument binder: the interpreter's wording for wrong calls, and the exact-type checks."""

from __future__ import annotations

import gc
import os
import subprocess
import sysconfig
from pathlib import Path

import pytest


def bind(text, items, maybe_text=None, other=None, **kwargs):
    """Python twin of the probe's `bind`, for comparing the interpreter's messages."""
    return (text, items, maybe_text, other, kwargs)


def strict(a, b):
    return (a, b)


WRONG_CALLS = [
    ("bind", (), {}),
    ("bind", ("t",), {}),
    ("bind", ("t", [], None, None, 5), {}),
    ("bind", ("t", [], None, None, 5, 6), {}),
    ("bind", ("t", []), {"text": "again"}),
    ("bind", ("t",), {"items": [], "other": 1, "maybe_text": None, "text": "x"}),
    ("strict", (1,), {}),
    ("strict", (1, 2, 3), {}),
    ("strict", (1,), {"c": 2}),
    ("strict", (1,), {"a": 2}),
    ("strict", (), {}),
    ("strict", (1, 2, 3), {"a": 1}),
]


@pytest.mark.parametrize("fn, args, kwargs", WRONG_CALLS)
def test_wrong_calls_raise_the_interpreters_message(probe, fn, args, kwargs):
    reference = {"bind": bind, "strict": strict}[fn]
    with pytest.raises(TypeError) as expected:
        reference(*args, **kwargs)
    with pytest.raises(TypeError) as actual:
        getattr(probe, fn)(*args, **kwargs)
    assert str(actual.value) == str(expected.value)


def test_binds_positional_keyword_defaults_and_further_keywords(probe):
    items = []
    assert probe.bind("t", items) == ("t", items, None, None, {})
    result = probe.bind(items=items, text="t", z=1, a=2)
    assert result == ("t", items, None, None, {"z": 1, "a": 2})
    assert list(result[4]) == ["z", "a"]  # the caller's order
    assert probe.bind("t", items, "m", 4, k=5) == ("t", items, "m", 4, {"k": 5})


class StrSub(str):
    pass


class ListSub(list):
    pass


TYPE_CASES = [
    (dict(text=StrSub("x"), items=[]), "Argument 'text' has incorrect type (expected str, got StrSub)"),
    (dict(text=None, items=[]), "Argument 'text' has incorrect type (expected str, got NoneType)"),
    (dict(text="x", items=()), "Argument 'items' has incorrect type (expected list, got tuple)"),
    (dict(text="x", items=ListSub()), "Argument 'items' has incorrect type (expected list, got ListSub)"),
    (dict(text="x", items=None), "Argument 'items' has incorrect type (expected list, got NoneType)"),
    (dict(text="x", items=[], maybe_text=3), "Argument 'maybe_text' has incorrect type (expected str, got int)"),
    # the first parameter that fails is named
    (dict(text=1, items=()), "Argument 'text' has incorrect type (expected str, got int)"),
]


@pytest.mark.parametrize("kwargs, message", TYPE_CASES)
def test_exact_type_checks(probe, kwargs, message):
    with pytest.raises(TypeError) as info:
        probe.bind(**kwargs)
    assert str(info.value) == message


def test_optional_text_takes_none(probe):
    assert probe.bind("x", [], None)[2] is None


def test_defaults_come_from_dunder_defaults_at_call_time(probe):
    saved = probe.bind.__defaults__
    try:
        probe.bind.__defaults__ = ("d1", "d2")
        assert probe.bind("t", [])[2:4] == ("d1", "d2")
        probe.bind.__defaults__ = None
        with pytest.raises(TypeError, match="missing 2 required positional arguments: 'maybe_text' and 'other'"):
            probe.bind("t", [])
    finally:
        probe.bind.__defaults__ = saved


def test_further_keyword_named_like_a_fixed_one(probe):
    def target(**kwargs):
        return kwargs

    assert probe.call_with_data(target, {"x": 2}) == {"data": 1, "x": 2}
    with pytest.raises(TypeError) as info:
        probe.call_with_data(target, {"data": 2})
    assert str(info.value) == "function() got multiple values for keyword argument 'data'"
    with pytest.raises(TypeError, match="keywords must be strings"):
        probe.call_with_data(target, {1: 2})


FIXED_AND_FURTHER = [
    ("no further keywords", {}, ("result", {"data": 1, "other": 2})),
    ("further keywords follow in their order", {"y": 3, "x": 4}, ("result", {"data": 1, "other": 2, "y": 3, "x": 4})),
    ("a fixed name again", {"x": 3, "other": 4}, ("error", "function() got multiple values for keyword argument 'other'")),
    # made at run time, so not the interned name: compared by value
    ("a fixed name not interned", {"".join(["da", "ta"]): 3},
     ("error", "function() got multiple values for keyword argument 'data'")),
    ("not text", {1: 2}, ("error", "keywords must be strings")),
]  # fmt: skip


@pytest.mark.parametrize("further, expected", [c[1:] for c in FIXED_AND_FURTHER], ids=[c[0] for c in FIXED_AND_FURTHER])
def test_fixed_keyword_names_with_further_keywords(probe, further, expected):
    def target(**kwargs):
        return kwargs

    for _ in range(2):  # the names' tuple serves every call
        try:
            got = ("result", probe.call_with_fixed(target, further))
            assert list(got[1]) == list(expected[1])  # in this order
        except TypeError as error:
            got = ("error", str(error))
        assert got == expected


def keyword_target(**kwargs):
    return kwargs


class KeywordOwner:
    def method(self, **kwargs):
        return kwargs


@pytest.mark.parametrize("callee", [keyword_target, KeywordOwner().method, dict], ids=["function", "method", "type"])
@pytest.mark.parametrize("mapping", [{"x": 2}, {"data": 2}, {1: 2}, {1: 2, "data": 3}, 5, [("x", 1)],
                                     {"other": 1, "data": 2}, {"data": 1, "other": 2}, {"x": 1, "other": 2}],
                         ids=["fine", "twice", "not text", "twice after not text", "int", "list",
                              "both twice, the later given first", "both twice", "later given twice"])
def test_mapping_keywords_fail_as_the_interpreter_fails(probe, callee, mapping):
    try:
        expected = ("result", callee(data=1, other=2, **mapping))
    except TypeError as error:
        expected = ("error", str(error))
    try:
        got = ("result", probe.call_with_mapping(callee, mapping))
    except TypeError as error:
        got = ("error", str(error))
    assert got == expected


# ---- a signature larger than the binder is refused where it is written

RUNTIME_INCLUDE = Path(__file__).resolve().parents[2] / "native" / "runtime" / "include"
SIGNATURES = [
    ("16 from the array", "const fqt::Param kParams[16] = {}; const fqt::Signature kSig{kParams};", True),
    ("16 counted", "const fqt::Param kParams[16] = {}; const fqt::Signature kSig{kParams, 16, \"kwargs\"};", True),
    ("17 from the array", "const fqt::Param kParams[17] = {}; const fqt::Signature kSig{kParams};", False),
    ("17 counted", "const fqt::Param kParams[17] = {}; const fqt::Signature kSig{kParams, 17};", False),
    ("negative count", "const fqt::Param kParams[1] = {}; const fqt::Signature kSig{kParams, -1};", False),
]


@pytest.mark.parametrize("source, builds", [s[1:] for s in SIGNATURES], ids=[s[0] for s in SIGNATURES])
def test_binder_limit_is_checked_at_compile_time(tmp_path, source, builds):
    unit = tmp_path / "signature.cpp"
    unit.write_text(f'#include "fqt/args.hpp"\n{source}\n')
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # the compiler is no test subject
    done = subprocess.run(
        ["g++", "-std=c++20", "-fsyntax-only", f"-I{RUNTIME_INCLUDE}", f"-I{sysconfig.get_paths()['include']}",
         str(unit)],
        capture_output=True,
        text=True,
        env=env,
    )
    assert (done.returncode == 0) == builds, done.stderr
    if not builds:
        assert "signature_has_more_parameters_than_the_binder_holds" in done.stderr


def test_further_keywords_outlive_the_dict_changed_by_the_callee(probe):
    class Value:
        pass

    def target(**kwargs):
        given.clear()  # drops what may be the only other reference to the values
        gc.collect()
        return {k: type(v).__name__ for k, v in kwargs.items()}

    given = {"x": Value(), "y": Value()}
    assert probe.call_with_data(target, given) == {"data": "int", "x": "Value", "y": "Value"}
    with pytest.raises(TypeError, match="argument after \\*\\* must be a dict, not list"):
        probe.call_with_data(target, [])
