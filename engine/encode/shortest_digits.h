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
// least 2^-65.4 from one (scripts/power_table.py checks this through
// the continued fractions of 2^q * 10^-k), so a fraction part below 2^-68
// is the error alone.
//
// Most doubles (all but the powers of two, whose lower neighbour is nearer)
// take a cheaper way to the same digits, after Jeon's Dragonbox: one
// product for the upper end z, scaled by 10^-k with k two lower, so that
// the interval is 100 to 1000 long. The interval's width, scaled, is the
// table entry's high word shifted; the multiple of 1000 below z is inside
// when z's remainder is below the width, and only when the two are equal
// does the lower end need its own product (its parity tells the side).
// Otherwise the answer is the multiple of 100 nearest to v, found from z
// and the width, with v's parity product settling a midpoint. Both ways
// give the shortest digits nearest to v, ties to even, so the text is the
// same. That way's integer tests need the table exact where 10^-k fits.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/power_table.h"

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
inline uint64_t roundToOdd(const PowerSignificand &g, uint64_t x) {
    const unsigned __int128 low = static_cast<unsigned __int128>(g.low) * x;
    const unsigned __int128 high = static_cast<unsigned __int128>(g.high) * x + static_cast<uint64_t>(low >> 64);
    const uint64_t fraction = static_cast<uint64_t>(high) | (static_cast<uint64_t>(low) >> kErrorBits);
    return static_cast<uint64_t>(high >> 64) | (fraction != 0);
}

// The upper end's scaled value: x * g / 2^128 in 128 bits (the lowest 64
// of the 192-bit product dropped), as its whole part and whether the
// fraction is zero.
struct UpperEnd {
    uint64_t whole;
    bool isWhole;
};

inline UpperEnd upperEnd(const PowerSignificand &g, uint64_t x) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(g.high) * x +
        static_cast<uint64_t>((static_cast<unsigned __int128>(g.low) * x) >> 64);
    return {static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product) == 0};
}

// The parity of floor(x * 2^beta * g / 2^128) and whether that product is
// whole, judged on the 64 fraction bits below the point.
struct ParityTest {
    bool odd;
    bool isWhole;
};

inline ParityTest parityTest(const PowerSignificand &g, uint64_t x, int beta) {
    const unsigned __int128 low = static_cast<unsigned __int128>(g.low) * x;
    const uint64_t high = g.high * x + static_cast<uint64_t>(low >> 64);
    return {((high >> (64 - beta)) & 1) != 0, ((high << beta) | (static_cast<uint64_t>(low) >> (64 - beta))) == 0};
}

constexpr int kExtraDigits = 2;          // the scaled interval is 10^2 to 10^3 long
constexpr uint32_t kLargeDivisor = 1000;  // 10^(kExtraDigits + 1)
constexpr uint32_t kSmallDivisor = 100;   // 10^kExtraDigits

// v = c * 2^q with both neighbours equally far (c not a power of two, or q
// the least exponent).
inline ShortestDecimal shortestFromUpperEnd(uint64_t c, int q) {
    const int k = floorLog10Pow2(q) - kExtraDigits;
    const PowerSignificand g = powerSignificandRoundedUp(-k);
    const int beta = q + floorLog2Pow10(-k);  // 6 to 9
    const uint32_t width = static_cast<uint32_t>(g.high >> (63 - beta));
    const uint64_t twoC = c << 1;
    const bool endsIncluded = (c & 1) == 0;
    const UpperEnd z = upperEnd(g, (twoC | 1) << beta);

    uint64_t digits = z.whole / kLargeDivisor;
    uint32_t rest = static_cast<uint32_t>(z.whole - digits * kLargeDivisor);
    bool large = false;
    if (rest < width) {
        if (rest != 0 || !z.isWhole || endsIncluded) {
            large = true;
        } else {
            // The multiple of 1000 is z itself, which is excluded.
            --digits;
            rest = kLargeDivisor;
        }
    } else if (rest == width) {
        // Inside when the lower end's whole part is odd (below the multiple)
        // or it is the multiple and included.
        const ParityTest x = parityTest(g, twoC - 1, beta);
        large = x.odd || (x.isWhole && endsIncluded);
    }
    if (large) return {digits, k + kExtraDigits + 1};

    // The multiple of 100 nearest to v = z - width / 2, half up on the
    // approximate width; near a midpoint v's own product decides.
    uint32_t distance = rest - (width / 2) + kSmallDivisor / 2;
    const bool approximateOdd = (distance & 1) != 0;
    const uint32_t hundreds = distance / kSmallDivisor;
    const bool atMidpoint = distance == hundreds * kSmallDivisor;
    digits = digits * 10 + hundreds;
    if (atMidpoint) {
        const ParityTest y = parityTest(g, twoC, beta);
        if (y.odd != approximateOdd) {
            --digits;
        } else if (y.isWhole && (digits & 1) != 0) {
            --digits;  // a tie: to even
        }
    }
    return {digits, k + kExtraDigits};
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
    // Only a power of two above the smallest normal has its lower neighbour
    // closer.
    const bool closerBelow = fraction == 0 && biased > 1;
    if (!closerBelow) [[likely]] return shortestFromUpperEnd(c, q);

    // In units of 2^(q-2): v, and the interval's ends.
    const uint64_t center = c << 2;
    const uint64_t lower = center - 1;
    const uint64_t upper = center + 2;
    const int k = floorLog10ThreeQuartersPow2(q);
    // Aligns the products so that their integer part is the high word.
    const int h = q + floorLog2Pow10(-k) + 1;  // 1 to 4
    const PowerSignificand g = powerSignificandRoundedUp(-k);
    const uint64_t scaled = roundToOdd(g, center << h);
    const uint64_t scaledLower = roundToOdd(g, lower << h);
    const uint64_t scaledUpper = roundToOdd(g, upper << h);
    // c is even: the ends are included.
    const uint64_t below = scaled >> 2;  // floor of v * 10^-k
    const uint64_t tensBelow = below / 10;
    const bool tensBelowInside = scaledLower <= tensBelow * 40;
    const bool tensAboveInside = (tensBelow + 1) * 40 <= scaledUpper;
    // The multiple of 10, given with the zero already dropped.
    if (tensBelowInside != tensAboveInside) return {tensBelow + tensAboveInside, k + 1};

    const uint64_t above = below + 1;
    const bool belowInside = scaledLower <= below << 2;
    const bool aboveInside = (above << 2) <= scaledUpper;
    if (belowInside != aboveInside) return {belowInside ? below : above, k};
    // Both inside: the nearer, ties to even. scaled against 4 * (below + 1/2).
    const int64_t side = static_cast<int64_t>(scaled - ((below + above) << 1));
    return {side < 0 || (side == 0 && (below & 1) == 0) ? below : above, k};
}

}  // namespace quarl
