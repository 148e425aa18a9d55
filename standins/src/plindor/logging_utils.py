"""The library's logging verbosity. Every call is recorded, so tests can see who set it and how often."""

from __future__ import annotations

LEVELS = ("debug", "info", "warning", "error", "critical")

# One entry per set_verbosity call, in call order.
verbosity_calls: list[str] = []
_verbosity = "info"


def set_verbosity(level: str) -> None:
    global _verbosity
    if level not in LEVELS:
        raise ValueError(f"unknown verbosity {level!r}; expected one of {', '.join(LEVELS)}")
    verbosity_calls.append(level)
    _verbosity = level


def get_verbosity() -> str:
    return _verbosity
