"""The engine protocol every stand-in engine follows.

An engine is made with keywords only, which it keeps in `kwargs` (in the order passed) and as
attributes. `infer(dataset)` takes a list of instances, each a dict with a "source" text, and
returns one reply text per instance; a reply is a number in [0, 1] written with one decimal,
computed from the source text alone, so tests can predict it with `deterministic_reply`.
"""

from __future__ import annotations

import threading
import zlib
from typing import Any


def deterministic_reply(source: str) -> str:
    return f"{(zlib.crc32(source.encode('utf-8')) % 11) / 10:.1f}"


class InferenceEngine:
    def __init__(self, **kwargs: Any) -> None:
        self.kwargs = dict(kwargs)
        for name, value in kwargs.items():
            setattr(self, name, value)
        self.calls = 0
        self._lock = threading.Lock()

    def infer(self, dataset: list[dict[str, Any]]) -> list[str]:
        with self._lock:
            self.calls += 1
        return [self.reply(str(instance["source"])) for instance in dataset]

    def reply(self, source: str) -> str:
        return deterministic_reply(source)

    def __repr__(self) -> str:
        shown = ", ".join(f"{k}={v!r}" for k, v in self.kwargs.items() if k != "credentials")
        return f"{type(self).__name__}({shown})"
