"""A long chain of coroutines awaiting one another raises RecursionError through every way in
(send, __next__ of the wrapper, a Task's am_send, throw and close), as the interpreter's does,
instead of overflowing the C stack."""

from __future__ import annotations

import asyncio
import inspect
import warnings

import pytest

from .coroutine_pairs import native_await_one, native_ignore_exit, yield_once

DEPTH = 100_000
# The interpreter's own chain fails the same way at any depth past its limit, and reporting each
# abandoned level is slow: a shorter one shows its outcome.
NATIVE_DEPTH = 5_000


@pytest.fixture(autouse=True)
def quiet():
    # the coroutines beyond the limit are never started, and say so when they go
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        yield


def chain(await_one, depth=DEPTH):
    c = yield_once()
    for _ in range(depth):
        c = await_one(c)
    return c


def via_send(top, _):
    return top.send(None)


def via_next(top, _):
    return next(top.__await__())


def via_throw(top, ignore_exit):
    outer = ignore_exit(yield_once(), top)
    outer.send(None)
    return outer.throw(GeneratorExit)  # caught: the body goes on to await the chain


def via_close(top, ignore_exit):
    outer = ignore_exit(yield_once(), top)
    outer.send(None)
    return outer.close()


@pytest.mark.parametrize("way", [via_send, via_next, via_throw, via_close])
@pytest.mark.parametrize("make", ["ours", "native"])
def test_deep_chain_raises_recursion_error(probe, way, make):
    await_one, ignore_exit = (
        (probe.await_one, probe.ignore_exit) if make == "ours" else (native_await_one, native_ignore_exit)
    )
    top = chain(await_one, DEPTH if make == "ours" else NATIVE_DEPTH)
    with pytest.raises(RecursionError, match="maximum recursion depth exceeded"):
        way(top, ignore_exit)
    assert inspect.getcoroutinestate(top) == inspect.CORO_CLOSED


def test_deep_chain_under_a_task(probe, run):
    with pytest.raises(RecursionError):
        run(chain(probe.await_one))


def test_chain_within_the_limit_still_works(probe):
    c = yield_once("deep")
    for _ in range(200):
        c = probe.await_one(c)
    assert c.send(None) == "deep"
    with pytest.raises(StopIteration) as stop:
        c.send("back")
    assert stop.value.value == "back"


def test_asyncio_run_of_a_shallow_chain(probe):
    async def leaf():
        await asyncio.sleep(0)
        return "leaf"

    c = leaf()
    for _ in range(100):
        c = probe.await_one(c)
    assert asyncio.run(c) == "leaf"
