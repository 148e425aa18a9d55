"""Random sequences of send/throw/close/next/__await__ on a probe coroutine and on the `async def`
doing the same, over many kinds of awaited objects: the traces must be identical."""

from __future__ import annotations

import asyncio
import os
import random
import sys
import time
import warnings

import pytest

from .coroutine_pairs import bodies, kinds, trace, yield_once

SEED = int(os.environ.get("FQT_DIFFERENTIAL_SEED", "20261219"))
MAX_SEQUENCES = 5000
TIME_BUDGET = 3.0  # seconds; every sequence is fixed by its number, the budget only says how many run


def make_manager(log):
    class Manager:
        async def __aenter__(self):
            log.append(("enter",))
            return "target"

        async def __aexit__(self, typ, value, tb):
            log.append(("exit", None if typ is None else typ.__name__))
            return typ is KeyError  # suppresses a KeyError only

    return Manager()


THROWN = [
    ("throw instance", lambda: (KeyError("k"),)),
    ("throw class", lambda: (ValueError,)),
    ("throw class and value", lambda: (KeyError, "v")),
    ("throw three arguments", lambda: (KeyError, KeyError("k3"), None)),
    ("throw GeneratorExit", lambda: (GeneratorExit(),)),
    ("throw StopIteration", lambda: (StopIteration("s"),)),
    ("throw non-exception", lambda: (3,)),
    ("throw no arguments", lambda: ()),
    ("throw instance and value", lambda: (KeyError("k"), 1)),
]


def operations(rng):
    """One random operation: (label, fn(coro, wrappers) -> result)."""
    choice = rng.randrange(9)
    if choice == 0:
        return "send None", lambda c, w: c.send(None)
    if choice == 1:
        value = rng.choice(["v", 1, (1, 2)])
        return f"send {value!r}", lambda c, w: c.send(value)
    if choice in (2, 3):
        label, args = THROWN[rng.randrange(len(THROWN))]
        return label, lambda c, w: c.throw(*args())
    if choice == 4:
        return "close", lambda c, w: c.close()
    if choice == 5:
        return "next(coro)", lambda c, w: next(c)
    if choice == 6:

        def await_(c, w):
            w.append(c.__await__())
            return type(w[-1]).__name__

        return "__await__", await_
    # through the latest wrapper (a new one if there is none)
    def wrapper(c, w):
        if not w:
            w.append(c.__await__())
        return w[-1]

    if choice == 7:
        return "next(wrapper)", lambda c, w: next(wrapper(c, w))
    sub = rng.randrange(3)
    if sub == 0:
        return "wrapper.send 'w'", lambda c, w: wrapper(c, w).send("w")
    if sub == 1:
        label, args = THROWN[rng.randrange(len(THROWN))]
        return f"wrapper.{label}", lambda c, w: wrapper(c, w).throw(*args())
    return "wrapper.close", lambda c, w: wrapper(c, w).close()


def arguments(body, kind_factory, log):
    if body == "await_same":
        return (kind_factory(log), 2)
    if body == "ignore_exit":
        return (kind_factory(log), yield_once("second"))
    if body == "await_each":
        return ([kind_factory(log), kind_factory(log)],)
    if body == "async_with":
        return (make_manager(log), kind_factory(log))
    return (kind_factory(log),)


def run_sequence(fn, body, kind_factory, ops):
    log = []
    coro = fn(*arguments(body, kind_factory, log))
    wrappers = []
    steps = []
    try:
        for label, op in ops:
            steps.append((label, trace(coro, lambda: op(coro, wrappers)), tuple(log)))
    finally:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                coro.close()
            except BaseException:  # noqa: BLE001 - only tidying up
                pass
    return steps


@pytest.fixture
def loop():
    loop = asyncio.new_event_loop()
    yield loop
    loop.close()


@pytest.fixture
def quiet(monkeypatch):
    """Warnings and unraisable errors outside the traced operations (never-awaited arguments,
    awaited objects finalized later) are the same on both sides and only noise here."""
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


def test_random_sequences_trace_alike(probe, loop, quiet):
    pairs = bodies(probe)
    awaited = kinds(probe, loop)
    body_names, kind_names = sorted(pairs), sorted(awaited)
    deadline = time.monotonic() + TIME_BUDGET
    ran = 0
    while ran < MAX_SEQUENCES and time.monotonic() < deadline:
        rng = random.Random(SEED + ran)
        body = rng.choice(body_names)
        kind = rng.choice(kind_names)
        ops = [operations(rng) for _ in range(rng.randint(1, 8))]
        ours_fn, native_fn = pairs[body]
        ours = run_sequence(ours_fn, body, awaited[kind], ops)
        native = run_sequence(native_fn, body, awaited[kind], ops)
        assert ours == native, (
            f"sequence {ran} (seed {SEED + ran}): {body} over {kind}, ops {[label for label, _ in ops]}"
        )
        ran += 1
    assert ran > 0
