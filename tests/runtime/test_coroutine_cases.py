"""Named protocol cases, each run side by side on a probe coroutine and the `async def` doing the
same: bad throw() arguments, states, StopIteration and GeneratorExit thrown in, failing delegates,
awaiting what is already awaited."""

from __future__ import annotations

import inspect
import warnings

import pytest

from .coroutine_pairs import PlainIterator, native_await_one, trace, yield_once


class BadClose(PlainIterator):
    def close(self):
        raise ValueError("close failed")


class BadLookup(PlainIterator):
    def __getattr__(self, name):
        raise ValueError("lookup " + name)


def warn_as_error(coro):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        return coro.throw(KeyError, KeyError("k"), None)


AWAITED = {
    "generator": lambda: yield_once(),
    "iterator without throw": lambda: PlainIterator([]),
    "failing close": lambda: BadClose([]),
    "failing lookups": lambda: BadLookup([]),
}

# (awaited, state it is brought to, operation)
CASES = [
    ("generator", "suspended", "throw()", lambda c: c.throw()),
    ("generator", "suspended", "throw(a, b, c, d)", lambda c: c.throw(KeyError, None, None, None)),
    ("generator", "suspended", "three-argument throw, warning as error", warn_as_error),
    ("generator", "suspended", "throw with a bad traceback", lambda c: c.throw(KeyError, None, 3)),
    ("generator", "suspended", "throw instance and value", lambda c: c.throw(KeyError("k"), 1)),
    ("iterator without throw", "suspended", "throw(3)", lambda c: c.throw(3)),
    ("iterator without throw", "suspended", "throw(KeyError)", lambda c: c.throw(KeyError)),
    ("iterator without throw", "suspended", "throw(StopIteration)", lambda c: c.throw(StopIteration("v"))),
    ("generator", "created", "throw(StopIteration)", lambda c: c.throw(StopIteration("x"))),
    ("generator", "created", "throw(GeneratorExit)", lambda c: c.throw(GeneratorExit)),
    ("generator", "suspended", "throw(StopIteration)", lambda c: c.throw(StopIteration("x"))),
    ("generator", "suspended", "throw(GeneratorExit)", lambda c: c.throw(GeneratorExit)),
    ("failing close", "suspended", "close()", lambda c: c.close()),
    ("failing lookups", "suspended", "close()", lambda c: c.close()),
    ("failing lookups", "suspended", "throw(KeyError)", lambda c: c.throw(KeyError("k"))),
    ("generator", "created", "getcoroutinestate", inspect.getcoroutinestate),
    ("generator", "suspended", "getcoroutinestate", inspect.getcoroutinestate),
    ("generator", "finished", "getcoroutinestate", inspect.getcoroutinestate),
    ("generator", "created", "next(coro)", next),
    ("generator", "suspended", "await it again", lambda c: native_await_one(c).send(None)),
    ("generator", "finished", "await it again", lambda c: native_await_one(c).send(None)),
    ("generator", "created", "cr_frame is None", lambda c: c.cr_frame is None),
    ("generator", "finished", "cr_frame is None", lambda c: c.cr_frame is None),
]


def brought_to(factory, awaited, state):
    coro = factory(AWAITED[awaited]())
    if state in ("suspended", "finished"):
        coro.send(None)
    if state == "finished":
        try:
            coro.send("v")
        except StopIteration:
            pass
    return coro


@pytest.mark.parametrize("awaited, state, label, op", CASES, ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in CASES])
def test_case_matches_native(probe, awaited, state, label, op):
    outcomes = []
    for factory in (probe.await_one, native_await_one):
        coro = brought_to(factory, awaited, state)
        # the operation, then what a send and a close find afterwards
        outcomes.append(
            (trace(coro, lambda: op(coro)), trace(coro, lambda: coro.send(None)), trace(coro, coro.close))
        )
    assert outcomes[0] == outcomes[1]


def test_awaiting_a_suspended_python_coroutine_is_refused(probe):
    inner = native_await_one(yield_once())
    inner.send(None)
    outer = probe.await_one(inner)
    with pytest.raises(RuntimeError, match="coroutine is being awaited already"):
        outer.send(None)
    assert inspect.getcoroutinestate(inner) == inspect.CORO_SUSPENDED
    inner.close()
