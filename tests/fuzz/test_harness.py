"""The fuzz harness itself: a fault in discovery or in judging outcomes would hide faults."""

from __future__ import annotations

import importlib.util
import os
import sys
from pathlib import Path

import pytest

spec = importlib.util.spec_from_file_location("hostile", Path(__file__).with_name("hostile.py"))
hostile = importlib.util.module_from_spec(spec)
spec.loader.exec_module(hostile)


PROBE_DIR = Path(os.environ.get("FQT_PROBE_DIR", Path(__file__).resolve().parents[2] / "build" / "probe"))


def test_discovery_finds_functions_methods_and_coroutine_functions(monkeypatch):
    monkeypatch.setenv("FQT_PROBE_DIR", str(PROBE_DIR))
    monkeypatch.setattr(sys, "path", list(sys.path))  # load() puts the probe's folder first
    probe = hostile.load("fqt_probe")
    labels = {label for label, _ in hostile.native_callables(probe)}
    assert {"bind", "await_one", "Probe.method", "Probe.method_coro", "Probe._Probe__hidden"} <= labels
    assert "Probe.RETRIES" not in labels


@pytest.mark.parametrize(
    "make, fails",
    [
        (lambda: SystemError("bad"), True),
        (lambda: chained(ValueError("outer"), SystemError("inner")), True),
        (lambda: chained(ValueError("outer"), TypeError("inner")), False),
        (lambda: caused(chained(ValueError("outer"), SystemError("context")), KeyError("cause")), True),
        (lambda: ExceptionGroup("group", [ValueError("a"), SystemError("b")]), True),
        (lambda: cyclic(KeyError("a"), KeyError("b")), False),
        (lambda: GeneratorExit(), False),
    ],
)
def test_only_a_system_error_anywhere_in_the_chain_fails(make, fails, monkeypatch):
    monkeypatch.setattr(hostile, "failures", [])
    hostile.record(make(), "test")
    assert bool(hostile.failures) == fails


def chained(outer, inner):
    outer.__context__ = inner
    return outer


def caused(exc, cause):
    exc.__cause__ = cause
    return exc


def cyclic(a, b):
    a.__context__, b.__context__ = b, a
    return a
