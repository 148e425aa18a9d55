"""The detection service on the caller's event loop."""

from __future__ import annotations

import asyncio
import json
import logging
import shutil
import tempfile
from typing import Any

from aiohttp import web

from . import checks
from .behaviours import Behaviour, Call
from .records import ReceivedRequest
from .replies import message_reply
from .scripts import Ledger, Matcher, Script
from .site import CountingSite
from .tls import TlsFiles, make_tls_files, server_context

DEFAULT_TOKEN = "test-token"
DEFAULT_INSTANCE_ID = "00000000-0000-4000-8000-000000000001"

_log = logging.getLogger(__name__)


class DetectionService:
    def __init__(
        self,
        token: str = DEFAULT_TOKEN,
        instance_id: str = DEFAULT_INSTANCE_ID,
        tls: bool = False,
    ) -> None:
        self.token = token
        self.instance_id = instance_id
        self.tls = tls
        self._ledger = Ledger()
        self._runner: web.AppRunner | None = None
        self._site: CountingSite | None = None
        self._base_url: str | None = None
        self._tls_dir: str | None = None
        self._tls_files: TlsFiles | None = None
        self._stopping: asyncio.Event | None = None

    # -- lifecycle -----------------------------------------------------------

    async def start(self) -> str:
        if self._runner is not None:
            raise RuntimeError("already started")
        self._stopping = asyncio.Event()
        ssl_context = None
        if self.tls:
            self._tls_dir = tempfile.mkdtemp(prefix="quilbo-dsvc-")
            self._tls_files = make_tls_files(self._tls_dir)
            ssl_context = server_context(self._tls_files)
        # Generous size limit: tests may send large inputs on purpose.
        app = web.Application(client_max_size=64 * 1024 * 1024)
        app.router.add_route("*", "/{tail:.*}", self._handle)
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = CountingSite(runner, self._ledger.connection_opened, ssl_context)
        try:
            await site.start()
        except BaseException:
            await runner.cleanup()
            self._remove_tls_dir()
            raise
        self._runner, self._site = runner, site
        self._base_url = site.name
        return self._base_url

    async def stop(self) -> None:
        runner, self._runner = self._runner, None
        if runner is None:
            return
        assert self._stopping is not None
        self._stopping.set()  # wakes pending delays so shutdown need not wait them out
        try:
            await runner.cleanup()
        finally:
            self._site = None
            self._remove_tls_dir()

    async def __aenter__(self) -> "DetectionService":
        await self.start()
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.stop()

    def _remove_tls_dir(self) -> None:
        if self._tls_dir is not None:
            shutil.rmtree(self._tls_dir, ignore_errors=True)
            self._tls_dir = None
            self._tls_files = None

    # -- what tests read and script ------------------------------------------

    @property
    def base_url(self) -> str:
        if self._base_url is None or self._runner is None:
            raise RuntimeError("service is not running")
        return self._base_url

    @property
    def ca_file(self) -> str | None:
        """PEM file to trust for HTTPS; None unless running with tls=True."""
        return self._tls_files.ca_file if self._tls_files else None

    @property
    def requests(self) -> list[ReceivedRequest]:
        return self._ledger.requests

    def clear_requests(self) -> None:
        self._ledger.clear_requests()

    @property
    def connections_opened(self) -> int:
        return self._ledger.connections_opened

    def script(self, match: Matcher, *steps: Behaviour) -> Script:
        return self._ledger.add_script(match, steps)

    def clear_scripts(self) -> None:
        self._ledger.clear_scripts()

    # -- request handling ----------------------------------------------------

    async def _sleep(self, seconds: float) -> bool:
        assert self._stopping is not None
        try:
            await asyncio.wait_for(self._stopping.wait(), seconds)
        except asyncio.TimeoutError:
            return False
        return True

    async def _handle(self, request: web.Request) -> web.StreamResponse:
        raw = await request.read()
        body_text = raw.decode("utf-8", errors="replace")
        try:
            body = json.loads(raw.decode("utf-8"))
            parsed = True
        except ValueError:  # covers bad UTF-8 and bad JSON
            body, parsed = None, False
        self._ledger.record(
            ReceivedRequest(
                method=request.method,
                path=request.path,
                query={key: request.query[key] for key in request.query},
                headers=[
                    (name.decode("latin-1"), value.decode("latin-1"))
                    for name, value in request.raw_headers
                ],
                body_text=body_text,
                body=body,
            )
        )

        rejection = (
            checks.check_route(request)
            or checks.check_credentials(request, self.token, self.instance_id)
            or checks.check_version(request)
        )
        if rejection is not None:
            return rejection
        if not parsed:
            return message_reply(400, "body is not valid JSON")
        rejection = checks.check_body(request.path, body)
        if rejection is not None:
            return rejection

        try:
            step = self._ledger.next_step(body)
        except Exception as exc:  # a broken predicate is a test bug: make it loud
            _log.exception("script predicate raised")
            return message_reply(500, f"script predicate raised {exc!r}")

        call = Call(request, body, self._sleep)
        response = call.normal() if step is None else await step.respond(call)
        if response is None:
            return await _after_drop(request)
        return response


async def _after_drop(request: web.Request) -> web.StreamResponse:
    # The transport is already aborted; aiohttp still wants a response object.
    return web.Response(status=500)
