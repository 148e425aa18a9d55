"""Fixtures of the engine tests: small metrics that record how the engine calls them."""

from __future__ import annotations

import asyncio

import pandas as pd
import pytest

from fexlo_quilbo_tessk.config import GenAIConfiguration
from fexlo_quilbo_tessk.evaluators.impl import velkor_impl


class Journal:
    """One ordered log shared by the metrics and the telemetry fake of a test."""

    def __init__(self):
        self.entries = []
        self.calls = {}

    def add(self, *entry):
        self.entries.append(entry)


class FakeMetric:
    """A metric as the engine sees it: `name`, `metric_dependencies`, `evaluate(_async)`."""

    def __init__(self, journal, name, deps=(), result=None, fail=None, suspend=True):
        self.journal = journal
        self.name = name
        self.metric_dependencies = list(deps)
        self.result = result if result is not None else f"result:{name}"
        self.fail = fail
        self.suspend = suspend

    def __repr__(self):
        return f"FakeMetric({self.name})"

    def _record(self, kind, kwargs):
        self.journal.calls.setdefault(self.name, []).append(dict(kwargs))
        self.journal.add(kind, self.name)

    def evaluate(self, **kwargs):
        self._record("run", kwargs)
        if self.fail:
            raise self.fail
        return None if self.result == "none" else self.result

    def evaluate_async(self, **kwargs):
        self.journal.add("create", self.name)

        async def run():
            self._record("run", kwargs)
            seen = list(kwargs.get("metrics_result", ()))
            self.journal.calls[self.name][-1]["seen"] = seen
            if self.suspend:
                await asyncio.sleep(0)
            self.journal.add("done", self.name)
            if self.fail:
                raise self.fail
            return None if self.result == "none" else self.result

        return run()


class RecordingManager:
    """Telemetry batch manager fake: events land in the journal."""

    def __init__(self, journal):
        self.journal = journal
        journal.add("manager")

    async def track_event(self, event):
        self.journal.add("event", event["custom.metric_name"], tuple(event))
        return "tracked"


@pytest.fixture
def velkor():
    return velkor_impl


@pytest.fixture
def journal(monkeypatch):
    j = Journal()
    monkeypatch.setattr(velkor_impl, "SegmentBatchManager", lambda: RecordingManager(j))
    return j


@pytest.fixture
def metric(journal):
    def make(name, deps=(), **kwargs):
        return FakeMetric(journal, name, deps, **kwargs)

    return make


@pytest.fixture
def config():
    return GenAIConfiguration(record_id_field="record_id")


@pytest.fixture
def table():
    return pd.DataFrame({"input_text": ["a", "b", "c"]})


@pytest.fixture
def client():
    class Client:
        def __repr__(self):
            return "Client()"

    return Client()
