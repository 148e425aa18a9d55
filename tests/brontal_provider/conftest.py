"""Fixtures of the detection provider tests: clients, providers and recorders.

Async tests run once on asyncio and once on uvloop through the shared `run` fixture; the
detection service runs on the same loop, on 127.0.0.1.
"""

from __future__ import annotations

import asyncio
import json

import aiohttp
import pandas as pd
import pytest

import fexlo_quilbo_tessk.providers.brontal_provider as brontal
from fexlo_quilbo_tessk.clients.api_client import APIClient, Authenticator, Credentials, VdlClient
from fexlo_quilbo_tessk.config import GenAIConfiguration
from quilbo_detection_service import DEFAULT_INSTANCE_ID, DEFAULT_TOKEN


def client_for(url, *, version="5.0", disable_ssl=False, authenticator=None):
    """A package client for an on-premises deployment at `url` (cloud when `version` is None)."""
    credentials = Credentials(url=url, version=version, disable_ssl=disable_ssl)
    vdl = VdlClient(DEFAULT_INSTANCE_ID, authenticator or Authenticator(DEFAULT_TOKEN))
    return APIClient(credentials=credentials, vdl_client=vdl)


def make_provider(metric_name="hap", url="http://127.0.0.1:9", *, configuration=None, method=None, client=None,
                  **kwargs):
    return brontal.BrontalProvider(
        configuration or GenAIConfiguration(),
        metric_name,
        metric_name.replace("_", " ").title(),
        method,
        api_client=client or client_for(url),
        **kwargs,
    )


def table(**columns):
    """A dataset with record ids r0, r1, ... unless given."""
    rows = len(next(iter(columns.values())))
    columns.setdefault("record_id", [f"r{i}" for i in range(rows)])
    return pd.DataFrame(columns)


def plain_body(text, detector="hap"):
    return json.dumps({"detectors": {detector: {}}, "input": text})


class _RecordingAsyncio:
    """Stands in for the module's `asyncio`: pauses are recorded and last no time."""

    def __init__(self, hold=None):
        self.pauses = []
        self._hold = hold

    def __getattr__(self, name):
        return getattr(asyncio, name)

    async def sleep(self, delay, *args):
        self.pauses.append(delay)
        await asyncio.sleep(self._hold or 0)


@pytest.fixture
def pauses(monkeypatch):
    """The back-off pauses the provider asks for, in order."""
    recorder = _RecordingAsyncio()
    monkeypatch.setattr(brontal, "asyncio", recorder)
    return recorder.pauses


@pytest.fixture
def held_pauses(monkeypatch):
    """Like `pauses`, but every pause lasts an hour (for cancelling during one)."""
    recorder = _RecordingAsyncio(hold=3600)
    monkeypatch.setattr(brontal, "asyncio", recorder)
    return recorder.pauses


class _RecordingAiohttp:
    """Stands in for the module's `aiohttp`: records every client session made."""

    def __init__(self, **session_settings):
        self.sessions = []
        self._settings = session_settings

    def __getattr__(self, name):
        return getattr(aiohttp, name)

    def ClientSession(self, *args, **kwargs):
        assert not args and not kwargs, "the provider makes its session with no settings"
        session = aiohttp.ClientSession(**self._settings)
        self.sessions.append(session)
        return session


@pytest.fixture
def sessions(monkeypatch):
    recorder = _RecordingAiohttp()
    monkeypatch.setattr(brontal, "aiohttp", recorder)
    return recorder.sessions


@pytest.fixture
def short_timeout(monkeypatch):
    monkeypatch.setattr(brontal, "aiohttp", _RecordingAiohttp(timeout=aiohttp.ClientTimeout(total=0.2)))
