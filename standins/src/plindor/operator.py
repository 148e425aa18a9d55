"""Operators over multi-streams."""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import Any

from plindor.metrics import fetch_metric
from plindor.stream import MultiStream


def _resolve(step: Any) -> Any:
    if isinstance(step, str):
        return fetch_metric(step)
    if not callable(getattr(step, "process_instance", None)):
        raise TypeError(f"a step must be a catalog text or have process_instance, not {type(step).__name__}")
    return step


class _Applied:
    def __init__(self, stream: Iterable[dict[str, Any]], steps: list[Any]) -> None:
        self._stream, self._steps = stream, steps

    def __iter__(self) -> Iterator[dict[str, Any]]:
        for instance in self._stream:
            for step in self._steps:
                instance = step.process_instance(instance)
            yield instance


class SequentialOperator:
    """Applies its steps, in order, to every instance of every stream."""

    def __init__(self, steps: list[Any]) -> None:
        self.steps = [_resolve(step) for step in steps]

    def __call__(self, multi_stream: MultiStream) -> MultiStream:
        return MultiStream({name: _Applied(stream, self.steps) for name, stream in multi_stream.items()})
