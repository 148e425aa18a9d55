"""A StopIteration that reaches a suspended coroutine from outside (thrown in, raised by the
awaited iterator's throw() or close()) is the pending await's result, taken from the exception's
own field: a subclass's `value` property never runs, so it can neither change the result nor
re-enter the coroutine while its frame is held. Side by side with the interpreter's coroutines."""

from __future__ import annotations

import gc

import pytest

from .coroutine_pairs import native_await_one, native_await_same, trace


def make_stop(log, reenter=None):
    """A StopIteration subclass whose `value` differs from its field and may re-enter the coroutine."""

    class PropStop(StopIteration):
        @property
        def value(self):
            log.append("property")
            if reenter:
                reenter()
            return "from property"

    return PropStop


def awaitable(log, stop, throw=False, close=False):
    """Awaited iterator yielding "tick"; with `throw`/`close` those raise `stop("from field")`."""

    class Iterator:
        def __iter__(self):
            return self

        def __next__(self):
            return "tick"

    if throw:

        def do_throw(self, *args):
            log.append(("throw", type(args[0]).__name__))
            raise stop("from field")

        Iterator.throw = do_throw
    if close:

        def do_close(self):
            log.append("close")
            raise stop("from field")

        Iterator.close = do_close

    class Awaitable:
        def __await__(self):
            return Iterator()

    return Awaitable()


def reentries(holder):
    return {
        None: None,
        "close": lambda: holder["coro"].close(),
        "send": lambda: holder["coro"].send(None),
        "throw": lambda: holder["coro"].throw(ValueError("again")),
    }


# (label, awaitable flags, operation, awaits in the body)
CASES = [
    ("thrown over an iterator without throw", {}, lambda c, stop: c.throw(stop("from field")), 1),
    ("thrown, then the body awaits again", {}, lambda c, stop: c.throw(stop("from field")), 2),
    ("raised by the iterator's throw", {"throw": True}, lambda c, stop: c.throw(KeyError("k")), 1),
    ("raised by the iterator's throw, body goes on", {"throw": True}, lambda c, stop: c.throw(KeyError("k")), 2),
    ("raised by the iterator's close in close()", {"close": True}, lambda c, stop: c.close(), 1),
    ("close() of a body that awaits again", {"close": True}, lambda c, stop: c.close(), 2),
    ("raised by close in throw(GeneratorExit)", {"close": True}, lambda c, stop: c.throw(GeneratorExit), 1),
    ("thrown as a class", {}, lambda c, stop: c.throw(stop), 1),
]


def run_case(factory, flags, op, awaits, reenter):
    holder, log = {}, []
    stop = make_stop(log, reentries(holder)[reenter])
    aw = awaitable(log, stop, **flags)
    coro = holder["coro"] = factory(aw) if awaits == 1 else factory(aw, awaits)
    first = trace(coro, lambda: coro.send(None))
    outcome = trace(coro, lambda: op(coro, stop))
    after = trace(coro, lambda: coro.send(None))
    coro.close()
    holder.clear()
    return first, outcome, after, log


@pytest.mark.parametrize("reenter", [None, "close", "send", "throw"])
@pytest.mark.parametrize("label, flags, op, awaits", CASES, ids=[c[0] for c in CASES])
def test_stop_value_comes_from_the_field(probe, label, flags, op, awaits, reenter):
    ours = run_case(probe.await_one if awaits == 1 else probe.await_same, flags, op, awaits, reenter)
    native = run_case(native_await_one if awaits == 1 else native_await_same, flags, op, awaits, reenter)
    assert ours == native
    assert "property" not in ours[3]


@pytest.mark.parametrize("factory_name", ["probe", "native"])
def test_finalisation_closes_the_iterator_whose_close_raises_it(probe, factory_name):
    # A coroutine dropped while suspended is closed; the StopIteration from the iterator's close()
    # resumes the body, which awaits again, and that is reported as unraisable in both.
    import sys

    factory = probe.await_same if factory_name == "probe" else native_await_same
    log, unraisable = [], []
    stop = make_stop(log)
    coro = factory(awaitable(log, stop, close=True), 2)
    assert coro.send(None) == "tick"
    hook = sys.unraisablehook
    sys.unraisablehook = lambda u: unraisable.append((type(u.exc_value).__name__, str(u.exc_value)))
    try:
        del coro
        gc.collect()
    finally:
        sys.unraisablehook = hook
    assert log == ["close"]
    assert unraisable == [("RuntimeError", "coroutine ignored GeneratorExit")]


def test_stop_iteration_whose_field_was_never_set(probe):
    # A subclass that skips StopIteration.__init__ leaves the field empty; the await gives None.
    # (The interpreter's own coroutine crashes on this one, so there is nothing to compare with.)
    class Unset(StopIteration):
        def __init__(self):
            pass

    coro = probe.await_one(awaitable([], Unset))
    assert coro.send(None) == "tick"
    with pytest.raises(StopIteration) as info:
        coro.throw(Unset())
    assert info.value.value is None
