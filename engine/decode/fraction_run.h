// The digits of a fraction, up to sixteen of them read at once: where they
// stop, and the value of as many of them as a double's quick sum keeps.
#pragma once

#include <cstdint>

#include "engine/block_scan.h"
#include "engine/decode/eight_digits.h"

namespace quarl {

// Fraction digits whose value the run gives; later ones only count.
inline constexpr unsigned kFractionRunKept = 15;
inline constexpr unsigned kFractionRunBytes = 16;

struct FractionRun {
    unsigned count;  // digits at the start of the sixteen bytes, 0 to 16
    uint64_t value;  // of the first min(count, 15), the first the most significant
};

// 10^n for n = 0 to 15, the scale of a run of n digits.
inline constexpr uint64_t kFractionScalesExact[kFractionRunKept + 1] = {
    1u,           10u,           100u,           1000u,
    10000u,       100000u,       1000000u,       10000000u,
    100000000u,   1000000000u,   10000000000u,   100000000000u,
    1000000000000u, 10000000000000u, 100000000000000u, 1000000000000000u,
};

#if QUARL_SCAN_SSE2

// The inverse of 5^n modulo 2^64 (5 is odd, so it has one), by Newton's
// iteration: each step doubles the bits that are right, from three.
constexpr uint64_t inverseModTwo64(uint64_t odd) {
    uint64_t inverse = odd;
    for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
    return inverse;
}

constexpr uint64_t powerOfFive(unsigned n) { return n == 0 ? 1 : 5 * powerOfFive(n - 1); }

// Entry n undoes a factor 5^n for n = 1 to 16 (entry 0 unused).
struct InverseFivePowers {
    uint64_t of[kFractionRunBytes + 1];
    constexpr InverseFivePowers() : of() {
        for (unsigned n = 0; n <= kFractionRunBytes; ++n) of[n] = inverseModTwo64(powerOfFive(n));
    }
};
inline constexpr InverseFivePowers kInverseFivePowers{};
static_assert(kInverseFivePowers.of[3] * 125 == 1, "inverse of 5^3 modulo 2^64");

// Sixteen bytes of 0xFF then sixteen of 0: read from 16 - n on, the first n
// bytes are kept.
alignas(16) inline constexpr unsigned char kKeepFirstBytes[2 * kFractionRunBytes] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// p[0 .. 16) must be readable. Fewer than eight digits are combined in a
// word. Otherwise the kept digits, the rest of the block zeroed, are combined
// as one sixteen-digit number: pairs, groups of four, of eight, each step one
// multiply-add on all lanes. That number is the value times 10^k for the k
// zeroed places; shifting out 2^k and multiplying by the inverse of 5^k
// takes the factor off exactly.
inline FractionRun readFractionRun(const char *p) {
    const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_set1_epi8('0'));
    const __m128i nine = _mm_set1_epi8(9);
    const unsigned isDigit =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(digits, nine), nine)));
    const unsigned count = static_cast<unsigned>(__builtin_ctz(~isDigit));  // bit 16 of ~isDigit is set
    if (count < 8) {
        if (count == 0) return {0, 0};
        return {count, digitWordValue(scan::loadWord<uint64_t>(p) ^ kDigitZeros, count)};
    }
    const unsigned kept = count < kFractionRunKept ? count : kFractionRunKept;
    const __m128i keep =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(kKeepFirstBytes + kFractionRunBytes - kept));
    const __m128i values = _mm_and_si128(digits, keep);
    const __m128i zero = _mm_setzero_si128();
    const __m128i tenAndOne = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(values, zero), tenAndOne),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(values, zero), tenAndOne));
    const __m128i quads = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(quads, quads),
                                          _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
    const uint64_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
    const uint64_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
    const unsigned zeroed = kFractionRunBytes - kept;
    return {count, ((high * kRunScales[8] + low) >> zeroed) * kInverseFivePowers.of[zeroed]};
}

#else

// The same from two runs of eight.
inline FractionRun readFractionRun(const char *p) {
    const DigitRun first = readDigitRun(p);
    if (first.count < 8) return {first.count, first.value};
    DigitRun second = readDigitRun(p + 8);
    const unsigned count = 8 + second.count;
    if (second.count == 8) {
        second.count = kFractionRunKept - 8;
        second.value /= 10;
    }
    return {count, first.value * kRunScales[second.count] + second.value};
}

#endif

}  // namespace quarl
