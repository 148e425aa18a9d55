"""Helpers for running coroutines from synchronous code."""

import asyncio
from collections.abc import Awaitable, Callable, Iterable
from concurrent.futures import ThreadPoolExecutor
from typing import Any, TypeVar

T = TypeVar("T")


def run_in_event_loop(func: Callable[..., Awaitable[T]], *args: Any, **kwargs: Any) -> T:
    """Run ``func(*args, **kwargs)`` to completion and return its result."""
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return asyncio.run(func(*args, **kwargs))
    # asyncio.run refuses to nest inside a running loop, so use a fresh
    # thread with its own loop and block until it is done.
    with ThreadPoolExecutor(max_workers=1) as executor:
        return executor.submit(lambda: asyncio.run(func(*args, **kwargs))).result()


async def gather_with_concurrency(coros: Iterable[Awaitable[T]], max_concurrency: int) -> list[T]:
    """Await all coroutines with at most ``max_concurrency`` running at once, results in input order."""
    if max_concurrency < 1:
        raise ValueError("max_concurrency must be at least 1")
    # Created here so it belongs to the loop that runs this coroutine.
    semaphore = asyncio.Semaphore(max_concurrency)

    async def bounded(coro: Awaitable[T]) -> T:
        async with semaphore:
            return await coro

    return list(await asyncio.gather(*(bounded(c) for c in coros)))


def start_event_loop_run_func(func: Callable[..., T], **kwargs: Any) -> T:
    return func(**kwargs)
