"""Scriptable replies: each is one step consumed by one matching request."""

from __future__ import annotations

import json
from http import HTTPStatus
from typing import Any, Awaitable, Callable

from aiohttp import web

from .replies import json_reply, raw_reply
from .scoring import expected_reply


class Call:
    """What a behaviour may use to answer one request."""

    def __init__(
        self,
        request: web.Request,
        body: dict,
        sleep: Callable[[float], Awaitable[bool]],
    ) -> None:
        self.request = request
        self.body = body
        self._sleep = sleep

    async def sleep(self, seconds: float) -> bool:
        """Sleep on the server's loop; True if the server began stopping meanwhile."""
        return await self._sleep(seconds)

    def normal(self, score: Any = None) -> web.Response:
        return json_reply(200, expected_reply(self.body, score))

    def drop(self) -> None:
        transport = self.request.transport
        if transport is not None:
            transport.abort()


class Behaviour:
    """Base class; respond() returns a response, or None once the connection is gone."""

    async def respond(self, call: Call) -> web.StreamResponse | None:
        raise NotImplementedError


_DEFAULT = object()


class Status(Behaviour):
    """Reply with any status and a JSON body (default {"message": <reason>}) or raw text."""

    def __init__(
        self,
        code: int,
        json_body: Any = _DEFAULT,
        text: str | None = None,
        content_type: str = "application/json",
    ) -> None:
        self.code = code
        if text is not None:
            self.text = text
        elif json_body is _DEFAULT:
            self.text = json.dumps({"message": _reason(code)})
        else:
            self.text = json.dumps(json_body)
        self.content_type = content_type

    async def respond(self, call: Call) -> web.Response:
        return raw_reply(self.code, self.text, self.content_type)

    def __repr__(self) -> str:
        return f"Status({self.code}, text={self.text!r})"


class JsonValue(Behaviour):
    """Reply with exactly json.dumps(value), e.g. null or a list where an object is due."""

    def __init__(self, value: Any, status: int = 200) -> None:
        self.value = value
        self.status = status

    async def respond(self, call: Call) -> web.Response:
        return json_reply(self.status, self.value)

    def __repr__(self) -> str:
        return f"JsonValue({self.value!r}, status={self.status})"


class NotJson(Behaviour):
    def __init__(
        self,
        text: str = "<html><body><h1>Bad Gateway</h1></body></html>",
        status: int = 200,
        content_type: str = "text/html",
    ) -> None:
        self.text = text
        self.status = status
        self.content_type = content_type

    async def respond(self, call: Call) -> web.Response:
        return raw_reply(self.status, self.text, self.content_type)

    def __repr__(self) -> str:
        return f"NotJson(status={self.status}, content_type={self.content_type!r})"


class Delay(Behaviour):
    """Wait, then behave as `then` (or reply normally). Stopping the server drops it early."""

    def __init__(self, seconds: float, then: Behaviour | None = None) -> None:
        if then is not None and not isinstance(then, Behaviour):
            raise TypeError(f"then must be a Behaviour, not {type(then).__name__}")
        self.seconds = seconds
        self.then = then

    async def respond(self, call: Call) -> web.StreamResponse | None:
        if await call.sleep(self.seconds):
            call.drop()
            return None
        if self.then is None:
            return call.normal()
        return await self.then.respond(call)

    def __repr__(self) -> str:
        return f"Delay({self.seconds}, then={self.then!r})"


class Drop(Behaviour):
    """Abort the connection without a byte of reply."""

    async def respond(self, call: Call) -> None:
        call.drop()
        return None

    def __repr__(self) -> str:
        return "Drop()"


class Score(Behaviour):
    """Normal reply, but every detection carries this score (any JSON value)."""

    def __init__(self, value: Any) -> None:
        self.value = value

    async def respond(self, call: Call) -> web.Response:
        return call.normal(self.value)

    def __repr__(self) -> str:
        return f"Score({self.value!r})"


class Detections(Behaviour):
    """Reply 200 with exactly {"detections": detections}."""

    def __init__(self, detections: Any) -> None:
        self.detections = detections

    async def respond(self, call: Call) -> web.Response:
        return json_reply(200, {"detections": self.detections})

    def __repr__(self) -> str:
        return f"Detections({self.detections!r})"


def _reason(code: int) -> str:
    try:
        return HTTPStatus(code).phrase
    except ValueError:
        return f"status {code}"
