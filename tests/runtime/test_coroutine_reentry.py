"""Python code that re-enters a coroutine from inside one of its operations: the lookups and
calls of send/throw/close, and the release of what it delegates to. Side by side with the
interpreter's coroutines wherever the interpreter itself is sound."""

from __future__ import annotations

import pytest

from .coroutine_pairs import native_await_one, trace


class Delegate:
    """Awaited iterator that yields "tick" forever; `hooks` name what re-enters the coroutine."""

    def __init__(self, holder, log, hooks):
        self.holder, self.log, self.hooks = holder, log, hooks

    def __await__(self):
        return self

    def __iter__(self):
        return self

    def reenter(self, what):
        coro = self.holder["coro"]
        try:
            result = coro.send(None) if what == "send" else coro.close()
            self.log.append((what, "ok", result))
        except BaseException as exc:  # noqa: BLE001 - recorded for comparison
            self.log.append((what, type(exc).__name__, str(exc)))

    def __next__(self):
        if "next" in self.hooks and self.hooks["next"] and self.log.count("next") == 0:
            self.log.append("next")
            self.reenter(self.hooks["next"])
        return "tick"

    def __getattr__(self, name):
        if name == "throw" and "throw lookup" in self.hooks:
            self.reenter(self.hooks["throw lookup"])
            raise AttributeError(name)
        if name == "throw" and "throw" in self.hooks:

            def throw(*args):
                self.reenter(self.hooks["throw"])
                raise args[0]

            return throw
        if name == "close" and "close" in self.hooks:
            return lambda: self.reenter(self.hooks["close"])
        raise AttributeError(name)

    def __del__(self):
        if "del" in self.hooks:
            self.reenter(self.hooks["del"])


# (label, hooks, operation after the first send)
CASES = [
    ("throw lookup closes it", {"throw lookup": "close"}, lambda c: c.throw(KeyError("k"))),
    ("throw lookup resumes it", {"throw lookup": "send"}, lambda c: c.throw(KeyError("k"))),
    ("delegate's throw resumes it", {"throw": "send"}, lambda c: c.throw(KeyError("k"))),
    ("delegate's throw closes it", {"throw": "close"}, lambda c: c.throw(KeyError("k"))),
    ("delegate's close resumes it", {"close": "send"}, lambda c: c.close()),
    ("delegate's next closes it", {"next": "close"}, lambda c: c.send(None)),
    ("delegate's next resumes it", {"next": "send"}, lambda c: c.send(None)),
    ("dropped delegate resumes it on throw", {"del": "send"}, lambda c: c.throw(KeyError("k"))),
    ("dropped delegate closes it on throw", {"del": "close"}, lambda c: c.throw(KeyError("k"))),
    ("dropped delegate resumes it on close", {"del": "send"}, lambda c: c.close()),
]


@pytest.mark.parametrize("label, hooks, op", CASES, ids=[c[0] for c in CASES])
def test_reentry_matches_native(probe, label, hooks, op):
    outcomes = []
    for factory in (probe.await_one, native_await_one):
        holder, log = {}, []
        first_hooks = {k: v for k, v in hooks.items() if k != "next"}
        delegate = Delegate(holder, log, first_hooks)
        coro = holder["coro"] = factory(delegate)
        first = trace(coro, lambda: coro.send(None))
        delegate.hooks = hooks
        del delegate
        outcomes.append((first, trace(coro, lambda: op(coro)), trace(coro, lambda: coro.send(None)), log))
        coro.close()
        holder.clear()
    assert outcomes[0] == outcomes[1]


def test_delegate_close_that_closes_the_coroutine_again(probe):
    # The interpreter's own coroutine closes the delegate again from inside its close(), until
    # the recursion limit; ours refuses the re-entry once.
    holder, log = {}, []
    coro = holder["coro"] = probe.await_one(Delegate(holder, log, {"close": "close"}))
    assert coro.send(None) == "tick"
    assert coro.close() is None
    assert log == [("close", "ValueError", "coroutine already executing")]


def test_throw_property_that_closes_the_coroutine(probe):
    # The interpreter's own coroutine goes on with a cleared frame here; ours reports the state.
    holder = {}

    class Closing:
        def __await__(self):
            return self

        def __iter__(self):
            return self

        def __next__(self):
            return "tick"

        @property
        def throw(self):
            holder["coro"].close()

            def finish(exc):
                raise StopIteration(1)

            return finish

    coro = holder["coro"] = probe.await_one(Closing())
    assert coro.send(None) == "tick"
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        coro.throw(ValueError("boom"))


def test_held_value_released_on_close_reenters(probe):
    # The frame's locals go while it unwinds; whatever their __del__ does must find a sound state.
    holder, log = {}, []

    class Resumes:
        def __del__(self):
            try:
                holder["coro"].send(None)
            except BaseException as exc:  # noqa: BLE001
                log.append(type(exc).__name__)

    class Again:
        def __await__(self):
            yield "tick"
            return Resumes()

    coro = holder["coro"] = probe.await_same(Again(), 3)
    coro.send(None)
    coro.send(None)  # `last` holds a Resumes now
    coro.close()
    assert log and log[0] in ("ValueError", "RuntimeError")
    with pytest.raises(RuntimeError, match="cannot reuse"):
        coro.send(None)
