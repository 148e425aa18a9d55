"""The native function type and plain classes introspect like their Python counterparts."""

from __future__ import annotations

import gc
import inspect
import types
import weakref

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


# ---- what a call borrows from the function stays alive and is read when the interpreter reads it


def bind(text, items, maybe_text=None, other=None, **kwargs):
    """Python twin of the probe's `bind`."""
    return (text, items, maybe_text, other, kwargs)


class ReplacingKey(str):
    """A keyword name whose hashing inside the call (not while the caller builds the ** dict)
    replaces an attribute of the called function."""

    def __new__(cls, text, fn, attribute, value):
        self = super().__new__(cls, text)
        self.fn, self.attribute, self.value, self.armed = fn, attribute, value, False
        return self

    def __hash__(self):
        if self.armed:
            setattr(self.fn, self.attribute, self.value)
        return str.__hash__(self)


REPLACEMENTS = [
    ("__defaults__", ("new default", "other default")),
    ("__defaults__", None),
    # more defaults than parameters (the last ones count); a long tuple is freed, not kept for reuse
    ("__defaults__", tuple(f"default {i}" for i in range(26)) + ("t", [], "m", "o")),
    ("__qualname__", "renamed" * 20),
]
CALLS = [
    ("binds", ("t", []), {}),
    ("missing", ("t",), {}),
    ("too many", ("t", [], 1, 2, 3), {}),
]


def call_with_replacing_key(fn, attribute, value, args):
    key = ReplacingKey("extra", fn, attribute, value)
    kwargs = {key: 1}
    key.armed = True
    try:
        return ("result", fn(*args, **kwargs))
    except TypeError as error:
        return ("error", str(error))


@pytest.mark.parametrize("attribute, value", REPLACEMENTS, ids=[r[0] for r in REPLACEMENTS])
@pytest.mark.parametrize("name, args, kwargs", CALLS, ids=[c[0] for c in CALLS])
def test_attributes_replaced_while_binding(probe, attribute, value, name, args, kwargs):
    outcomes = []
    for fn in (bind, probe.bind):
        saved = (fn.__defaults__, fn.__qualname__)
        fn.__defaults__, fn.__qualname__ = (None, None), "bind"
        try:
            outcomes.append(call_with_replacing_key(fn, attribute, value, args))
        finally:
            fn.__defaults__, fn.__qualname__ = saved
    assert outcomes[1] == outcomes[0]


class Default:
    """A default whose only owner is the defaults tuple."""


def test_a_default_outlives_the_defaults_replaced_during_the_call(probe):
    def twin(callback, value=None):
        callback()
        return value

    for fn in (twin, probe.call_then_return):
        saved = fn.__defaults__
        default = Default()
        alive = weakref.ref(default)
        fn.__defaults__ = (default,)
        del default

        def replace():
            fn.__defaults__ = None
            gc.collect()
            [[Default()] for _ in range(100)]  # reuse freed memory

        try:
            assert fn(replace) is alive() is not None
        finally:
            fn.__defaults__ = saved


def test_signature_uses_the_defaults_it_started_from(probe, monkeypatch):
    class ReplacingParameter(inspect.Parameter):
        def __init__(self, *args, **kwargs):
            probe.strict.__defaults__ = (Default(),)
            gc.collect()
            super().__init__(*args, **kwargs)

    saved = probe.strict.__defaults__
    probe.strict.__defaults__ = ("first",)
    monkeypatch.setattr(inspect, "Parameter", ReplacingParameter)
    try:
        assert str(probe.strict.__signature__) == "(a, b='first')"
    finally:
        probe.strict.__defaults__ = saved


class RestoringText(str):
    """An attribute value whose release sets the attribute again, as `__del__` may."""

    def __del__(self):
        setattr(self.fn, self.attribute, "set by __del__")


class RestoringTuple(tuple):
    def __del__(self):
        self.fn.__defaults__ = ("set by __del__",)


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__", "__doc__", "__module__", "__defaults__"])
def test_releasing_the_old_value_may_set_the_attribute_again(probe, attribute):
    def twin(a, b):
        return a, b

    finals = []
    for fn in (twin, probe.strict):
        saved = getattr(fn, attribute)
        if attribute == "__defaults__":
            old = RestoringTuple((1,))
        else:
            old = RestoringText("old")
            old.attribute = attribute
        old.fn = fn
        setattr(fn, attribute, old)
        del old
        setattr(fn, attribute, ("new",) if attribute == "__defaults__" else "new")
        gc.collect()
        finals.append(getattr(fn, attribute))
        setattr(fn, attribute, saved)
    assert finals[1] == finals[0]
