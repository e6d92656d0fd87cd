// Header-only so that the number reader inlines it.
//
// The double nearest a decimal digits * 10^exponent10 (ties to even), by
// exact arithmetic where it suffices and a 128-bit product of the digits and
// a power of five otherwise, in the manner of Eisel and Lemire. What those
// cannot settle (ties, subnormals and results a hair from a rounding
// boundary, rare in real documents) is left to the caller's exact
// conversion of the text.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "engine/power_table.h"

namespace quarl {

enum RoundingOutcome {
    RoundedToDouble,  // bits holds the double's bits (sign clear)
    RoundedToInfinity,
    RoundedToZero,    // a nonzero decimal below half the least subnormal
    NotSettled,
};

struct RoundedDecimal {
    RoundingOutcome outcome;
    uint64_t bits;
};

// Integers up to 2^53 and powers of ten up to 10^22 are exact doubles, so
// one multiplication or division of the two rounds once, correctly.
constexpr uint64_t kLargestExactInteger = uint64_t{1} << 53;
constexpr int kLargestExactPowerOfTen = 22;
constexpr double kExactPowersOfTen[kLargestExactPowerOfTen + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
// That holds only where double arithmetic is done in doubles.
static_assert(FLT_EVAL_METHOD == 0, "the exact path needs double arithmetic without excess precision");

constexpr int kMantissaBits = 52;
constexpr uint64_t kMantissaMask = (uint64_t{1} << kMantissaBits) - 1;
constexpr int64_t kInfiniteExponent = 0x7FF;
// The biased exponent of the result is floor(q log2 10) + this, plus one
// when the product's top bit is set, less the digits' leading zeros.
constexpr int64_t kExponentOffset = 1086;
// The product is within this many units of its 128th bit from the real
// one: the power is within one, and the dropped low word less than one.
constexpr uint64_t kProductSlack = 2;

// floor(q log2 10) for q in the table's range (power_table.py checks it).
inline int64_t floorLog2Ten(int64_t q) { return (q * 217706) >> 16; }

inline RoundedDecimal fromProduct(uint64_t digits, int64_t q) {
    const int leadingZeros = __builtin_clzll(digits);
    const uint64_t w = digits << leadingZeros;
    const PowerSignificand &power = kPowerSignificands[q - kPowerTableLowest];
    // The top bit of high is at 63 or 62: the 53 bits of the mantissa and
    // a rounding bit are kept, and the rest decides nothing unless the
    // real product may lie on the other side of a multiple of its weight
    // (which covers a tie and an exact result, too). The power's high word
    // alone gives the top 128 bits of the product less than one unit of
    // high too small; only when the rest is that close to a multiple is the
    // low word needed, and then the top bits are within kProductSlack.
    unsigned __int128 top = static_cast<unsigned __int128>(w) * power.high;
    uint64_t high = static_cast<uint64_t>(top >> 64);
    int upper = static_cast<int>(high >> 63);
    int dropped = upper + 9;
    uint64_t droppedMask = (uint64_t{1} << dropped) - 1;
    uint64_t rest = high & droppedMask;
    if (rest == 0 || rest >= droppedMask - 1) {
        top += (static_cast<unsigned __int128>(w) * power.low) >> 64;
        high = static_cast<uint64_t>(top >> 64);
        const uint64_t low = static_cast<uint64_t>(top);
        upper = static_cast<int>(high >> 63);
        dropped = upper + 9;
        droppedMask = (uint64_t{1} << dropped) - 1;
        rest = high & droppedMask;
        if ((rest == 0 && low <= kProductSlack) || (rest == droppedMask && low >= UINT64_MAX - kProductSlack)) {
            return {NotSettled, 0};
        }
    }
    // The rest is neither zero nor a half, so half up is to the nearest.
    uint64_t mantissa = ((high >> dropped) + 1) >> 1;
    int64_t exponent = floorLog2Ten(q) + kExponentOffset + upper - leadingZeros;
    if (mantissa >> (kMantissaBits + 1)) {
        mantissa >>= 1;
        ++exponent;
    }
    if (exponent >= kInfiniteExponent) return {RoundedToInfinity, 0};
    if (exponent <= 0) return {NotSettled, 0};  // subnormal or zero
    return {RoundedToDouble, static_cast<uint64_t>(exponent) << kMantissaBits | (mantissa & kMantissaMask)};
}

// digits must be nonzero.
inline RoundedDecimal roundDecimal(uint64_t digits, int64_t exponent10) {
    if (digits <= kLargestExactInteger && exponent10 >= -kLargestExactPowerOfTen &&
        exponent10 <= kLargestExactPowerOfTen) {
        double value = static_cast<double>(digits);
        value = exponent10 < 0 ? value / kExactPowersOfTen[-exponent10] : value * kExactPowersOfTen[exponent10];
        RoundedDecimal result{RoundedToDouble, 0};
        std::memcpy(&result.bits, &value, sizeof value);
        return result;
    }
    // 1 <= digits < 2^64: from 10^309 on the value overflows, and below
    // 10^-342 it is under 1.9e-324, nearer zero than the least subnormal.
    if (exponent10 > kPowerTableHighest) return {RoundedToInfinity, 0};
    if (exponent10 < kPowerTableLowest) return {RoundedToZero, 0};
    return fromProduct(digits, exponent10);
}

}  // namespace quarl
