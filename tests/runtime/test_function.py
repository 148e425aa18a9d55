"""The native function type and plain classes introspect like their Python counterparts."""

from __future__ import annotations

import inspect
import types

import pytest


def test_introspection_attributes(probe):
    fn = probe.bind
    assert fn.__name__ == "bind"
    assert fn.__qualname__ == "bind"
    assert fn.__module__ == "fqt_probe"
    assert fn.__doc__ == "Binds and checks."
    assert fn.__defaults__ == (None, None)
    assert fn.__kwdefaults__ is None
    assert fn.__annotations__ == {"text": "str", "items": "list", "maybe_text": "str | None", "return": "tuple"}
    assert str(inspect.signature(fn)) == (
        "(text: 'str', items: 'list', maybe_text: 'str | None' = None, other=None, **kwargs) -> 'tuple'"
    )
    assert repr(fn).startswith("<function bind at 0x")
    assert probe.strict.__doc__ is None


def test_signature_follows_defaults(probe):
    saved = probe.strict.__defaults__
    try:
        probe.strict.__defaults__ = (7,)
        assert str(inspect.signature(probe.strict)) == "(a, b=7)"
    finally:
        probe.strict.__defaults__ = saved


def test_attributes_can_be_set_like_on_functions(probe):
    fn = probe.strict
    fn.custom = 1
    assert fn.__dict__["custom"] == 1
    with pytest.raises(TypeError):
        fn.__defaults__ = [1]
    with pytest.raises(TypeError):
        fn.__name__ = 3


def test_coroutine_function_marking(probe):
    assert inspect.iscoroutinefunction(probe.await_one)
    assert not inspect.iscoroutinefunction(probe.strict)
    obj = probe.Probe()
    assert isinstance(obj.method_coro, types.MethodType)
    assert inspect.iscoroutinefunction(obj.method_coro)
    assert inspect.iscoroutinefunction(probe.Probe.method_coro)


def test_plain_class_and_method_binding(probe):
    cls = probe.Probe
    assert type(cls) is type
    assert cls.__mro__ == (cls, object)
    assert cls.__module__ == "fqt_probe"
    assert cls.__doc__ is None
    assert cls.RETRIES == 3
    obj = cls()
    bound = obj.method
    assert isinstance(bound, types.MethodType)
    assert bound.__self__ is obj and bound.__func__ is cls.__dict__["method"]
    assert obj.method() is obj
    assert cls.method(obj) is obj
    assert str(inspect.signature(bound)) == "()"
    assert bound.__qualname__ == "Probe.method"


def test_class_private_names(probe):
    cls = probe.Probe
    assert "_Probe__hidden" in cls.__dict__
    assert "__hidden" not in cls.__dict__
    fn = cls.__dict__["_Probe__hidden"]
    assert (fn.__name__, fn.__qualname__) == ("__hidden", "Probe.__hidden")
    obj = cls()
    assert obj._Probe__hidden() is obj


def test_wrong_call_of_a_method_counts_self(probe):
    obj = probe.Probe()
    with pytest.raises(TypeError) as info:
        obj.method(1)
    assert str(info.value) == "Probe.method() takes 1 positional argument but 2 were given"


def test_globals_are_looked_up_at_each_use(probe):
    with pytest.raises(NameError, match="name 'target' is not defined"):
        probe.read_target()
    probe.target = 1
    try:
        assert probe.read_target() == 1
        probe.target = 2
        assert probe.read_target() == 2
    finally:
        del probe.target
    # builtins are found after the module namespace, as for Python code
    import builtins

    builtins.target = "builtin"
    try:
        assert probe.read_target() == "builtin"
    finally:
        del builtins.target
