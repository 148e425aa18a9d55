"""Streams of instances (dicts) and named groups of them."""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Mapping
from typing import Any


class Stream:
    """A re-iterable stream; with `copying`, every pass hands out copies, so steps never touch the source."""

    def __init__(self, instances: Iterable[dict[str, Any]], copying: bool = False) -> None:
        self._instances = instances
        self.copying = copying

    def __iter__(self) -> Iterator[dict[str, Any]]:
        for instance in self._instances:
            yield dict(instance) if self.copying else instance


class MultiStream(Mapping):
    def __init__(self, streams: Mapping[str, Iterable[dict[str, Any]]]) -> None:
        self._streams = dict(streams)

    @classmethod
    def from_iterables(cls, iterables: Mapping[str, Iterable[dict[str, Any]]], copying: bool = False) -> "MultiStream":
        return cls({name: Stream(list(instances), copying=copying) for name, instances in iterables.items()})

    def __getitem__(self, name: str) -> Any:
        return self._streams[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._streams)

    def __len__(self) -> int:
        return len(self._streams)
