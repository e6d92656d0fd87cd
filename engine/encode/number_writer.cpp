// Number formatting: integers exactly, doubles in fixed point with a bounded
// number of fraction digits. Digits go straight into the output area,
// least significant first, and the run is reversed in place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/encode/writers.h"

namespace quarl {
namespace {

// 10^0 .. 10^15, each exactly representable; indexed by fractionDigits.
constexpr double kPowersOfTen[16] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
};

// Magnitudes above this go to the exponent form: fixed point would need more
// whole digits than a double holds.
constexpr double kLargestFixedPoint = 1e16;
constexpr double kHalf = 0.5;
constexpr const char *kExponentFormat = "%.15e";

constexpr const char *kInfMessage = "Invalid Inf value when encoding double";
constexpr const char *kNanMessage = "Invalid Nan value when encoding double";

template <typename Unsigned>
inline char *writeDigitsBackwards(char *out, Unsigned magnitude) {
    *out++ = static_cast<char>('0' + magnitude % 10);
    while (magnitude > 9) {
        magnitude /= 10;
        *out++ = static_cast<char>('0' + magnitude % 10);
    }
    return out;
}

inline void finishBackwards(EncoderHooks *hooks, char *end) {
    std::reverse(hooks->outPos, end);
    hooks->outPos = end;
}

template <typename Signed, typename Unsigned>
inline void writeSigned(EncoderHooks *hooks, Signed number) {
    // Negating as unsigned keeps the most negative value exact.
    const bool negative = number < 0;
    Unsigned magnitude = static_cast<Unsigned>(number);
    if (negative) magnitude = Unsigned(0) - magnitude;
    char *end = writeDigitsBackwards(hooks->outPos, magnitude);
    if (negative) *end++ = '-';
    finishBackwards(hooks, end);
}

[[gnu::cold, gnu::noinline]] int32_t refuseDouble(EncodedValue value, EncoderHooks *hooks, const char *message) {
    hooks->errorText = message;
    hooks->errorObject = value;
    return 0;
}

[[gnu::cold, gnu::noinline]] int32_t writeExponentForm(EncoderHooks *hooks, double number) {
    const size_t room = static_cast<size_t>(hooks->outEnd - hooks->outPos);
    const int count = std::snprintf(hooks->outPos, room, kExponentFormat, number);
    // The caller's reserve covers the 23 bytes this can be; clamp anyway so a
    // short room can never move outPos past the area.
    if (count > 0) hooks->outPos += std::min(static_cast<size_t>(count), room ? room - 1 : 0);
    return 1;
}

}  // namespace

void writeInt32(EncoderHooks *hooks, int32_t number) {
    writeSigned<int32_t, uint32_t>(hooks, number);
}

void writeInt64(EncoderHooks *hooks, int64_t number) {
    writeSigned<int64_t, uint64_t>(hooks, number);
}

void writeUInt64(EncoderHooks *hooks, uint64_t number) {
    finishBackwards(hooks, writeDigitsBackwards(hooks->outPos, number));
}

int32_t writeDouble(EncodedValue value, EncoderHooks *hooks, double number) {
    if (std::isinf(number)) return refuseDouble(value, hooks, kInfMessage);
    if (std::isnan(number)) return refuseDouble(value, hooks, kNanMessage);

    // Negative zero compares equal to zero, so it is written without a sign.
    const bool negative = number < 0;
    const double magnitude = std::fabs(number);
    if (magnitude > kLargestFixedPoint) return writeExponentForm(hooks, number);

    const int32_t digits = hooks->fractionDigits;
    const double scale = kPowersOfTen[digits];
    uint64_t whole = static_cast<uint64_t>(magnitude);
    const double fraction = magnitude - static_cast<double>(whole);  // exact below 2^53
    const double scaled = fraction * scale;
    uint64_t scaledFraction = static_cast<uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(scaledFraction);

    char *out = hooks->outPos;
    if (digits == 0) {
        // Half to even on the whole part.
        if (fraction > kHalf || (fraction == kHalf && (whole & 1))) ++whole;
    } else {
        // Half to even on the fraction, except that a zero fraction rounds up.
        if (rest > kHalf || (rest == kHalf && ((scaledFraction & 1) || scaledFraction == 0))) ++scaledFraction;
        if (static_cast<double>(scaledFraction) == scale) {
            ++whole;
            scaledFraction = 0;
        }
        if (scaledFraction == 0) {
            *out++ = '0';
            *out++ = '.';
        } else {
            int32_t kept = digits;
            while (scaledFraction % 10 == 0) {
                scaledFraction /= 10;
                --kept;
            }
            // Exactly `kept` digits, the leading zeros included.
            for (int32_t i = 0; i < kept; ++i) {
                *out++ = static_cast<char>('0' + scaledFraction % 10);
                scaledFraction /= 10;
            }
            *out++ = '.';
        }
    }
    out = writeDigitsBackwards(out, whole);
    if (negative) *out++ = '-';
    finishBackwards(hooks, out);
    return 1;
}

}  // namespace quarl
