#!/usr/bin/env python3
"""Writes engine/power_table.h, the 128-bit significands of the powers of
ten that the shortest double writer and the decimal-to-double conversion
multiply by.

Entry e - kPowerTableLowest stands for 10^e, e from -342 to 326, as a
128-bit number with its top bit set: 10^e * 2^(127 - floor(log2 10^e)),
which is also the significand of 5^e (the two differ by a power of two).
It is exact where 5^e fits (e from 0 to 55), rounded up below and
truncated above, so that each entry lies within one unit of its last bit
from the real value. The conversion takes the entries as they are; the
writer needs every one rounded up and adds one unit above the exact range,
which never carries out of the low word (checked here).

The range is the union of the users' ranges: below 10^-342 a decimal of up
to 19 digits is under half the least subnormal, and the writer reaches
10^326 for the subnormals.

It also checks the bounds the users rely on:
- the conversion's floor(e log2 10) as (e * 217706) >> 16, over the table;
- the writer's rounding: every product x * 2^q * 10^-k that it forms (x
  below 2^55, q and k of any double) is an integer or at least 2^-68 away
  from one, while the table's error adds less than 2^-69.

Run it from the repository's top directory: python3 scripts/power_table.py
"""

from fractions import Fraction

LOWEST, HIGHEST = -342, 326
BITS = 128


def significand(e):
    """10^e scaled into [2^127, 2^128): truncated for e >= 0, rounded up
    for e < 0."""
    if e >= 0:
        value = 5**e
        length = value.bit_length()
        return value << (BITS - length) if length <= BITS else value >> (length - BITS)
    divisor = 5**-e
    # 2^(length - 1) < divisor < 2^length, so 2^(length + 127) / divisor
    # lies strictly between 2^127 and 2^128.
    length = divisor.bit_length()
    return -(-(1 << (length + BITS - 1)) // divisor)


def last_exact_power():
    e = 0
    while (5 ** (e + 1)).bit_length() <= BITS:
        e += 1
    return e


def floor_log2_ten(e):
    if e >= 0:
        return (10**e).bit_length() - 1
    return -((10**-e).bit_length())


def floor_log10_pow2(q):
    return (q * 78913) >> 18


def floor_log10_three_quarters_pow2(q):
    return (q * 315653 - 130968) >> 20


def nearest_non_integer(beta, limit):
    """The least distance from an integer of x * beta for 0 < x < limit,
    over the x whose product is not an integer. By Lagrange's theorem the
    least is at the largest continued-fraction denominator below limit."""
    if beta.denominator < limit:
        return Fraction(1, beta.denominator)
    numerator, denominator = beta.numerator, beta.denominator
    previous, current = 1, 0
    best = 1
    while denominator:
        term = numerator // denominator
        previous, current = current, term * current + previous
        if current >= limit:
            break
        best = current
        numerator, denominator = denominator, numerator - term * denominator
    fraction = (best * beta) % 1
    return min(fraction, 1 - fraction)


def check_writer_error_bound():
    worst = min(
        nearest_non_integer(Fraction(2) ** q / Fraction(10) ** k, 2**55)
        for q in range(-1074, 972)
        for k in {floor_log10_pow2(q), floor_log10_three_quarters_pow2(q)}
    )
    assert worst > Fraction(1, 2**68), worst


def main():
    exact = last_exact_power()
    for e in range(LOWEST, HIGHEST + 1):
        assert (e * 217706) >> 16 == floor_log2_ten(e), e
    check_writer_error_bound()
    lines = [
        "// Made by scripts/power_table.py; do not edit.",
        "//",
        "// 10^e for e from kPowerTableLowest to kPowerTableHighest as a 128-bit number",
        "// with its top bit set (10^e * 2^(127 - floor(log2 10^e)), also the significand",
        "// of 5^e), high word first: exact up to 10^kLastExactPower, rounded up below",
        "// 10^0 and truncated above the exact ones, within one unit of its last bit. The",
        "// binary exponent is not stored: each user derives it from e.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace quarl {",
        "",
        "struct PowerSignificand {",
        "    uint64_t high;",
        "    uint64_t low;",
        "};",
        "",
        f"constexpr int kPowerTableLowest = {LOWEST};",
        f"constexpr int kPowerTableHighest = {HIGHEST};",
        f"constexpr int kLastExactPower = {exact};",
        "",
        "constexpr PowerSignificand kPowerSignificands[kPowerTableHighest - kPowerTableLowest + 1] = {",
    ]
    for e in range(LOWEST, HIGHEST + 1):
        entry = significand(e)
        assert 1 << 127 <= entry < 1 << 128, e
        assert (entry == Fraction(10) ** e * Fraction(2) ** (127 - floor_log2_ten(e))) == (0 <= e <= exact), e
        # The writer's unit added above the exact range stays in the low word.
        assert e <= exact or entry & (2**64 - 1) != 2**64 - 1, e
        lines.append(f"    {{0x{entry >> 64:016x}, 0x{entry & (2**64 - 1):016x}}},  // 1e{e}")
    lines += [
        "};",
        "",
        "// The significand of 10^e rounded up, as the shortest writer needs it: the",
        "// truncated entries above the exact range get one unit more (which never",
        "// carries into the high word: the script checks it).",
        "inline PowerSignificand powerSignificandRoundedUp(int e) {",
        "    PowerSignificand entry = kPowerSignificands[e - kPowerTableLowest];",
        "    entry.low += static_cast<uint64_t>(e > kLastExactPower);",
        "    return entry;",
        "}",
        "",
        "}  // namespace quarl",
        "",
    ]
    with open("engine/power_table.h", "w") as out:
        out.write("\n".join(lines))


main()
