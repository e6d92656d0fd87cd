// The shortest decimal that reads back as a given double (Schubfach).
//
// A positive finite double v = c * 2^q has a rounding interval: the reals
// that a correctly rounding reader takes to v, from the midpoint with the
// next double below to the midpoint with the next above, the ends included
// when c is even (ties go to even). Scaled by 10^-k, with k chosen so that
// the interval is between 1 and 10 long, the interval holds at most one
// multiple of 10 and at least one of the two integers around the scaled v:
// the multiple of 10 when it is inside (one digit fewer), else the nearer
// of those two, ties to even. That is the shortest text that reads back as
// v, and the nearest to v of that length, which is the digit string repr()
// gives.
//
// The scaled values are products x * 2^q * 10^-k with x below 2^55, and
// 10^-k is known only to 128 bits, rounded up: a product comes out high by
// less than 2^-69. They are computed rounded to odd: the floor, with the
// lowest bit set when the product is not an integer. Since they are only
// ever compared with even numbers, that keeps every comparison exact,
// provided the error can neither hide a fraction nor make one up. It
// cannot: over all doubles' q and k, a product that is not an integer is at
// least 2^-65.4 from one (scripts/make_power_table.py checks this through
// the continued fractions of 2^q * 10^-k), so a fraction part below 2^-68
// is the error alone.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/encode/power_table.h"

namespace quarl {

// digits * 10^exponent; digits has at most 18 digits and may end in zeros.
struct ShortestDecimal {
    uint64_t digits;
    int32_t exponent;
};

namespace shortest {

constexpr int kSignificandBits = 52;
constexpr uint64_t kFractionMask = (uint64_t(1) << kSignificandBits) - 1;
constexpr uint64_t kHiddenBit = uint64_t(1) << kSignificandBits;
constexpr int kExponentBias = 1075;  // q = biased exponent - this, for c with the hidden bit
constexpr int kSubnormalExponent = 1 - kExponentBias;
// Bits of the 128-bit fraction part of a product that hold the table's
// error and nothing else.
constexpr int kErrorBits = 60;

// floor(q * log10(2)), exact for |q| <= 1650.
inline int floorLog10Pow2(int q) {
    return (q * 78913) >> 18;
}

// floor(log10(3/4 * 2^q)), exact for -1100 <= q <= 1030.
inline int floorLog10ThreeQuartersPow2(int q) {
    return (q * 315653 - 130968) >> 20;
}

// floor(e * log2(10)), exact for |e| <= 350.
inline int floorLog2Pow10(int e) {
    return (e * 1741647) >> 19;
}

// x * g / 2^128, rounded to odd, where the fraction part counts only from
// 2^-68 up: below that it is the table's error.
inline uint64_t roundToOdd(const PowerOfTen &g, uint64_t x) {
    const unsigned __int128 low = static_cast<unsigned __int128>(g.low) * x;
    const unsigned __int128 high = static_cast<unsigned __int128>(g.high) * x + static_cast<uint64_t>(low >> 64);
    const uint64_t fraction = static_cast<uint64_t>(high) | (static_cast<uint64_t>(low) >> kErrorBits);
    return static_cast<uint64_t>(high >> 64) | (fraction != 0);
}

}  // namespace shortest

// For a positive finite double (zero excluded).
inline ShortestDecimal shortestDecimal(double value) {
    using namespace shortest;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t fraction = bits & kFractionMask;
    const int biased = static_cast<int>(bits >> kSignificandBits);
    uint64_t c = fraction;
    int q = kSubnormalExponent;
    if (biased != 0) {
        c |= kHiddenBit;
        q = biased - kExponentBias;
    }

    // In units of 2^(q-2): v, and the interval's ends. Only a power of two
    // above the smallest normal has its lower neighbour closer.
    const uint64_t center = c << 2;
    const bool closerBelow = fraction == 0 && biased > 1;
    const uint64_t lower = closerBelow ? center - 1 : center - 2;
    const uint64_t upper = center + 2;
    const int k = closerBelow ? floorLog10ThreeQuartersPow2(q) : floorLog10Pow2(q);
    // Aligns the products so that their integer part is the high word.
    const int h = q + floorLog2Pow10(-k) + 1;  // 1 to 4
    const PowerOfTen &g = kPowersOfTenSignificands[-k - kPowerTableLowest];
    const uint64_t scaled = roundToOdd(g, center << h);
    const uint64_t scaledLower = roundToOdd(g, lower << h);
    const uint64_t scaledUpper = roundToOdd(g, upper << h);
    // An odd c excludes the ends.
    const uint64_t excluded = c & 1;

    const uint64_t below = scaled >> 2;  // floor of v * 10^-k
    const uint64_t tensBelow = below / 10;
    const bool tensBelowInside = scaledLower + excluded <= tensBelow * 40;
    const bool tensAboveInside = (tensBelow + 1) * 40 + excluded <= scaledUpper;
    // The multiple of 10, given with the zero already dropped.
    if (tensBelowInside != tensAboveInside) return {tensBelow + tensAboveInside, k + 1};

    const uint64_t above = below + 1;
    const bool belowInside = scaledLower + excluded <= below << 2;
    const bool aboveInside = (above << 2) + excluded <= scaledUpper;
    if (belowInside != aboveInside) return {belowInside ? below : above, k};
    // Both inside: the nearer, ties to even. scaled against 4 * (below + 1/2).
    const int64_t side = static_cast<int64_t>(scaled - ((below + above) << 1));
    return {side < 0 || (side == 0 && (below & 1) == 0) ? below : above, k};
}

}  // namespace quarl
