"""No C++ exception reaches the interpreter: at the boundary it becomes the Python error that
stands for it, from a plain function and from a resumed coroutine frame alike."""

import types

import pytest

CXX_ERRORS = [
    ("memory", MemoryError, ""),
    ("runtime", SystemError, "broken invariant"),
    ("other", SystemError, "unexpected C++ exception"),
]


@types.coroutine
def suspend_once():
    yield "suspended"


@pytest.mark.parametrize("kind, error, message", CXX_ERRORS)
def test_from_a_function(probe, kind, error, message):
    with pytest.raises(error) as raised:
        probe.throw_cxx(kind)
    assert str(raised.value) == message


@pytest.mark.parametrize("kind, error, message", CXX_ERRORS)
def test_from_a_resumed_coroutine(probe, kind, error, message):
    coro = probe.throw_cxx_async(kind, suspend_once())
    assert coro.send(None) == "suspended"
    with pytest.raises(error) as raised:
        coro.send(None)
    assert str(raised.value) == message
    assert coro.cr_frame is None
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        coro.send(None)


def test_in_a_task(probe, arun):
    async def main():
        with pytest.raises(SystemError, match="broken invariant"):
            await probe.throw_cxx_async("runtime", suspend_none())
        return "still running"

    @types.coroutine
    def suspend_none():
        yield None

    assert arun(main()) == "still running"
