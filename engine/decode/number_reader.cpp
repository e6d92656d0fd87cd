// Reads one JSON number: integers in 64-bit arithmetic to one of three
// makers, doubles by a quick scaled sum or, on request, by strtod.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "engine/decode/parser_state.h"

namespace quarl {

namespace {

const char kTooBig[] = "Value is too big!";
const char kTooSmall[] = "Value is too small";
const char kRangeError[] = "Range error when decoding numeric as double";

// Largest integer part with a plus sign, and largest magnitude with a minus.
constexpr uint64_t kMaxPositiveMagnitude = UINT64_MAX;
constexpr uint64_t kMaxNegativeMagnitude = uint64_t{1} << 63;
// Magnitudes from here on go to makeInt64, and positive ones from the next
// bound on to makeUInt64.
constexpr uint64_t kInt64FromMagnitude = uint64_t{1} << 31;
constexpr uint64_t kUInt64FromMagnitude = uint64_t{1} << 63;

// Integer digits below both limits whatever they are: 10^18 - 1 < 2^63.
constexpr int kUncheckedDigits = 18;

// Fraction digits the quick path keeps; later ones are cut off.
constexpr int kMaxFractionDigits = 15;
// Past these exponents 10^e overflows and 10^-e is subnormal, with too few
// digits left to scale by; such powers are applied in two steps, the first
// by 10^±kSplitPower. 10^308 itself is a normal double and goes in one.
constexpr double kLargestPlainExponent = 308.0;
constexpr double kLargestPlainNegativeExponent = 307.0;
constexpr double kSplitPower = 300.0;
// Entry k is the literal 1e-k, the double nearest 10^-k.
constexpr double kFractionScales[kMaxFractionDigits + 1] = {
    1e0, 1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
    1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
};

inline bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool isExponentMark(char c) { return (c | 0x20) == 'e'; }

// The cursor has not moved, so errorAt is the byte before the number.
[[gnu::cold, gnu::noinline]] DecodedValue failNumber(ParserState *state, const char *message) {
    setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

// `p` stands on the '.' or exponent mark after the integer digits.
DecodedValue readFastDouble(ParserState *state, const char *p, bool negative, uint64_t magnitude) {
    // The kept digits are gathered as an integer: below 10^15, it and every
    // step of the decimal sum fraction * 10 + digit are exact in a double,
    // so converting it at the end gives that sum to the bit.
    uint64_t fraction = 0;
    int kept = 0;
    if (*p == '.') {
        for (++p; kept < kMaxFractionDigits && isDigit(*p); ++p, ++kept) {
            fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
        }
        while (isDigit(*p)) ++p;  // cut off, not rounded
    }
    double value = static_cast<double>(fraction) * kFractionScales[kept] + static_cast<double>(magnitude);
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
    return state->hooks->makeDouble(state->userData, value);
}

}  // namespace

DecodedValue readNumber(ParserState *state) {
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
        if (state->hooks->preciseDoubles) return readNumberPrecise(state);
        return readFastDouble(state, p, negative, magnitude);
    }

    state->lastKind = KindInt32;
    state->cursor = p;
    DecoderHooks *hooks = state->hooks;
    if (!negative && magnitude >= kUInt64FromMagnitude) return hooks->makeUInt64(state->userData, magnitude);
    if (magnitude < kInt64FromMagnitude) {
        const int32_t small = static_cast<int32_t>(magnitude);
        return hooks->makeInt32(state->userData, negative ? -small : small);
    }
    // Negating in unsigned arithmetic keeps 2^63 as -2^63.
    const uint64_t bits = negative ? 0 - magnitude : magnitude;
    return hooks->makeInt64(state->userData, static_cast<int64_t>(bits));
}

DecodedValue readNumberPrecise(ParserState *state) {
    char *stop = nullptr;
    errno = 0;
    const double value = std::strtod(state->cursor, &stop);
    // glibc also reports ERANGE for a subnormal result, which is still the
    // correctly rounded double: only an overflow, or an underflow all the way
    // to zero, is out of range.
    if (errno == ERANGE && (value == 0.0 || std::isinf(value))) return failNumber(state, kRangeError);
    // strtod decides how far the token reaches; if it converts nothing the
    // cursor stays put and the caller judges that byte.
    state->lastKind = KindDouble;
    state->cursor = stop;
    return state->hooks->makeDouble(state->userData, value);
}

}  // namespace quarl
