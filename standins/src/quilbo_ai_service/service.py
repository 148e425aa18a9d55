"""The AI service's model-specs endpoint on the caller's event loop.

One path, GET SPECS_PATH?version=API_VERSION[&model_id=ID], answers with
{"total_count": n, "resources": [spec, ...]} from the catalog that a test sets. Every request is
counted and recorded; `fail_next` makes the next requests fail with a status.
"""

from __future__ import annotations

import threading
from collections import deque
from typing import Any, Iterable

from aiohttp import web

from quilbo_detection_service.replies import json_reply, message_reply
from quilbo_detection_service.site import CountingSite

API_VERSION = "2024-05-01"
SPECS_PATH = "/ml/v1/foundation_model_specs"
DEFAULT_API_KEY = "test-ai-key"


def model_spec(model_id: str) -> dict[str, Any]:
    """A catalog entry as the service lists it."""
    return {"model_id": model_id, "label": model_id.rsplit("/", 1)[-1], "provider": model_id.split("/", 1)[0]}


class AIService:
    def __init__(self, api_key: str = DEFAULT_API_KEY, catalog: Iterable[str] = ()) -> None:
        self.api_key = api_key
        # The server may run on another thread than the test that reads and sets these.
        self._lock = threading.Lock()
        self._catalog = [model_spec(m) for m in catalog]
        self._requests: list[dict[str, Any]] = []
        self._failures: deque[int] = deque()
        self._runner: web.AppRunner | None = None
        self._base_url: str | None = None
        self._connections = 0

    # -- what tests set and read ---------------------------------------------

    def set_catalog(self, model_ids: Iterable[str]) -> None:
        with self._lock:
            self._catalog = [model_spec(m) for m in model_ids]

    def fail_next(self, status: int, count: int = 1) -> None:
        with self._lock:
            self._failures.extend([status] * count)

    @property
    def requests(self) -> list[dict[str, Any]]:
        """Each request as {"path", "query", "headers"}."""
        with self._lock:
            return list(self._requests)

    @property
    def request_count(self) -> int:
        with self._lock:
            return len(self._requests)

    def clear_requests(self) -> None:
        with self._lock:
            self._requests.clear()

    @property
    def base_url(self) -> str:
        if self._base_url is None:
            raise RuntimeError("service is not running")
        return self._base_url

    # -- lifecycle -----------------------------------------------------------

    async def start(self) -> str:
        if self._runner is not None:
            raise RuntimeError("already started")
        app = web.Application()
        app.router.add_route("*", "/{tail:.*}", self._handle)
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = CountingSite(runner, self._connection_opened)
        try:
            await site.start()
        except BaseException:
            await runner.cleanup()
            raise
        self._runner, self._base_url = runner, site.name
        return site.name

    async def stop(self) -> None:
        runner, self._runner = self._runner, None
        self._base_url = None
        if runner is not None:
            await runner.cleanup()

    async def __aenter__(self) -> "AIService":
        await self.start()
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.stop()

    def _connection_opened(self) -> None:
        with self._lock:
            self._connections += 1

    # -- request handling ----------------------------------------------------

    async def _handle(self, request: web.Request) -> web.Response:
        with self._lock:
            self._requests.append(
                {"path": request.path, "query": dict(request.query), "headers": dict(request.headers)}
            )
            failure = self._failures.popleft() if self._failures else None
            catalog = list(self._catalog)
        if request.path != SPECS_PATH:
            return message_reply(404, f"no such path: {request.path}")
        if request.method != "GET":
            return message_reply(405, f"method {request.method} not allowed")
        if request.headers.get("Authorization") != f"Bearer {self.api_key}":
            return message_reply(401, "missing or invalid API key")
        if request.query.getall("version", []) != [API_VERSION]:
            return message_reply(400, f"query parameter version must be {API_VERSION}")
        if failure is not None:
            return message_reply(failure, "scripted failure")
        wanted = request.query.get("model_id")
        resources = [spec for spec in catalog if wanted is None or spec["model_id"] == wanted]
        return json_reply(200, {"total_count": len(resources), "resources": resources})
