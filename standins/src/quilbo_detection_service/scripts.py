"""Scripted fault sequences and the recorded traffic, safe to share across threads."""

from __future__ import annotations

import threading
from collections import deque
from typing import Any, Callable, Optional

from .behaviours import Behaviour
from .records import ReceivedRequest

Matcher = Optional[Callable[[dict], bool]]


class Script:
    """Steps handed out one per matching request, in order."""

    def __init__(self, match: Matcher, steps: tuple[Behaviour, ...]) -> None:
        self.match = match
        self._steps = deque(steps)
        self.used = 0

    @property
    def remaining(self) -> int:
        return len(self._steps)

    def __repr__(self) -> str:
        return f"Script(match={self.match!r}, used={self.used}, remaining={list(self._steps)!r})"


class Ledger:
    """Everything tests read or script; one lock since the server may run on another thread."""

    def __init__(self) -> None:
        # Reentrant so a predicate may read the ledger while a step is chosen.
        self._lock = threading.RLock()
        self._requests: list[ReceivedRequest] = []
        self._scripts: list[Script] = []
        self._connections = 0

    def add_script(self, match: Matcher, steps: tuple[Any, ...]) -> Script:
        if match is not None and not callable(match):
            raise TypeError("match must be a predicate over the body, or None")
        for step in steps:
            if not isinstance(step, Behaviour):
                raise TypeError(f"steps must be Behaviours, not {type(step).__name__}")
        script = Script(match, steps)
        with self._lock:
            self._scripts.append(script)
        return script

    def clear_scripts(self) -> None:
        with self._lock:
            self._scripts.clear()

    def next_step(self, body: dict) -> Behaviour | None:
        with self._lock:
            for script in self._scripts:
                if script.remaining and (script.match is None or script.match(body)):
                    script.used += 1
                    return script._steps.popleft()
        return None

    def record(self, request: ReceivedRequest) -> None:
        with self._lock:
            self._requests.append(request)

    @property
    def requests(self) -> list[ReceivedRequest]:
        with self._lock:
            return list(self._requests)

    def clear_requests(self) -> None:
        with self._lock:
            self._requests.clear()

    def connection_opened(self) -> None:
        with self._lock:
            self._connections += 1

    @property
    def connections_opened(self) -> int:
        with self._lock:
            return self._connections
