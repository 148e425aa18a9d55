"""Native coroutines behave like `async def` coroutines, under asyncio, uvloop and by hand."""

from __future__ import annotations

import asyncio
import collections.abc
import gc
import inspect
import sys
import types
import warnings
import weakref

import pytest


@types.coroutine
def yield_once(value="y"):
    sent = yield value
    return sent


class Recorder:
    """An awaitable whose iterator records what is thrown or closed into it."""

    def __init__(self):
        self.events = []

    def __await__(self):
        try:
            sent = yield "tick"
            self.events.append(("sent", sent))
            return sent
        except GeneratorExit:
            self.events.append(("closed",))
            raise
        except BaseException as exc:
            self.events.append(("thrown", type(exc).__name__))
            raise


async def native_return(value):
    return value


def finish(coro):
    """Steps a coroutine by hand; gives ('return', value, yielded) or ('raise', exc, yielded)."""
    yielded = []
    try:
        while True:
            yielded.append(coro.send(None))
    except StopIteration as stop:
        return ("return", stop.value, yielded)
    except BaseException as exc:  # noqa: BLE001 - the outcome is what we compare
        return ("raise", exc, yielded)


# ---- what asyncio sees ---------------------------------------------------------------------


def test_is_a_coroutine_to_asyncio_and_collections(probe):
    coro = probe.await_one(yield_once())
    try:
        assert asyncio.iscoroutine(coro)
        assert isinstance(coro, collections.abc.Coroutine)
        assert inspect.isawaitable(coro)
        assert coro.__name__ == "await_one" and coro.__qualname__ == "await_one"
        assert repr(coro).startswith("<coroutine object await_one at 0x")
        wrapper = coro.__await__()
        assert wrapper is not coro and type(wrapper).__name__ == "coroutine_wrapper"
        assert not coro.cr_running and not coro.cr_suspended and coro.cr_await is None
    finally:
        coro.close()


def test_run_task_gather(probe, arun):
    async def main():
        direct = await probe.await_one(asyncio.sleep(0, "slept"))
        task = asyncio.create_task(probe.await_one(native_return("task")))
        many = await asyncio.gather(*(probe.await_factory(lambda i=i: asyncio.sleep(0, i), 3) for i in range(5)))
        return direct, await task, many

    assert arun(main()) == ("slept", "task", [0, 1, 2, 3, 4])


def test_wait_for_timeout_cancels_the_awaited_future(probe, arun):
    async def main():
        fut = asyncio.get_running_loop().create_future()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(probe.await_one(fut), 0.01)
        return fut.cancelled()

    assert arun(main()) is True


def test_cancellation_reaches_the_delegate_and_unwinds_the_frame(probe, arun):
    async def main():
        log = []
        fut = asyncio.get_running_loop().create_future()
        task = asyncio.create_task(probe.guarded(fut, log))
        await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return fut.cancelled(), log

    assert arun(main()) == (True, ["released"])


def test_exception_of_awaited_object_reaches_the_cpp_code(probe, arun):
    async def boom():
        await asyncio.sleep(0)
        raise ValueError("boom")

    async def main():
        caught = await probe.catch_at_await(boom())
        passed = await probe.catch_at_await(native_return(5))
        return caught, passed

    (tag, exc), passed = arun(main())
    assert tag == "caught" and isinstance(exc, ValueError) and str(exc) == "boom"
    assert passed == 5


def test_non_ordinary_exceptions_pass_the_cpp_handler(probe):
    coro = probe.catch_at_await(yield_once())
    assert coro.send(None) == "y"
    with pytest.raises(KeyboardInterrupt):
        coro.throw(KeyboardInterrupt())


# ---- send / throw / close, against a native coroutine ------------------------------------------


async def native_await_one(awaitable):
    return await awaitable


@pytest.mark.parametrize("value", [5, None, (1, 2), ValueError("v"), StopIteration("s")])
def test_return_value_travels_unpacked(probe, value):
    for coro in (probe.return_value(value), native_return(value)):
        kind, result, _ = finish(coro)
        assert kind == "return" and result is value


def test_stop_iteration_from_the_body_becomes_runtime_error(probe):
    kind, exc, _ = finish(probe.raise_stop_iteration())
    assert kind == "raise" and isinstance(exc, RuntimeError)
    assert str(exc) == "coroutine raised StopIteration"
    assert isinstance(exc.__cause__, StopIteration)


def make_pair(probe, state):
    """The same coroutine, native and ours, brought to `state`."""
    pair = []
    for factory in (lambda: probe.await_one(yield_once()), lambda: native_await_one(yield_once())):
        coro = factory()
        if state == "suspended":
            coro.send(None)
        elif state == "finished":
            coro.send(None)
            with pytest.raises(StopIteration):
                coro.send("v")
        pair.append(coro)
    return pair


OPERATIONS = {
    "send None": lambda c: c.send(None),
    "send 1": lambda c: c.send(1),
    "throw instance": lambda c: c.throw(KeyError("k")),
    "throw class": lambda c: c.throw(KeyError),
    "throw non-exception": lambda c: c.throw(3),
    "close": lambda c: c.close(),
}


def outcome(op, coro):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            return ("value", OPERATIONS[op](coro))
        except StopIteration as stop:
            return ("stop", stop.value)
        except BaseException as exc:  # noqa: BLE001
            return (type(exc).__name__, str(exc))


@pytest.mark.parametrize("state", ["created", "suspended", "finished"])
@pytest.mark.parametrize("op", sorted(OPERATIONS))
def test_protocol_matches_native_coroutines(probe, state, op):
    ours, native = make_pair(probe, state)
    try:
        assert outcome(op, ours) == outcome(op, native)
        # and the state it leaves behind answers the same way
        assert outcome("send None", ours) == outcome("send None", native)
    finally:
        ours.close()
        native.close()


@pytest.mark.parametrize("make", ["ours", "native"])
def test_await_gives_a_wrapper_and_the_coroutine_is_no_iterator(probe, make):
    coro = (probe.await_one if make == "ours" else native_await_one)(yield_once())
    wrapper = coro.__await__()
    assert iter(wrapper) is wrapper and coro.__await__() is not wrapper
    assert repr(wrapper).startswith("<coroutine_wrapper object at 0x")
    with pytest.raises(TypeError, match="'coroutine' object is not an iterator"):
        next(coro)
    assert next(wrapper) == "y"
    assert type(coro.__await__()).__name__ == "coroutine_wrapper"  # even while suspended
    with pytest.raises(StopIteration) as stop:
        wrapper.send("v")
    assert stop.value.value == "v"


def test_reentry_raises_already_executing(probe):
    holder = {}

    class Reenter:
        def __await__(self):
            yield from ()
            holder["coro"].send(None)
            return None

    coro = probe.await_one(Reenter())
    holder["coro"] = coro
    kind, exc, _ = finish(coro)
    assert kind == "raise" and isinstance(exc, ValueError) and str(exc) == "coroutine already executing"


def test_throw_goes_to_the_awaited_object_first(probe):
    rec = Recorder()
    coro = probe.await_one(rec)
    assert coro.send(None) == "tick"
    assert coro.cr_suspended and coro.cr_await is not None
    with pytest.raises(KeyError):
        coro.throw(KeyError("k"))
    assert rec.events == [("thrown", "KeyError")]


def test_close_closes_the_awaited_object_and_unwinds(probe):
    rec = Recorder()
    log = []
    coro = probe.guarded(rec, log)
    coro.send(None)
    coro.close()
    assert rec.events == [("closed",)]
    assert log == ["released"]
    assert outcome("send None", coro) == ("RuntimeError", "cannot reuse already awaited coroutine")


def test_coroutine_that_ignores_generator_exit(probe):
    coro = probe.ignore_exit(yield_once(), yield_once())
    coro.send(None)
    with pytest.raises(RuntimeError, match="coroutine ignored GeneratorExit"):
        coro.close()
    # it went on to its second await, whose value close() consumed
    with pytest.raises(StopIteration):
        coro.send(None)


def test_awaiting_twice(probe, arun):
    async def main():
        coro = probe.await_one(native_return(1))
        assert await coro == 1
        with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
            await coro

    arun(main())


def test_awaiting_a_coroutine_that_is_being_awaited(probe):
    inner = probe.await_one(yield_once())
    first = native_await_one(inner)
    first.send(None)
    second = native_await_one(inner)
    with pytest.raises(RuntimeError, match="being awaited already"):
        second.send(None)
    first.close()


def test_await_of_something_not_awaitable(probe):
    kind, exc, _ = finish(probe.await_one(3))
    assert kind == "raise" and str(exc) == "object int can't be used in 'await' expression"


def test_never_awaited_warns_like_native(probe):
    with pytest.warns(RuntimeWarning, match="coroutine 'await_one' was never awaited"):
        probe.await_one(None)
        gc.collect()


# ---- lifetimes --------------------------------------------------------------------------------


def test_frame_released_when_finished_not_at_collection(probe):
    log = []
    coro = probe.guarded(native_return(1), log)
    assert finish(coro)[0] == "return"
    assert log == ["released"]  # coro still alive


def test_dropping_a_suspended_coroutine_closes_it(probe):
    rec = Recorder()
    log = []
    coro = probe.guarded(rec, log)
    coro.send(None)
    del coro
    assert rec.events == [("closed",)] and log == ["released"]


def test_awaited_value_is_released_exactly_once(probe, arun):
    value = object()

    async def produce():
        return value

    before = sys.getrefcount(value)
    assert arun(probe.await_factory(produce, 1000)) is value
    gc.collect()
    assert sys.getrefcount(value) == before


def test_cycle_through_awaited_object_is_collected(probe):
    class Holder:
        def __await__(self):
            yield "held"

    holder = Holder()
    coro = probe.await_one(holder)
    holder.coro = coro  # coroutine -> awaitable/iterator -> holder -> coroutine
    coro.send(None)
    ref = weakref.ref(holder)
    del holder, coro
    gc.collect()
    assert ref() is None


def test_gc_sees_what_the_coroutine_holds(probe):
    awaited = yield_once()
    coro = probe.await_one(awaited)
    coro.send(None)
    assert awaited in gc.get_referents(coro)
    coro.close()


def test_memory_flat_over_many_cycles(probe, arun, memory_growth):
    def run(n):
        async def cycles():
            for _ in range(n):
                await probe.await_one(native_return(None))
                coro = probe.await_one(yield_once())
                coro.send(None)
                coro.close()
                try:  # the error paths release what they make too
                    await probe.raise_stop_iteration()
                except RuntimeError:
                    pass

        arun(cycles())

    rss, objects = memory_growth(run)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)


# ---- what asyncio shows of a coroutine ---------------------------------------------------------


def test_task_repr_stack_and_debug_mode(probe, run):
    import io

    async def main():
        asyncio.get_running_loop().set_debug(True)
        fut = asyncio.get_running_loop().create_future()
        task = asyncio.create_task(probe.await_one(fut))
        created = (repr(task), task.get_stack())
        await asyncio.sleep(0)
        suspended = repr(task)
        out = io.StringIO()
        task.print_stack(file=out)
        fut.set_result("done")
        return created, suspended, await task, out.getvalue()

    (created_repr, created_stack), suspended_repr, result, printed = run(main())
    assert "coro=<await_one()" in created_repr and "coro=<await_one()" in suspended_repr
    assert len(created_stack) == 1 and result == "done"
    assert "Stack for" in printed


def test_memory_flat_over_wrappers_throws_and_held_locals(probe, arun, memory_growth):
    class Manager:
        async def __aenter__(self):
            return self

        async def __aexit__(self, *exc):
            return True  # swallows the body's error

    class Ready:  # may be awaited again and again
        def __await__(self):
            yield from ()
            return 1

    def run(n):
        async def cycles():
            for _ in range(n):
                await probe.await_same(Ready(), 2)  # Python code awaits through the wrapper
                await probe.await_each([native_return(2), native_return(3)])
                await probe.async_with(Manager(), probe.raise_stop_iteration())
                coro = probe.catch_at_await(yield_once())
                coro.send(None)
                try:
                    coro.throw(KeyError, "k", None)
                except StopIteration:
                    pass
                coro = probe.await_one(yield_once())
                try:
                    coro.throw(ValueError("v"))  # not started: leaves unchanged
                except ValueError:
                    pass
                assert coro.cr_frame is None

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            arun(cycles())

    rss, objects = memory_growth(run, cycles=20_000)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)
