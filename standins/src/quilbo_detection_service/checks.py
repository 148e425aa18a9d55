"""Rejections the real service makes before any detection runs."""

from __future__ import annotations

from typing import Any, Callable

from aiohttp import web

from .replies import message_reply

API_VERSION = "2023-10-25"

_BASE = "/ml/v1/text/detection"
PATH_INPUT = _BASE
PATH_GENERATED = _BASE + "/generated"
PATH_CONTEXT = _BASE + "/context"
PATH_CHAT = _BASE + "/chat"


def _is_str(value: Any) -> bool:
    return isinstance(value, str)


def _is_str_list(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(item, str) for item in value)


def _is_message_list(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(item, dict) for item in value)


def _is_tools(value: Any) -> bool:
    return value is None or isinstance(value, list)


# Per path: (field, check, required). "tools" may be omitted but must be list/null when sent.
_FIELDS: dict[str, list[tuple[str, Callable[[Any], bool], bool]]] = {
    PATH_INPUT: [("input", _is_str, True)],
    PATH_GENERATED: [("prompt", _is_str, True), ("generated_text", _is_str, True)],
    PATH_CONTEXT: [
        ("input", _is_str, True),
        ("context_type", _is_str, True),
        ("context", _is_str_list, True),
    ],
    PATH_CHAT: [("messages", _is_message_list, True), ("tools", _is_tools, False)],
}

PATHS = tuple(_FIELDS)


def check_route(request: web.Request) -> web.Response | None:
    if request.path not in _FIELDS:
        return message_reply(404, f"no such path: {request.path}")
    if request.method != "POST":
        response = message_reply(405, f"method {request.method} not allowed")
        response.headers["Allow"] = "POST"
        return response
    return None


def check_credentials(
    request: web.Request, token: str, instance_id: str
) -> web.Response | None:
    if request.headers.get("Authorization") != f"Bearer {token}":
        return message_reply(401, "missing or invalid bearer token")
    if request.headers.get("x-tessora-instance-id") != instance_id:
        return message_reply(403, "missing or unknown service instance id")
    return None


def check_version(request: web.Request) -> web.Response | None:
    versions = request.query.getall("version", [])
    if versions != [API_VERSION]:
        return message_reply(400, f"query parameter version must be {API_VERSION}")
    return None


def check_body(path: str, body: Any) -> web.Response | None:
    if not isinstance(body, dict):
        return message_reply(400, "body must be a JSON object")
    if not isinstance(body.get("detectors"), dict):
        return message_reply(400, "detectors must be a JSON object")
    for field, is_valid, required in _FIELDS[path]:
        if field not in body:
            if required:
                return message_reply(400, f"missing field: {field}")
            continue
        if not is_valid(body[field]):
            return message_reply(400, f"invalid field: {field}")
    return None
