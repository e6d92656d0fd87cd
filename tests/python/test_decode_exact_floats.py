"""The precise number path against float() of each token: random doubles at
every precision, halfway points between neighbouring doubles (ties go to
even) and decimals a hair either side of them, subnormals, long mantissas
and exponents near both ends of the range, all read in one document."""

import math
import random
import struct
from decimal import Decimal, localcontext

import quarl


def bits(value):
    # Tells -0.0 from 0.0.
    return struct.pack("<d", value)


def random_double(rng, subnormal=False):
    while True:
        pattern = rng.getrandbits(52) if subnormal else rng.getrandbits(63)
        value = struct.unpack("<d", pattern.to_bytes(8, "little"))[0]
        if math.isfinite(value):
            return value


def halfway_tokens(rng, value):
    """The exact midpoint between value and the next double up, and decimals
    just below and just above it."""
    following = math.nextafter(value, math.inf)
    if math.isinf(following):
        return []
    with localcontext() as context:
        context.prec = 800
        middle = (Decimal(value) + Decimal(following)) / 2
    text = "".join(map(str, middle.as_tuple().digits))
    # The point after the first digit: integer parts stay within 64 bits.
    exponent = middle.as_tuple().exponent + len(text) - 1
    below = text[: min(len(text), rng.randint(16, 40))]
    above = str(int(below) + 1)
    if len(above) > len(below):  # 99..9 went up to 100..0
        return [f"{text[0]}.{text[1:]}e{exponent}"]
    return [f"{t[0]}.{t[1:]}e{exponent}" for t in (text, below, above)]


def generated_tokens():
    rng = random.Random(20261221)
    tokens = []
    for n in range(100_000):
        value = random_double(rng, subnormal=n % 10 == 0)
        tokens.append(repr(value))
        tokens.append(f"{value:.{n % 20}e}")
        tokens.append(f"{value:.25e}")
    for n in range(10_000):
        if n % 3 == 0:
            value = random_double(rng, subnormal=True)
        elif n % 3 == 1:
            value = math.ldexp(rng.getrandbits(53), rng.randint(-60, 10))
        else:
            value = random_double(rng)
        tokens.extend(halfway_tokens(rng, value))
    # Long mantissas, the point anywhere in the first 18 digits (integer
    # parts stay within the integer limits, which apply here too).
    for n in range(40_000):
        length = rng.choice((1, 5, 17, 19, 20, 25, 60, 300))
        mantissa = str(rng.getrandbits(4 * length)).zfill(length)[-length:]
        point = rng.randint(0, min(length, 18))
        exponent = rng.choice((rng.randint(-30, 30), rng.randint(-360, -300), rng.randint(280, 330)))
        tokens.append(f"{mantissa[:point] or '0'}.{mantissa[point:] or '0'}e{exponent}")
    # Out of the double range the precise path raises instead (tested apart).
    inside = {}
    for token in tokens:
        if rng.getrandbits(1):
            token = "-" + token
        value = float(token)
        if math.isinf(value) or (value == 0 and token.split("e")[0].strip("-0.")):
            continue
        inside[token] = value
    return inside


def test_precise_path_matches_float_to_the_bit():
    expected = generated_tokens()
    decoded = quarl.decode("[" + ",".join(expected) + "]", precise_float=True)
    assert len(decoded) == len(expected)
    wrong = [(t, d, e) for (t, e), d in zip(expected.items(), decoded) if d != e or (d == 0 and bits(d) != bits(e))]
    assert wrong == [], f"{len(wrong)} of {len(expected)} differ, the first: {wrong[:5]}"
