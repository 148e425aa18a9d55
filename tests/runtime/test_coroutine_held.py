"""What a coroutine body keeps across an await (a held local, an iteration, the bound exit and
the caught failure of `async with`) is seen by the cyclic GC, and `async with` in a C++ body
behaves like the statement."""

from __future__ import annotations

import gc
import weakref

import pytest

from .coroutine_pairs import (
    native_async_with,
    native_await_each,
    native_await_same,
    render,
    trace,
    yield_once,
)


class Box:
    pass


class Again:
    """May be awaited repeatedly; gives the box, suspending once."""

    def __init__(self, box):
        self.box = box

    def __await__(self):
        yield "tick"
        return self.box


def collected(make):
    """Builds a cycle box -> coroutine -> (what its frame keeps) -> box; whether gc frees it."""
    box = Box()
    coro = make(box)
    box.coro = coro
    ref = weakref.ref(box)
    del box, coro
    gc.collect()
    return ref() is None


def held_last(fn):
    def make(box):
        coro = fn(Again(box), 3)
        coro.send(None)
        coro.send(None)  # `last` holds the box; suspended in the second await
        return coro

    return make


def held_iteration(fn, iterable):
    def make(box):
        coro = fn(iterable([yield_once(), box]))
        coro.send(None)  # the iteration keeps the box for later
        return coro

    return make


class Manager:
    def __init__(self, box, exit_suspends=False):
        self.box = box
        self.exit_suspends = exit_suspends

    async def __aenter__(self):
        return "target"

    async def __aexit__(self, typ, value, tb):
        if self.exit_suspends:
            await yield_once("exiting")
        return False


def held_exit(fn):
    def make(box):
        coro = fn(Manager(box), yield_once())
        coro.send(None)  # suspended in the body: the bound exit keeps the manager and the box
        return coro

    return make


class Failing:
    def __init__(self, box):
        self.box = box

    def __await__(self):
        raise ValueError(self.box)
        yield  # noqa: B901 - a generator that fails at once


def held_failure(fn):
    def make(box):
        coro = fn(Manager(None, exit_suspends=True), Failing(box))
        coro.send(None)  # suspended in __aexit__: the caught failure keeps the box
        return coro

    return make


@pytest.mark.parametrize(
    "case",
    [
        ("held local", lambda p: held_last(p.await_same), held_last(native_await_same)),
        ("iteration over a list", lambda p: held_iteration(p.await_each, list), held_iteration(native_await_each, list)),
        ("iteration over an iterator", lambda p: held_iteration(p.await_each, iter), held_iteration(native_await_each, iter)),
        ("bound exit of async with", lambda p: held_exit(p.async_with), held_exit(native_async_with)),
        ("caught failure of async with", lambda p: held_failure(p.async_with), held_failure(native_async_with)),
    ],
    ids=lambda case: case[0],
)
def test_cycle_through_what_the_frame_keeps_is_collected(probe, case):
    _, ours, native = case
    assert collected(native)
    assert collected(ours(probe))


def test_held_local_is_a_referent(probe):
    box = Box()
    coro = held_last(probe.await_same)(box)
    assert box in gc.get_referents(coro)
    coro.close()
    assert box not in gc.get_referents(coro)


# ---- async with, side by side ------------------------------------------------------------------


class Recording:
    """An asynchronous context manager that records its calls and can fail or suppress."""

    def __init__(self, log, suppress=False, exit_raises=False, enter_raises=False):
        self.log, self.suppress, self.exit_raises, self.enter_raises = log, suppress, exit_raises, enter_raises

    async def __aenter__(self):
        self.log.append("enter")
        if self.enter_raises:
            raise LookupError("enter failed")
        return "target"

    async def __aexit__(self, typ, value, tb):
        self.log.append(("exit", None if typ is None else typ.__name__, render(value), tb is not None))
        await yield_once("exiting")
        if self.exit_raises:
            raise OSError("exit failed")
        return self.suppress


class NoExit:
    async def __aenter__(self):
        return "target"


class Body:
    def __init__(self, fails):
        self.fails = fails

    def __await__(self):
        yield "body"
        if self.fails:
            raise KeyError("body failed")
        return "result"


WITH_CASES = {
    "body returns": dict(fails=False),
    "body fails": dict(fails=True),
    "body fails, exit suppresses": dict(fails=True, suppress=True),
    "body fails, exit fails": dict(fails=True, exit_raises=True),
    "exit fails": dict(fails=False, exit_raises=True),
    "enter fails": dict(fails=False, enter_raises=True),
}


def drive(coro):
    steps = []
    for _ in range(6):
        steps.append(trace(coro, lambda: coro.send(None)))
        if steps[-1][0][0] != "value":
            break
    return steps


@pytest.mark.parametrize("name", sorted(WITH_CASES))
def test_async_with_matches_the_statement(probe, name):
    options = dict(WITH_CASES[name])
    fails = options.pop("fails")
    outcomes = []
    for fn in (probe.async_with, native_async_with):
        log = []
        outcomes.append((drive(fn(Recording(log, **options), Body(fails))), log))
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize("manager", [NoExit(), object()], ids=["no __aexit__", "no __aenter__"])
def test_async_with_of_no_manager(probe, manager):
    assert drive(probe.async_with(manager, Body(False))) == drive(native_async_with(manager, Body(False)))
