"""The integer view: u.int, int(u), UUID(int=...) and time.

The module makes and reads these ints digit by digit in the interpreter's own
layout, or, for a layout it was not built for, through the interpreter's
byte-array routines. Every case here runs both ways: in this process by
whichever way the interpreter allows, and once more in a child process with
KESTRAND_INT_BY_BYTES=1, which keeps the byte-array routines.
"""

import operator
import os
import random
import subprocess
import sys
import uuid

import pytest

import kestrand
from uuid_cases import Derived, Index, overflow_text

UUID = kestrand.UUID
MAX = (1 << 128) - 1

# 0, 1, and each side of every boundary of 15- and 30-bit digits and of 64-bit words.
BOUNDARIES = sorted(
    {0, 1}
    | {
        v
        for k in (15, 30, 60, 64, 90, 120, 127, 128)
        for v in ((1 << k) - 1, 1 << k, (1 << k) + 1)
        if 0 <= v <= MAX
    }
)
_rng = random.Random(31)
# A random value of every width from 1 to 128 bits, so every digit count comes up.
RANDOM = [_rng.getrandbits(bits) | 1 << (bits - 1) for bits in range(1, 129)]
VALUES = BOUNDARIES + RANDOM

# From 3.14 the standard library reads the version 6 and 7 timestamps as this
# class does; before, it read every layout as version 1.
STANDARD_TIME_READS_EVERY_LAYOUT = sys.version_info >= (3, 14)


class Small(int):
    pass


@pytest.mark.parametrize("n", VALUES, ids=hex)
def test_integer_view_matches_standard_library(n):
    ref = uuid.UUID(int=n)
    for u in (UUID(int=n), Derived(int=n), UUID(bytes=ref.bytes)):
        for view in (u.int, int(u)):
            # Equal values of unequal digit counts compare unequal, and a
            # value left with a zero top digit hashes differently.
            assert type(view) is int and view == n and hash(view) == hash(n)
        assert u.bytes == ref.bytes
        if STANDARD_TIME_READS_EVERY_LAYOUT or not (ref.variant == uuid.RFC_4122 and ref.version in (6, 7)):
            assert type(u.time) is int and u.time == ref.time


@pytest.mark.parametrize("n", VALUES, ids=hex)
def test_every_kind_of_int_argument_gives_the_same_value(n):
    expected = n.to_bytes(16, "big")
    for argument in (n, Small(n), Index(n)):
        assert UUID(int=argument).bytes == expected
    with pytest.warns(DeprecationWarning):
        assert UUID(int=Index(Small(n))).bytes == expected
    if n < 1 << 48:
        assert UUID(fields=(0, 0, 0, 0, 0, Small(n))).node == n


@pytest.mark.parametrize("n", [-1, -(1 << 30), -(1 << 64), -MAX, -(1 << 200), 1 << 128, MAX + 2, 1 << 200],
                         ids=lambda n: f"{'-' if n < 0 else ''}{n.bit_length()}-bits")
def test_ints_outside_the_range_raise_the_interpreters_overflow_error(n):
    for argument in (n, Small(n), Index(n)):
        with pytest.raises(OverflowError) as raised:
            UUID(int=argument)
        assert type(raised.value) is OverflowError and str(raised.value) == overflow_text(n)
        with pytest.raises(OverflowError) as raised:
            UUID(fields=(0, 0, 0, 0, 0, Small(n)))
        assert str(raised.value) == overflow_text(n)


@pytest.mark.parametrize("n", [1 << 48, MAX])
def test_nodes_of_49_to_128_bits_are_out_of_range(n):
    with pytest.raises(ValueError, match=r"^field 6 out of range \(need a 48-bit value\)$"):
        UUID(fields=(0, 0, 0, 0, 0, n))


class IndexRaises:
    def __index__(self):
        raise LookupError("from __index__")


class IndexReturnsText:
    def __index__(self):
        return "7"


def index_error_text(argument):
    """The interpreter's own text for `argument` as an index: 3.15 words the
    __index__ case differently from 3.12 to 3.14."""
    with pytest.raises(TypeError) as raised:
        operator.index(argument)
    return str(raised.value)


@pytest.mark.parametrize("argument, kind, message", [
    (1.0, TypeError, "argument 'int': 'float' object cannot be interpreted as an integer"),
    (IndexRaises(), LookupError, "from __index__"),
    (IndexReturnsText(), TypeError, "argument 'int': " + index_error_text(IndexReturnsText())),
])
def test_arguments_that_are_not_ints(argument, kind, message):
    with pytest.raises(kind) as raised:
        UUID(int=argument)
    assert type(raised.value) is kind and str(raised.value) == message


@pytest.mark.skipif(os.environ.get("KESTRAND_INT_BY_BYTES") == "1", reason="already the byte-array path")
def test_the_byte_array_path_passes_the_same_cases():
    env = dict(os.environ, KESTRAND_INT_BY_BYTES="1")
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", __file__],
        capture_output=True, text=True, env=env, cwd=os.path.dirname(__file__), timeout=600,
    )
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert " passed" in proc.stdout and " failed" not in proc.stdout
