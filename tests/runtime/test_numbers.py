"""The fast float rounding never gives anything but what the builtin round gives.

It may decline a case (None), never differ: results are compared bit for bit, the sign of a zero
included, over random values and over the values where a shortcut would go wrong first (next to
ties, next to the largest magnitude it takes, tiny and subnormal values).
"""

from __future__ import annotations

import math
import os
import random
import struct
import subprocess
import sys

import pytest

from .conftest import PROBE_DIR


def bits(x):
    return struct.pack("<d", x)


def near_ties(rng, ndigits, count):
    """Doubles within a few ulps of k + 0.5 units of the last digit."""
    scale = 10.0 ** ndigits
    for _ in range(count):
        k = rng.choice([rng.randrange(0, 10), rng.randrange(0, 10**6), rng.randrange(0, 2**52)])
        x = (k + 0.5) / scale
        for _ in range(rng.randrange(0, 6)):
            x = math.nextafter(x, rng.choice([math.inf, -math.inf]))
        yield x


def random_values(rng, ndigits, count):
    limit = 2.0**52 / 10.0 ** ndigits
    for _ in range(count):
        kind = rng.randrange(6)
        if kind == 0:
            yield rng.random()
        elif kind == 1:
            yield rng.uniform(-1e6, 1e6)
        elif kind == 2:  # any finite double
            x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
            yield x if math.isfinite(x) else 1.0
        elif kind == 3:  # next to the largest magnitude taken
            yield rng.uniform(0.9, 1.1) * limit
        elif kind == 4:  # tiny and subnormal
            yield rng.choice([sys.float_info.min, 5e-324, 1e-300, 1e-12]) * rng.uniform(-4, 4)
        else:  # short decimals, as scores are
            yield rng.randrange(-10**7, 10**7) / rng.choice([1e3, 1e4, 1e5, 1e6, 1e7])


@pytest.mark.parametrize("ndigits", range(0, 9))
def test_agrees_with_the_builtin_wherever_it_answers(probe, ndigits):
    rng = random.Random(20261219 + ndigits)
    answered = 0
    values = [*random_values(rng, ndigits, 40000), *near_ties(rng, ndigits, 20000),
              0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 0.00005, -0.00005, 0.12345, 2.675]
    for x in values:
        fast = probe.round_fast(x, ndigits)
        if fast is None:
            continue
        answered += 1
        assert bits(fast) == bits(round(x, ndigits)), (x, ndigits, fast, round(x, ndigits))
    assert answered > len(values) // 3  # not vacuous: the shortcut answers many of them


@pytest.mark.parametrize("x, ndigits", [(math.inf, 4), (-math.inf, 4), (math.nan, 4), (1.0, -1), (1.0, 9),
                                        (2.0**52, 0), (1e300, 4)])
def test_declines_what_it_cannot_decide(probe, x, ndigits):
    assert probe.round_fast(x, ndigits) is None


# ---- round as a line of a module computes it, through the layer's guard ------------------------

ROUNDINGS = [(0.123456, 4), (2.675, 2), (-0.00005, 4), (1.5, 0), (0.5, 0), (math.nan, 4), (-math.inf, 2),
             (0.1, 10**30), (7, 4), (10**30, 4), (12345, -2), (True, 4), (0.5, None), (1.25, 1)]


@pytest.mark.parametrize("x, ndigits", ROUNDINGS, ids=[repr(c) for c in ROUNDINGS])
def test_round_global_gives_what_the_builtin_gives(probe, x, ndigits):
    ours, builtin = probe.round_global(x, ndigits), round(x, ndigits)
    assert type(ours) is type(builtin)
    assert (bits(ours) == bits(builtin)) if isinstance(builtin, float) else (ours == builtin)
    if type(x) is int and ndigits >= 0:
        assert ours is x  # as int.__round__ gives it


def test_round_replaced_before_the_import_is_never_taken_for_the_builtin(tmp_path):
    script = tmp_path / "replaced_first.py"
    script.write_text(
        "import builtins, sys\n"
        "real, calls = builtins.round, []\n"
        "builtins.round = lambda x, n: calls.append((x, n)) or real(x, 1)\n"
        "import fqt_probe\n"
        "print(fqt_probe.round_global(0.123456, 4), calls)\n"
    )
    env = {**os.environ, "PYTHONPATH": str(PROBE_DIR)}
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env, check=True)
    assert done.stdout.split() == ["0.1", "[(0.123456,", "4)]"]
