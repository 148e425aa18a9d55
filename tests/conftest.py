"""Shared fixtures: the event loop kinds every async test runs on."""

from __future__ import annotations

import asyncio
import gc
import os

import pytest
import uvloop

LOOP_KINDS = ["asyncio", "uvloop"]
# Set by scripts/test-sanitized.sh: the suite runs on modules built with the sanitizers.
SANITIZED = os.environ.get("FQT_SANITIZED") == "1"


@pytest.fixture(params=LOOP_KINDS)
def loop_kind(request):
    return request.param


@pytest.fixture
def run(loop_kind):
    """Runs a coroutine to completion on a fresh loop of the parametrized kind."""

    def runner(coro):
        async def checked():
            assert isinstance(asyncio.get_running_loop(), uvloop.Loop) == (loop_kind == "uvloop")
            return await coro

        return uvloop.run(checked()) if loop_kind == "uvloop" else asyncio.run(checked())

    return runner


@pytest.fixture
def arun(run):
    return run


@pytest.fixture
def loop_factory(loop_kind):
    """Makes a new loop of the parametrized kind (for a service on a thread of its own)."""
    return uvloop.new_event_loop if loop_kind == "uvloop" else asyncio.new_event_loop


def _rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.fixture
def memory_growth():
    """Runs `run(n)` once to warm up, then again for `cycles`; gives (RSS growth, objects growth).

    A leak of even one small object per cycle shows as megabytes over 100,000 cycles.
    """

    def measure(run, cycles=100_000):
        if SANITIZED:
            # The sanitizer's quarantine holds freed memory, so RSS grows by design there and is not
            # judged (reported as 0); object counts still show a leak over fewer, slower cycles.
            cycles = max(cycles // 10, 1000)
        run(max(cycles // 20, 1))
        gc.collect()
        rss, objects = _rss_bytes(), len(gc.get_objects())
        run(cycles)
        gc.collect()
        return (0 if SANITIZED else _rss_bytes() - rss), len(gc.get_objects()) - objects

    return measure
