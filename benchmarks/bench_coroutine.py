"""Per-await cost of the native coroutine layer against the same awaits in a Python `async def`.

Run: .venv/bin/python benchmarks/bench_coroutine.py  (after scripts/setup.sh)
Ratios below 1.0 mean the native coroutine is cheaper per await.
"""

from __future__ import annotations

import asyncio
import types

import uvloop
from _common import best_of_pair, load_probe, row

N = 200_000


@types.coroutine
def yield_once():
    yield None


async def native_return():
    return 1


async def py_await_same(awaitable, n):
    last = None
    for _ in range(n):
        last = await awaitable
    return last


async def py_await_factory(factory, n):
    last = None
    for _ in range(n):
        last = await factory()
    return last


def drive_futures(coro):
    """Resolves each future the coroutine waits on, as a Task does when the loop completes it."""
    try:
        while True:
            coro.send(None).set_result(1)
    except StopIteration as stop:
        return stop.value


def drive(coro):
    """Steps a coroutine by hand, as an event loop would, minus the loop."""
    try:
        while True:
            coro.send(None)
    except StopIteration as stop:
        return stop.value


def main():
    probe = load_probe()
    loop = asyncio.new_event_loop()
    done = loop.create_future()
    done.set_result(1)

    print(f"{N:,} awaits per run, best of 5")
    cases = [
        ("done future, no suspension", lambda: drive(probe.await_same(done, N)),
         lambda: drive(py_await_same(done, N))),
        ("coroutine returning at once", lambda: drive(probe.await_factory(native_return, N)),
         lambda: drive(py_await_factory(native_return, N))),
        ("pending future, resolved by the driver", lambda: drive_futures(probe.await_factory(loop.create_future, N)),
         lambda: drive_futures(py_await_factory(loop.create_future, N))),
        ("Python generator suspending once", lambda: drive(probe.await_factory(yield_once, N)),
         lambda: drive(py_await_factory(yield_once, N))),
    ]
    for label, ours, baseline in cases:
        row(label, *best_of_pair(ours, baseline), N)
    loop.close()

    n = N // 10
    for kind, run in (("asyncio", asyncio.run), ("uvloop", uvloop.run)):
        sleep0 = lambda: asyncio.sleep(0)  # noqa: E731
        ours, baseline = best_of_pair(lambda: run(probe.await_factory(sleep0, n)),
                                      lambda: run(py_await_factory(sleep0, n)), 7)
        row(f"asyncio.sleep(0) under a {kind} task", ours, baseline, n)


if __name__ == "__main__":
    main()
