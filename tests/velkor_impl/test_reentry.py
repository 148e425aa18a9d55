"""The engine's coroutine under Python code that re-enters it from what it awaits, and the GC
seeing what it keeps across its awaits."""

from __future__ import annotations

import gc
import weakref

import pytest

from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.evaluators.impl import velkor_impl


class Metric:
    def __init__(self, name, awaitable, deps=()):
        self.name, self.metric_dependencies, self.awaitable = name, list(deps), awaitable

    def evaluate_async(self, **kwargs):
        return self.awaitable


class Awaitable:
    def __init__(self, iterator_type):
        self.iterator_type = iterator_type

    def __await__(self):
        return self.iterator_type()  # owned by the awaiting engine alone


class Ticking:
    def __iter__(self):
        return self

    def __next__(self):
        return "tick"


def suspended_on_dependency(iterator_type):
    """The engine suspended in its await of a dependency's awaitable, an iterator of the type given."""
    a = Metric("a", Awaitable(iterator_type))
    b = Metric("b", Awaitable(Ticking), [a])
    coro = velkor_impl._evaluate_metrics_async(GenAIConfiguration(), {"input_text": "x"}, [a, b])
    while coro.send(None) != "tick":
        pass
    return coro, b


def test_dropped_delegate_that_resumes_the_engine():
    holder, log = {}, []

    class Resuming(Ticking):
        def __del__(self):
            try:
                holder["coro"].send(None)
            except BaseException as exc:  # noqa: BLE001
                log.append((type(exc).__name__, str(exc)))

    holder["coro"], _ = suspended_on_dependency(Resuming)
    with pytest.raises(ValueError, match="boom"):
        holder["coro"].throw(ValueError("boom"))
    holder.clear()
    assert log == [("ValueError", "coroutine already executing")]


def test_throw_lookup_that_closes_the_engine():
    holder = {}

    class Closing(Ticking):
        @property
        def throw(self):
            holder["coro"].close()
            return lambda exc: None

    holder["coro"], _ = suspended_on_dependency(Closing)
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        holder["coro"].throw(ValueError("boom"))


def test_cycle_through_a_metric_the_engine_keeps_is_collected():
    coro, b = suspended_on_dependency(Ticking)
    b.engine = coro  # engine -> (its loop over metrics with dependencies) -> b -> engine
    ref = weakref.ref(b)
    del coro, b
    gc.collect()
    assert ref() is None


class Unthrowable(Ticking):
    """Has no throw(): what is thrown in is raised in the engine's own frame."""


class CloseRaises(Ticking):
    def close(self):
        raise CloseRaises.stop("from field")


@pytest.mark.parametrize(
    "iterator_type, operation",
    [(Unthrowable, lambda coro, stop: coro.throw(stop("from field"))),
     (CloseRaises, lambda coro, stop: coro.close()),
     (CloseRaises, lambda coro, stop: coro.throw(GeneratorExit))],
    ids=["thrown", "close", "throw GeneratorExit"],
)  # fmt: skip
def test_stop_iteration_whose_value_finishes_the_engine(monkeypatch, iterator_type, operation):
    # The await's result is the exception's field; a property that would finish the engine (and
    # free its frame) while it is being resumed never runs.
    holder, log = {}, []
    monkeypatch.setattr(velkor_impl, "gather_with_concurrency", lambda **kw: Awaitable(Ticking))  # no loop needed

    class FinishingStop(StopIteration):
        @property
        def value(self):
            log.append("property")
            holder["coro"].close()
            return 1

    CloseRaises.stop = FinishingStop
    holder["coro"], _ = suspended_on_dependency(iterator_type)
    try:
        operation(holder["coro"], FinishingStop)
    except (StopIteration, RuntimeError):
        pass  # the engine went on with the dependency's result None, or ignored GeneratorExit
    assert log == []
    holder["coro"].close()
