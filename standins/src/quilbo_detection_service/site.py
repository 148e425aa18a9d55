"""An aiohttp site on 127.0.0.1 that counts accepted TCP connections."""

from __future__ import annotations

import asyncio
import ssl
from typing import Callable

from aiohttp import web

HOST = "127.0.0.1"


class CountingSite(web.BaseSite):
    """Like TCPSite on an ephemeral port, but wraps the protocol factory.

    asyncio calls the factory once per accepted connection, so keep-alive reuse
    is not counted twice (per-request hooks would be).
    """

    def __init__(
        self,
        runner: web.BaseRunner,
        on_connection: Callable[[], None],
        ssl_context: ssl.SSLContext | None = None,
    ) -> None:
        super().__init__(runner, ssl_context=ssl_context)
        self._on_connection = on_connection
        self._port: int | None = None

    @property
    def port(self) -> int:
        if self._port is None:
            raise RuntimeError("site not started")
        return self._port

    @property
    def name(self) -> str:
        scheme = "https" if self._ssl_context else "http"
        return f"{scheme}://{HOST}:{self.port}"

    async def start(self) -> None:
        await super().start()
        server = self._runner.server
        assert server is not None

        def make_protocol() -> asyncio.BaseProtocol:
            self._on_connection()
            return server()

        loop = asyncio.get_running_loop()
        self._server = await loop.create_server(
            make_protocol, HOST, 0, ssl=self._ssl_context, backlog=self._backlog
        )
        self._port = self._server.sockets[0].getsockname()[1]
