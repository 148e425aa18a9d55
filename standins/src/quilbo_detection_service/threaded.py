"""The detection service on a private loop in a daemon thread, for synchronous callers."""

from __future__ import annotations

import asyncio
import threading
from typing import Any, Callable

from .behaviours import Behaviour
from .records import ReceivedRequest
from .scripts import Matcher, Script
from .service import DEFAULT_INSTANCE_ID, DEFAULT_TOKEN, DetectionService


class ThreadedDetectionService:
    """Same server and scripting API; its loop never is the caller's loop."""

    def __init__(
        self,
        token: str = DEFAULT_TOKEN,
        instance_id: str = DEFAULT_INSTANCE_ID,
        tls: bool = False,
        loop_factory: Callable[[], asyncio.AbstractEventLoop] | None = None,
    ) -> None:
        self._service = DetectionService(token=token, instance_id=instance_id, tls=tls)
        self._loop_factory = loop_factory or asyncio.new_event_loop
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self._lifecycle = threading.Lock()

    def start(self) -> str:
        with self._lifecycle:
            if self._thread is not None:
                raise RuntimeError("already started")
            loop = self._loop_factory()
            thread = threading.Thread(
                target=_run_forever, args=(loop,), name="detection-service", daemon=True
            )
            thread.start()
            self._loop, self._thread = loop, thread
            try:
                return asyncio.run_coroutine_threadsafe(self._service.start(), loop).result()
            except BaseException:
                self._halt_loop()
                raise

    def stop(self) -> None:
        with self._lifecycle:
            if self._thread is None:
                return
            assert self._loop is not None
            try:
                asyncio.run_coroutine_threadsafe(self._service.stop(), self._loop).result()
            finally:
                self._halt_loop()

    def _halt_loop(self) -> None:
        loop, thread = self._loop, self._thread
        assert loop is not None and thread is not None
        loop.call_soon_threadsafe(loop.stop)
        thread.join()
        loop.close()
        self._loop = self._thread = None

    def __enter__(self) -> "ThreadedDetectionService":
        self.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.stop()

    # The ledger behind these is lock-protected, so calling from any thread is safe.

    @property
    def token(self) -> str:
        return self._service.token

    @property
    def instance_id(self) -> str:
        return self._service.instance_id

    @property
    def base_url(self) -> str:
        return self._service.base_url

    @property
    def ca_file(self) -> str | None:
        return self._service.ca_file

    @property
    def requests(self) -> list[ReceivedRequest]:
        return self._service.requests

    def clear_requests(self) -> None:
        self._service.clear_requests()

    @property
    def connections_opened(self) -> int:
        return self._service.connections_opened

    def script(self, match: Matcher, *steps: Behaviour) -> Script:
        return self._service.script(match, *steps)

    def clear_scripts(self) -> None:
        self._service.clear_scripts()


def _run_forever(loop: asyncio.AbstractEventLoop) -> None:
    asyncio.set_event_loop(loop)
    try:
        loop.run_forever()
    finally:
        # Let cancelled leftovers finish so closing the loop does not warn.
        pending = asyncio.all_tasks(loop)
        for task in pending:
            task.cancel()
        if pending:
            loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        loop.run_until_complete(loop.shutdown_asyncgens())
        asyncio.set_event_loop(None)
