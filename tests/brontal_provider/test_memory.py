"""Many evaluations through every kind of reply keep the process's memory flat.

The transport is a stand-in here (no sockets), so that tens of thousands of evaluations run in
seconds and any object left behind per request, per record or per error shows.
"""

import asyncio
import json

import fexlo_quilbo_tessk.providers.brontal_provider as brontal

from .conftest import make_provider, table


class Response:
    def __init__(self, status, text):
        self.status, self._text = status, text

    async def text(self):
        if isinstance(self._text, type):  # a new error each time, as a real failure raises
            raise self._text("reset")
        return self._text


class Exchange:
    """One POST: entered and left like aiohttp's request context."""

    def __init__(self, response):
        self.response = response

    async def __aenter__(self):
        return self.response

    async def __aexit__(self, *exc_info):
        return None


# Per record, the replies of its attempts: a score, a retry then a score, a final status with a
# JSON reply, a page that is no JSON, and a reading that fails.
SCRIPT = {
    "scored": [(200, '{"detections": [{"score": 0.25}]}')],
    "retried": [(503, "{}"), (200, '{"detections": [{"score": 0.5}]}')],
    "refused": [(500, '{"message": "no"}')],
    "html": [(404, "<html>gone</html>")],
    "broken": [(200, ConnectionResetError)],
}


class Session:
    def __init__(self):
        self.attempts = {}

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc_info):
        return None

    def post(self, url, headers, data, ssl):
        record = json.loads(data)["input"]
        attempt = self.attempts.get(record, 0)
        self.attempts[record] = attempt + 1
        return Exchange(Response(*SCRIPT[record][attempt]))


class Aiohttp:
    ClientSession = Session


class InstantAsyncio:
    def __getattr__(self, name):
        return getattr(asyncio, name)

    async def sleep(self, delay):
        return None


def test_memory_flat_over_many_evaluations(monkeypatch, arun, memory_growth):
    monkeypatch.setattr(brontal, "aiohttp", Aiohttp())
    monkeypatch.setattr(brontal, "asyncio", InstantAsyncio())
    provider = make_provider("answer_relevance_like")
    data = table(input_text=list(SCRIPT))
    no_input = table(other=["x"])

    def run(n):
        async def evaluations():
            for _ in range(n):
                result = await provider.evaluate_async(data)
                assert [r.value for r in result.record_level_metrics] == [0.25, 0.5, None, None, None]
                try:  # and the wrapped failure of a table that lacks its input column
                    await provider.evaluate_async(no_input)
                except Exception as failure:
                    assert str(failure).startswith("Error while computing metrics: ")

        arun(evaluations())

    rss, objects = memory_growth(run, cycles=10_000)
    assert rss < 2 * 1024 * 1024 and objects < 100, (rss, objects)
