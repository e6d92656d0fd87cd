// Reads one JSON number: integers in 64-bit arithmetic to one of three
// makers, doubles by a quick scaled sum or, on request, correctly rounded.
// A template over the builder slots (engine/decode/builder_slots.h);
// readNumber in parser_state.h is its instance for the hooks' record.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/attributes.h"
#include "engine/decode/decimal_to_double.h"
#include "engine/decode/eight_digits.h"
#include "engine/decode/fraction_run.h"
#include "engine/decode/parser_state.h"

namespace quarl {
namespace reader {

inline constexpr char kTooBig[] = "Value is too big!";
inline constexpr char kTooSmall[] = "Value is too small";
inline constexpr char kRangeError[] = "Range error when decoding numeric as double";

// Largest integer part with a plus sign, and largest magnitude with a minus.
inline constexpr uint64_t kMaxPositiveMagnitude = UINT64_MAX;
inline constexpr uint64_t kMaxNegativeMagnitude = uint64_t{1} << 63;
// Magnitudes from here on go to makeInt64, and positive ones from the next
// bound on to makeUInt64.
inline constexpr uint64_t kInt64FromMagnitude = uint64_t{1} << 31;
inline constexpr uint64_t kUInt64FromMagnitude = uint64_t{1} << 63;

// Integer digits below both limits whatever they are: 10^18 - 1 < 2^63.
inline constexpr int kUncheckedDigits = 18;

// Fraction digits the quick path keeps; later ones are cut off.
inline constexpr int kMaxFractionDigits = 15;
// Past these exponents 10^e overflows and 10^-e is subnormal, with too few
// digits left to scale by; such powers are applied in two steps, the first
// by 10^±kSplitPower. 10^308 itself is a normal double and goes in one.
inline constexpr double kLargestPlainExponent = 308.0;
inline constexpr double kLargestPlainNegativeExponent = 307.0;
inline constexpr double kSplitPower = 300.0;
// Entry k is the literal 1e-k, the double nearest 10^-k.
inline constexpr double kFractionScales[kMaxFractionDigits + 1] = {
    1e0, 1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
    1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
};

// The precise path gathers digits while digits * 10 + 9 fits in 64 bits
// (19 or 20 of them); the value lies within one unit of the last kept digit.
inline constexpr uint64_t kGatherLimit = (UINT64_MAX - 9) / 10;
// Below this, eight more digits fit whatever they are.
inline constexpr uint64_t kEightMoreFitBelow = 100000000000u;  // 10^11
// The quick precise path: integer parts below this (so that fifteen more
// digits still fit in 64 bits) and fractions of up to this many digits.
inline constexpr uint64_t kQuickMagnitudeBelow = 10000;
inline constexpr unsigned kMaxQuickFractionDigits = 15;
static_assert(kMaxFractionDigits == kFractionRunKept && kMaxQuickFractionDigits <= kFractionRunKept,
              "a fraction run gives the value of every digit either path keeps");
// Exponent digits past this are read but not added: the value is then far
// out of range, or zero, whatever the other digits.
inline constexpr int64_t kExponentCap = 1000000000;

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool isExponentMark(char c) { return (c | 0x20) == 'e'; }

// The cursor has not moved, so errorAt is the byte before the number.
QUARL_COLD inline DecodedValue failNumber(ParserState *state, const char *message) {
    setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

// `p` stands on the '.' or exponent mark after the integer digits.
template <class Slots>
DecodedValue readFastDouble(ParserState *state, const char *p, bool negative, uint64_t magnitude) {
    // The kept digits are gathered as an integer: below 10^15, it and every
    // step of the decimal sum fraction * 10 + digit are exact in a double,
    // so converting it at the end gives that sum to the bit.
    uint64_t fraction = 0;
    int kept = 0;
    if (*p == '.') {
        ++p;
        // Up to sixteen digits at once, of which fifteen are kept.
        if (state->end - p >= static_cast<ptrdiff_t>(kFractionRunBytes)) {
            const FractionRun run = readFractionRun(p);
            fraction = run.value;
            kept = static_cast<int>(run.count < kFractionRunKept ? run.count : kFractionRunKept);
            p += kept;
        } else {
            for (; kept < kMaxFractionDigits && isDigit(*p); ++p, ++kept) {
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
            }
        }
        while (isDigit(*p)) ++p;  // cut off, not rounded
    }
    // fraction < 10^15 converts as a signed integer, without the test of
    // the top bit that an unsigned one takes.
    double value = static_cast<double>(static_cast<int64_t>(fraction)) * kFractionScales[kept] +
                   static_cast<double>(magnitude);
    if (negative) value = -value;

    if (isExponentMark(*p)) {
        ++p;
        double exponentSign = 1.0;
        if (*p == '-') {
            exponentSign = -1.0;
            ++p;
        } else if (*p == '+') {
            ++p;
        }
        double exponent = 0.0;
        for (; isDigit(*p); ++p) exponent = exponent * 10.0 + (*p - '0');
        // A zero mantissa denotes a zero of its sign whatever the exponent;
        // an overflowing power would turn the product into NaN.
        if (value != 0.0) {
            const double plainLimit = exponentSign > 0 ? kLargestPlainExponent : kLargestPlainNegativeExponent;
            if (exponent > plainLimit) {
                value *= std::pow(10.0, exponentSign * kSplitPower);
                exponent -= kSplitPower;
            }
            value *= std::pow(10.0, exponentSign * exponent);
        }
    }

    state->lastKind = KindDouble;
    state->cursor = p;
    return Slots::makeDouble(state, value);
}

// The exact conversion of the text, for the decimals that the product
// cannot settle; std::from_chars follows no locale.
template <class Slots>
QUARL_COLD DecodedValue convertText(ParserState *state, const char *end) {
    double value = 0.0;
    if (std::from_chars(state->cursor, end, value).ec == std::errc::result_out_of_range) {
        return failNumber(state, kRangeError);
    }
    state->lastKind = KindDouble;
    state->cursor = end;
    return Slots::makeDouble(state, value);
}

// The token reaches as far as a C strtod would take it: a sign, digits with
// at most one '.' (at least one digit in all), and an exponent only when a
// digit follows its mark and sign. With no digit at all nothing is
// converted: 0.0, with the cursor left on the number for the caller to judge.
template <class Slots>
[[gnu::always_inline]] inline DecodedValue readNumberPrecise(ParserState *state, const char *p, uint64_t magnitude) {
    const bool negative = *state->cursor == '-';
    // The usual token, a short integer part and a fraction of one to
    // fifteen digits without an exponent, read as one run: one exact
    // division, or the product, settles it.
    if (*p == '.' && magnitude < kQuickMagnitudeBelow &&
        state->end - p > static_cast<ptrdiff_t>(kFractionRunBytes)) {
        const FractionRun run = readFractionRun(p + 1);
        const unsigned count = run.count;
        const char *stop = p + 1 + count;
        if (count - 1 < kMaxQuickFractionDigits && !isExponentMark(*stop)) {
            // count <= 15: the run's value is of all of them.
            const uint64_t digits = magnitude * kFractionScalesExact[count] + run.value;
            double value;
            bool settled = true;
            if (digits <= kLargestExactInteger) {
                value = static_cast<double>(digits) / kExactPowersOfTen[count];
            } else {
                const RoundedDecimal rounded = fromProduct(digits, -static_cast<int64_t>(count));
                settled = rounded.outcome == RoundedToDouble;
                std::memcpy(&value, &rounded.bits, sizeof value);
            }
            if (settled) {
                state->lastKind = KindDouble;
                state->cursor = stop;
                return Slots::makeDouble(state, negative ? -value : value);
            }
        }
    }
    // The integer part, within its limits, is exact in magnitude.
    uint64_t digits = magnitude;
    int64_t exponent10 = 0;
    bool cutOff = false;  // a nonzero digit did not fit
    bool anyDigit = p != state->cursor + negative;
    if (*p == '.') {
        const char *fraction = ++p;
        // Fractions are long: eight digits at a time while they fit, then
        // one at a time as far as they fit, and the rest only looked at.
        while (digits < kEightMoreFitBelow && state->end - p >= 8) {
            const DigitRun run = readDigitRun(p);
            digits = digits * kRunScales[run.count] + run.value;
            p += run.count;
            if (run.count < 8) break;
        }
        for (; isDigit(*p) && digits <= kGatherLimit; ++p) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        exponent10 -= p - fraction;
        for (; isDigit(*p); ++p) cutOff |= *p != '0';
        anyDigit |= p != fraction;
    }
    if (!anyDigit) {
        state->lastKind = KindDouble;
        return Slots::makeDouble(state, 0.0);
    }
    if (isExponentMark(*p)) {
        const char *e = p + 1;
        const bool negativeExponent = *e == '-';
        if (*e == '-' || *e == '+') ++e;
        if (isDigit(*e)) {
            int64_t exponent = 0;
            for (; isDigit(*e); ++e) {
                if (exponent < kExponentCap) exponent = exponent * 10 + (*e - '0');
            }
            exponent10 += negativeExponent ? -exponent : exponent;
            p = e;
        }
    }

    uint64_t bits = 0;  // of a zero when every digit is
    if (digits != 0) {
        RoundedDecimal rounded = roundDecimal(digits, exponent10);
        if (cutOff) {
            // The value lies strictly between the two: where both round
            // alike, so does it.
            // (Cut off, digits went past kGatherLimit from below it, or stood
            // above it from the integer part: only 2^64 - 1 leaves no room.)
            const RoundedDecimal above = roundDecimal(digits + 1, exponent10);
            if (digits == UINT64_MAX || above.outcome != rounded.outcome || above.bits != rounded.bits) {
                rounded.outcome = NotSettled;
            }
        }
        switch (rounded.outcome) {
        case RoundedToDouble: bits = rounded.bits; break;
        case RoundedToInfinity:
        case RoundedToZero: return failNumber(state, kRangeError);
        case NotSettled: return convertText<Slots>(state, p);
        }
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (negative) value = -value;
    state->lastKind = KindDouble;
    state->cursor = p;
    return Slots::makeDouble(state, value);
}

// Out of line, as readStringWith: the value loop recurses through nested
// containers, and its frame, taken at every level, stays that of the
// containers' own steps.
template <class Slots>
[[gnu::noinline]] DecodedValue readNumberWith(ParserState *state) {
    const char *p = state->cursor;
    const bool negative = *p == '-';
    if (negative) ++p;

    // A lone '-' has no digits and reads as 0; leading zeros are accepted.
    // The first kUncheckedDigits digits cannot pass either limit.
    uint64_t magnitude = 0;
    for (int n = 0; n < kUncheckedDigits && isDigit(*p); ++n, ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    }
    const uint64_t limit = negative ? kMaxNegativeMagnitude : kMaxPositiveMagnitude;
    for (; isDigit(*p); ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (magnitude > (limit - digit) / 10) return failNumber(state, negative ? kTooSmall : kTooBig);
        magnitude = magnitude * 10 + digit;
    }

    if (*p == '.' || isExponentMark(*p)) {
        if (state->hooks->preciseDoubles) return readNumberPrecise<Slots>(state, p, magnitude);
        return readFastDouble<Slots>(state, p, negative, magnitude);
    }

    state->lastKind = KindInt32;
    state->cursor = p;
    if (!negative && magnitude >= kUInt64FromMagnitude) return Slots::makeUInt64(state, magnitude);
    if (magnitude < kInt64FromMagnitude) {
        const int32_t small = static_cast<int32_t>(magnitude);
        return Slots::makeInt32(state, negative ? -small : small);
    }
    // Negating in unsigned arithmetic keeps 2^63 as -2^63.
    const uint64_t bits = negative ? 0 - magnitude : magnitude;
    return Slots::makeInt64(state, static_cast<int64_t>(bits));
}

}  // namespace reader
}  // namespace quarl
