"""Shared fixtures: the event loop kinds every async test runs on."""

from __future__ import annotations

import asyncio
import builtins
import gc
import os
import sys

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


# ---- `round` replaced, as a Python module sees it -------------------------------------------------

_BUILTIN_ROUND = builtins.round


def _python_round4(x):
    """round(x, 4) as a line of a Python module: `round` is looked up here, at this use."""
    return round(x, 4)


class _RoundSpy:
    """A replacement of round: logs each call and rounds to 2 places, so its results show."""

    def __init__(self, log, tag, then=None):
        self.log, self.tag, self.then = log, tag, then

    def __call__(self, x, ndigits):
        self.log.append((self.tag, x, ndigits))
        if self.then:
            self.then()
        return _BUILTIN_ROUND(x, 2)


def _builtins_replaced(mp, module, log):
    mp.setattr(builtins, "round", _RoundSpy(log, "builtins"))


def _global_replaced(mp, module, log):
    mp.setattr(module, "round", _RoundSpy(log, "global"), raising=False)


def _global_replaced_by_its_first_call(mp, module, log):
    second = _RoundSpy(log, "second")
    mp.setattr(module, "round", _RoundSpy(log, "first", then=lambda: setattr(module, "round", second)),
               raising=False)


def _builtins_replaced_and_put_back(mp, module, log):
    mp.setattr(builtins, "round", _RoundSpy(log, "builtins"))
    mp.setattr(builtins, "round", _BUILTIN_ROUND)


def _global_is_the_builtin(mp, module, log):
    mp.setattr(module, "round", _BUILTIN_ROUND, raising=False)


ROUND_REPLACEMENTS = {
    "builtins.round replaced": _builtins_replaced,
    "module global round": _global_replaced,
    "module global replaced by its first call": _global_replaced_by_its_first_call,
    "builtins.round replaced and put back": _builtins_replaced_and_put_back,
    "module global is the builtin": _global_is_the_builtin,
}


@pytest.fixture(params=ROUND_REPLACEMENTS.values(), ids=ROUND_REPLACEMENTS.keys())
def round_side_by_side(request):
    """Runs a native module's code and Python code under the same replacement of `round`.

    `compare(module, run_native, run_python)` gives [(result, calls of the replacement)] for
    run_native() with the replacement made for `module`, then for run_python(round4), whose
    round4 is a Python module's `round(x, 4)`, with the replacement made for that module.
    """
    replace = request.param

    def compare(module, run_native, run_python):
        outcomes = []
        for target, run in ((module, run_native), (sys.modules[__name__], lambda: run_python(_python_round4))):
            log = []
            with pytest.MonkeyPatch.context() as mp:
                replace(mp, target, log)
                outcomes.append((run(), log))
        return outcomes

    return compare
