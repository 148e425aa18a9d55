"""Formats: how a judge's prompt text is laid out before it reaches an inference engine."""

from __future__ import annotations

import json


class Format:
    def render(self, text: str) -> str:
        return text

    def __repr__(self) -> str:
        return f"{type(self).__name__}()"

    def __eq__(self, other: object) -> bool:
        return type(self) is type(other)

    __hash__ = object.__hash__


class ChatAPIFormat(Format):
    """Lays the text out as one user message of a chat API."""

    def render(self, text: str) -> str:
        return json.dumps([{"role": "user", "content": text}])
