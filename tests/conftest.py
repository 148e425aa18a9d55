"""Shared fixtures: the event loop kinds every async test runs on."""

from __future__ import annotations

import asyncio

import pytest
import uvloop

LOOP_KINDS = ["asyncio", "uvloop"]


@pytest.fixture(params=LOOP_KINDS)
def loop_kind(request):
    return request.param


@pytest.fixture
def arun(loop_kind):
    """Runs a coroutine to completion on a fresh loop of the parametrized kind."""

    def run(coro):
        if loop_kind == "uvloop":
            return uvloop.run(coro)
        return asyncio.run(coro)

    return run
