"""Building raw aiohttp responses byte-for-byte."""

from __future__ import annotations

import json
from typing import Any

from aiohttp import web


def raw_reply(status: int, text: str, content_type: str) -> web.Response:
    # body= (not text=) so aiohttp does not append a charset to the content type.
    response = web.Response(status=status, body=text.encode("utf-8"))
    response.headers["Content-Type"] = content_type
    return response


def json_reply(status: int, value: Any) -> web.Response:
    return raw_reply(status, json.dumps(value), "application/json")


def message_reply(status: int, message: str) -> web.Response:
    return json_reply(status, {"message": message})
