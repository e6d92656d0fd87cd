"""double_precision=None: every finite float is written as repr() writes it,
the shortest text that reads back as the same float."""

import array
import io
import math
import os
import random
import struct
from decimal import Decimal

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quarl


def _from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def _bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def _neighbours(value):
    """value and the doubles just below and above it (value positive)."""
    bits = _bits(value)
    return [_from_bits(bits - 1), value, _from_bits(bits + 1)]


def _hard_cases():
    """Where shortest digits go wrong first: the ends of the range and of
    the subnormals, every power of two (the double below is nearer than the
    one above), powers of ten and short decimals with their neighbours, ties
    between two candidates of the same length, and each layout of repr
    (fixed point down to 1e-4 and up to 1e16, exponent form beyond)."""
    values = [0.0, 5e-324, 1e-323, 2.2250738585072014e-308, 1.7976931348623157e308]
    values += _neighbours(2.2250738585072014e-308) + [_from_bits(0x000FFFFFFFFFFFFF)]
    values += [_from_bits(bits) for bits in range(1, 200)]
    values += [v for e in range(-1074, 1024) for v in _neighbours(math.ldexp(1.0, e)) if math.isfinite(v)]
    values += [v for e in range(-323, 309) for v in _neighbours(float(f"1e{e}")) if math.isfinite(v)]
    values += [v for text in ("0.1", "0.3", "1.5", "2.675", "123.456", "9.995", "0.0001", "0.00001")
               for v in _neighbours(float(text))]
    values += [(2**51 + 1) / 4, (2**51 + 3) / 4, 2.0**53, 2.0**53 + 2, 1e15, 1e16, 123456789012345.6]
    values += [1 / 3, 2 / 3, 1e-11, 1e-7, 1234567.891, 1e22, 1e23, 9007199254740993.0]
    return values + [-v for v in values]


HARD_CASES = _hard_cases()


def _random_finite(count, seed):
    # Random bit patterns, so every exponent is as likely as every other;
    # seeded where the interpreter can (3.9 on).
    generator = random.Random(seed)
    raw = generator.randbytes(8 * count) if hasattr(generator, "randbytes") else os.urandom(8 * count)
    return [d for d in array.array("d", raw) if math.isfinite(d)]


def test_hard_cases_are_written_as_repr():
    assert quarl.encode(HARD_CASES, double_precision=None) == "[" + ",".join(map(repr, HARD_CASES)) + "]"
    for value in HARD_CASES[:: len(HARD_CASES) // 50]:
        assert quarl.encode(value, double_precision=None) == repr(value)


@pytest.mark.parametrize("count", [200_000, pytest.param(1_500_000, marks=pytest.mark.large)])
def test_random_doubles_are_written_as_repr(count):
    doubles = _random_finite(count, count)
    assert quarl.encode(doubles, double_precision=None) == "[" + ",".join(map(repr, doubles)) + "]"


def test_the_option_by_keyword_position_and_in_dump():
    value = {"a": [0.1, -0.0, 1e-11, 1 / 3, 1e16, 7, True, None, "x"]}
    expected = '{"a":[0.1,-0.0,1e-11,0.3333333333333333,1e+16,7,true,null,"x"]}'
    assert quarl.encode(value, double_precision=None) == expected
    assert quarl.dumps(value, True, None) == expected
    assert quarl.encode(value, double_precision=None, sort_keys=True, ensure_ascii=False) == expected
    file = io.StringIO()
    quarl.dump(value, file, double_precision=None)
    assert file.getvalue() == expected
    # Every other value keeps the fixed-point writer.
    assert quarl.encode(value) == '{"a":[0.1,0.0,0.0,0.3333333333,10000000000000000.0,7,true,null,"x"]}'


def test_decimals_follow_their_double():
    decimals = [Decimal("0.1"), Decimal("-1.25e-7"), Decimal("123456789.123456789"), Decimal("-0"), Decimal("1e300")]
    assert quarl.encode(decimals, double_precision=None) == "[" + ",".join(repr(float(d)) for d in decimals) + "]"


@pytest.mark.parametrize(
    "value, message",
    [
        (float("nan"), "Invalid Nan value when encoding double"),
        (float("inf"), "Invalid Inf value when encoding double"),
        (-float("inf"), "Invalid Inf value when encoding double"),
        (Decimal("NaN"), "Invalid Nan value when encoding double"),
    ],
)
def test_non_finite_values_are_refused(value, message):
    with pytest.raises(OverflowError, match=f"^{message}$"):
        quarl.encode([1.5, value], double_precision=None)


json_values = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**63), 2**64 - 1) | st.text(max_size=8)
    | st.floats(allow_nan=False, allow_infinity=False),
    lambda inner: st.lists(inner, max_size=6) | st.dictionaries(st.text(max_size=8), inner, max_size=6),
    max_leaves=40,
)


@given(json_values)
def test_documents_with_floats_read_back_unchanged(value):
    text = quarl.encode(value, double_precision=None)
    assert quarl.decode(text, precise_float=True) == value
