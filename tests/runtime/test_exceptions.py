"""Raising inside a C++ handler chains the handled exception as the interpreter does for a raise
inside an `except` clause, side by side with the Python code doing the same."""

from __future__ import annotations

import pytest


def raise_while_handling(handled, make):
    try:
        raise handled
    except BaseException:
        raise make()


def call_while_handling(handled, fn):
    try:
        raise handled
    except BaseException:
        return fn()


def chain(exc):
    """The __context__ chain as messages, stopping where it comes back."""
    if not isinstance(exc, BaseException):
        return [repr(exc)]
    seen, out = [], []
    while exc is not None and not any(exc is s for s in seen):
        seen.append(exc)
        out.append(str(exc))
        exc = exc.__context__
    if exc is not None:
        out.append(f"back to {exc}")
    return out


def cycle(a, b):
    a.__context__, b.__context__ = b, a
    return a


def with_context(exc, context):
    exc.__context__ = context
    return exc


def raising(message):
    def make():
        raise ValueError(message)

    return make


def leading_back(handled_box):
    """An exception whose chain already leads to the one being handled."""

    def make():
        made = KeyError("made")
        made.__context__ = handled_box[0]
        return made

    return make


class BadClass(Exception):
    def __new__(cls):
        return 5


HANDLED = {
    "plain": lambda: RuntimeError("handled"),
    "with context": lambda: with_context(RuntimeError("handled"), KeyError("earlier")),
    "in a cycle": lambda: cycle(RuntimeError("handled"), RuntimeError("partner")),
    "no exception": lambda: "text",
}


@pytest.mark.parametrize("handled_kind", HANDLED)
@pytest.mark.parametrize(
    "made",
    ["new", "raised while making", "the handled one", "leading back", "cycle of its own", "a class", "a bad class",
     "no exception"],
)
def test_raise_while_handling(probe, handled_kind, made):
    outcomes = []
    for fn in (raise_while_handling, probe.raise_while_handling):
        handled = HANDLED[handled_kind]()
        box = [handled]
        make = {
            "new": lambda: TypeError("new"),
            "raised while making": raising("while making"),
            "the handled one": lambda: handled,
            "leading back": leading_back(box),
            "cycle of its own": lambda: cycle(OSError("own"), OSError("own partner")),
            "a class": lambda: LookupError,
            "a bad class": lambda: BadClass,
            "no exception": lambda: 5,
        }[made]
        with pytest.raises(BaseException) as info:
            fn(handled, make)
        outcomes.append((type(info.value), chain(info.value), chain(handled)))
    assert outcomes[1] == outcomes[0]


def test_while_handling_gives_the_result_or_chains_the_error(probe):
    assert probe.call_while_handling(RuntimeError("handled"), lambda: "value") == "value"
    for fn in (call_while_handling, probe.call_while_handling):
        handled = RuntimeError("handled")
        with pytest.raises(ZeroDivisionError) as info:
            fn(handled, lambda: 1 / 0)
        assert info.value.__context__ is handled


def test_memory_flat_over_the_new_paths(probe, memory_growth):
    class Key(str):
        def __hash__(self):
            probe.bind.__defaults__ = (None, None)
            return str.__hash__(self)

    def run(n):
        for _ in range(n):
            try:
                probe.raise_while_handling(RuntimeError("handled"), raising("made"))
            except ValueError:
                pass
            probe.call_while_handling(KeyError("k"), lambda: None)
            try:
                probe.unpack_two([1, 2, 3])
            except ValueError:
                pass
            probe.bind("t", [], **{Key("extra"): 1})
            probe.call_then_return(lambda: None)

    rss, objects = memory_growth(run)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)
