"""Python counterparts of the probe's coroutine functions, awaited objects of many kinds, and the
trace of one operation: what the coroutine tests compare between ours and the interpreter's."""

from __future__ import annotations

import inspect
import sys
import types
import warnings


@types.coroutine
def yield_once(value="y"):
    sent = yield value
    return sent


async def native_await_one(awaitable):
    return await awaitable


async def native_await_same(awaitable, n):
    last = None
    for _ in range(n):
        last = await awaitable
    return last


async def native_catch_at_await(awaitable):
    try:
        return await awaitable
    except Exception as exc:  # noqa: BLE001 - what the probe's body catches
        return ("caught", exc)


async def native_ignore_exit(first, second):
    exited = False
    try:
        await first
    except GeneratorExit:
        exited = True
    if exited:
        await second
    return None


async def native_await_each(iterable):
    last = None
    for item in iterable:
        last = await item
    return last


async def native_async_with(manager, awaitable):
    suppressed = True
    async with manager as target:
        result = await awaitable
        suppressed = False
    return None if suppressed else (target, result)


def bodies(probe):
    """name -> (ours, native) coroutine functions taking the same arguments."""
    return {
        "await_one": (probe.await_one, native_await_one),
        "await_same": (probe.await_same, native_await_same),
        "catch_at_await": (probe.catch_at_await, native_catch_at_await),
        "ignore_exit": (probe.ignore_exit, native_ignore_exit),
        "await_each": (probe.await_each, native_await_each),
        "async_with": (probe.async_with, native_async_with),
    }


def render(value):
    """A value as the traces compare it: no identities, exceptions by type and text."""
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, (tuple, list)):
        return tuple(render(v) for v in value)
    if isinstance(value, BaseException):
        return ("exc", type(value).__name__, str(value))
    return ("obj", type(value).__name__)


def exception_trace(exc):
    def kind(e):
        return None if e is None else (type(e).__name__, str(e))

    return ("raise", type(exc).__name__, str(exc), kind(exc.__cause__), kind(exc.__context__))


def state_of(coro):
    return inspect.getcoroutinestate(coro), coro.cr_running, coro.cr_suspended


def trace(coro, fn):
    """Runs fn(); gives its outcome, the warnings and unraisable errors it caused, and the state
    of `coro` afterwards."""
    unraisable = []
    hook = sys.unraisablehook
    sys.unraisablehook = lambda u: unraisable.append((type(u.exc_value).__name__, str(u.exc_value)))
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                outcome = ("value", render(fn()))
            except StopIteration as stop:
                outcome = ("stop", render(stop.value))
            except BaseException as exc:  # noqa: BLE001 - the outcome is what we compare
                outcome = exception_trace(exc)
    finally:
        sys.unraisablehook = hook
    # Which warnings, not how many: a deprecated three-argument throw() with arguments that cannot
    # be raised warns once more on the way to a generator that is itself delegating.
    warned = tuple(sorted({w.category.__name__ for w in caught}))
    return outcome, warned, tuple(unraisable), state_of(coro)


# ---- awaited objects ------------------------------------------------------------------------------
# Each factory takes a log (a list) where the object records what reaches it.


def yielding(log, n=3):
    class Yielding:
        def __await__(self):
            for i in range(n):
                sent = yield ("tick", i)
                log.append(("sent", render(sent)))
            return ("done", n)

    return Yielding()


def catching(log):
    class Catching:
        def __await__(self):
            for i in range(3):
                try:
                    sent = yield ("tick", i)
                    log.append(("sent", render(sent)))
                except Exception as exc:  # noqa: BLE001
                    log.append(("caught", render(exc)))
            return "survived"

    return Catching()


def ignoring_exit(log):
    class IgnoringExit:
        def __await__(self):
            while True:
                try:
                    yield "tick"
                    return "ended"
                except GeneratorExit:
                    log.append(("ignored exit",))

    return IgnoringExit()


def returning_on_exit(log):
    class ReturningOnExit:
        def __await__(self):
            try:
                yield "tick"
            except GeneratorExit:
                log.append(("returns on exit",))
                return "closed"
            return "ended"

    return ReturningOnExit()


def raising(log):
    class Raising:
        def __await__(self):
            sent = yield "tick"
            log.append(("sent", render(sent)))
            raise ValueError("boom")

    return Raising()


class PlainIterator:
    """An iterator with __next__ and, by subclass, send/throw/close."""

    def __init__(self, log):
        self.log = log
        self.steps = 0

    def __await__(self):
        return self

    def __iter__(self):
        return self

    def __next__(self):
        self.steps += 1
        if self.steps > 3:
            raise StopIteration(self.steps)
        return ("step", self.steps)


class FullIterator(PlainIterator):
    def send(self, value):
        self.log.append(("send", render(value)))
        return self.__next__()

    def throw(self, *args):
        self.log.append(("throw", render(args)))
        if args and isinstance(args[0], type) and issubclass(args[0], KeyError):
            raise StopIteration("absorbed")
        raise args[0] if len(args) == 1 and isinstance(args[0], BaseException) else TypeError("bad throw")

    def close(self):
        self.log.append(("close",))


def bad_await(result):
    def factory(log):
        class BadAwait:
            def __await__(self):
                if result == "raise":
                    raise LookupError("no await")
                return result() if callable(result) else result

        return BadAwait()

    return factory


def native_coroutine(log):
    return native_await_one(yielding(log, 2))


def probe_coroutine(probe):
    return lambda log: probe.await_one(yielding(log, 2))


def done_future(loop):
    def factory(log):
        fut = loop.create_future()
        fut.set_result("done")
        return fut

    return factory


def kinds(probe, loop):
    """name -> factory(log) of a fresh awaitable."""
    return {
        "yielding generator": yielding,
        "catching generator": catching,
        "generator ignoring GeneratorExit": ignoring_exit,
        "generator returning on GeneratorExit": returning_on_exit,
        "raising generator": raising,
        "iterator with send, throw, close": FullIterator,
        "iterator without send, throw, close": PlainIterator,
        "__await__ giving a non-iterator": bad_await(3),
        "__await__ giving a coroutine": bad_await(lambda: yield_once_coroutine()),
        "__await__ raising": bad_await("raise"),
        "native coroutine": native_coroutine,
        "probe coroutine": probe_coroutine(probe),
        "done future": done_future(loop),
        "types.coroutine generator": lambda log: yield_once(("gen", 1)),
    }


def yield_once_coroutine():
    return yield_once()
