"""The AI service on a loop of its own in a daemon thread, for synchronous callers."""

from __future__ import annotations

import asyncio
import threading
from typing import Any, Iterable

from .service import DEFAULT_API_KEY, AIService


class ThreadedAIService:
    """Starts on enter, stops on exit; everything else is the wrapped service's."""

    def __init__(self, api_key: str = DEFAULT_API_KEY, catalog: Iterable[str] = ()) -> None:
        self.service = AIService(api_key=api_key, catalog=catalog)
        self._thread: threading.Thread | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self._stop: asyncio.Event | None = None
        self._ready = threading.Event()
        self._error: BaseException | None = None

    def __getattr__(self, name: str) -> Any:
        return getattr(self.service, name)

    def start(self) -> str:
        if self._thread is not None:
            raise RuntimeError("already started")
        self._thread = threading.Thread(target=asyncio.run, args=(self._serve(),), name="ai-service", daemon=True)
        self._thread.start()
        self._ready.wait()
        if self._error is not None:
            self._thread.join()
            self._thread = None
            raise self._error
        return self.service.base_url

    def stop(self) -> None:
        if self._thread is None:
            return
        assert self._loop is not None and self._stop is not None
        self._loop.call_soon_threadsafe(self._stop.set)
        self._thread.join()
        self._thread = None

    async def _serve(self) -> None:
        self._loop, self._stop = asyncio.get_running_loop(), asyncio.Event()
        try:
            await self.service.start()
        except BaseException as exc:
            self._error = exc
            self._ready.set()
            return
        self._ready.set()
        try:
            await self._stop.wait()
        finally:
            await self.service.stop()

    def __enter__(self) -> "ThreadedAIService":
        self.start()
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.stop()
