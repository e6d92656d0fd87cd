#!/usr/bin/env python3
"""Writes engine/decode/power_table.h, the powers of five that the exact
decimal-to-double conversion multiplies by.

Entry q - kPowerTableFirst stands for 5^q, q from -342 to 308, as a 128-bit
number with its top bit set: 5^q * 2^s with s = 127 - floor(log2 5^q),
truncated for q >= 0 (exact up to 5^55) and rounded up for q < 0, so that
each entry lies within one unit of its last bit from the real value. Run it
from the repository's top directory: python3 scripts/power_table.py
"""

FIRST, LAST = -342, 308
BITS = 128


def scaled_power(q):
    if q >= 0:
        value = 5**q
        length = value.bit_length()
        return value << (BITS - length) if length <= BITS else value >> (length - BITS)
    divisor = 5**-q
    # 2^(length - 1) < divisor < 2^length, so 2^(length + 127) / divisor
    # lies strictly between 2^127 and 2^128.
    length = divisor.bit_length()
    return -(-(1 << (length + BITS - 1)) // divisor)


def floor_log2_ten(q):
    if q >= 0:
        return (10**q).bit_length() - 1
    return -((10**-q).bit_length())


def main():
    # The conversion finds floor(q log2 10) as (q * 217706) >> 16; it holds
    # over the whole table.
    for q in range(FIRST, LAST + 1):
        assert (q * 217706) >> 16 == floor_log2_ten(q), q
    lines = [
        "// Made by scripts/power_table.py; do not edit.",
        "//",
        "// 5^q for q from kPowerTableFirst to kPowerTableLast as a 128-bit number",
        "// with its top bit set (5^q * 2^(127 - floor(log2 5^q))), truncated for",
        "// q >= 0 and rounded up for q < 0: within one unit of its last bit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace quarl {",
        "",
        "struct ScaledPower {",
        "    uint64_t high;",
        "    uint64_t low;",
        "};",
        "",
        f"constexpr int kPowerTableFirst = {FIRST};",
        f"constexpr int kPowerTableLast = {LAST};",
        "",
        "constexpr ScaledPower kPowersOfFive[kPowerTableLast - kPowerTableFirst + 1] = {",
    ]
    for q in range(FIRST, LAST + 1):
        t = scaled_power(q)
        assert 1 << 127 <= t < 1 << 128, q
        lines.append(f"    {{0x{t >> 64:016X}u, 0x{t & (2**64 - 1):016X}u}},  // 5^{q}")
    lines += ["};", "", "}  // namespace quarl", ""]
    with open("engine/decode/power_table.h", "w") as out:
        out.write("\n".join(lines))


main()
