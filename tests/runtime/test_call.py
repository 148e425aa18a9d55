"""Object helpers of the layer against the interpreter's own statements."""

from __future__ import annotations

import pytest


def unpack_two(iterable):
    a, b = iterable
    return a, b


class OldSequence:
    def __getitem__(self, i):
        if i < 3:
            return i
        raise IndexError(i)


class FailingIter:
    def __iter__(self):
        raise LookupError("no iterator")


def failing_after_two():
    yield 1
    yield 2
    raise LookupError("third")


UNPACKED = {
    "list of two": lambda: [1, 2],
    "list of three": lambda: [1, 2, 3],
    "tuple of three": lambda: (1, 2, 3),
    "dict of three": lambda: {1: 1, 2: 2, 3: 3},
    "text of three": lambda: "abc",
    "set of three": lambda: {1, 2, 3},
    "iterator of three": lambda: iter([1, 2, 3]),
    "one item": lambda: [1],
    "empty tuple": lambda: (),
    "old sequence": OldSequence,
    "not iterable": lambda: 5,
    "failing iterator": FailingIter,
    "fails after two": failing_after_two,
}


@pytest.mark.parametrize("make", UNPACKED.values(), ids=UNPACKED.keys())
def test_unpack_two_as_the_statement_does(probe, make):
    outcomes = []
    for fn in (unpack_two, probe.unpack_two):
        try:
            outcomes.append(("value", fn(make())))
        except Exception as error:
            outcomes.append((type(error), str(error)))
    assert outcomes[1] == outcomes[0]
