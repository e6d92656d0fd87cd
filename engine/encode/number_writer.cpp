// Number formatting: integers exactly, doubles in fixed point with a bounded
// number of fraction digits or in the shortest form that reads back the
// same. Digits go straight into the output area, two at a time, at widths
// counted beforehand.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/attributes.h"
#include "engine/block_scan.h"
#include "engine/encode/shortest_digits.h"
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
// The fraction digits the module asks for unless told otherwise.
constexpr int32_t kCommonFractionDigits = 10;
// Exponent form: one digit, the point and this many more, as printf's
// "%.15e" in the C locale writes them.
constexpr int kExponentFormDigits = 15;

// The shortest form is laid out as repr() lays it out: fixed point from
// 10^-4 up to below 10^16, exponent form beyond. Both ends are doubles (the
// first the one nearest to 10^-4), so a double's side of each is the side
// of its text.
constexpr double kShortestFixedFrom = 1e-4;
constexpr double kShortestFixedBelow = 1e16;

constexpr const char *kInfMessage = "Invalid Inf value when encoding double";
constexpr const char *kNanMessage = "Invalid Nan value when encoding double";

// "00" to "99": two digits per lookup, made at compile time.
struct DigitPairs {
    char pair[100][2];
};

constexpr DigitPairs makeDigitPairs() {
    DigitPairs table{};
    for (int value = 0; value < 100; ++value) {
        table.pair[value][0] = static_cast<char>('0' + value / 10);
        table.pair[value][1] = static_cast<char>('0' + value % 10);
    }
    return table;
}

constexpr DigitPairs kDigitPairs = makeDigitPairs();

// 10^0 .. 10^19, every power of ten that fits in 64 bits.
constexpr uint64_t makePowerOfTen(int exponent) {
    uint64_t power = 1;
    for (int i = 0; i < exponent; ++i) power *= 10;
    return power;
}

constexpr uint64_t kIntegerPowersOfTen[20] = {
    makePowerOfTen(0),  makePowerOfTen(1),  makePowerOfTen(2),  makePowerOfTen(3),  makePowerOfTen(4),
    makePowerOfTen(5),  makePowerOfTen(6),  makePowerOfTen(7),  makePowerOfTen(8),  makePowerOfTen(9),
    makePowerOfTen(10), makePowerOfTen(11), makePowerOfTen(12), makePowerOfTen(13), makePowerOfTen(14),
    makePowerOfTen(15), makePowerOfTen(16), makePowerOfTen(17), makePowerOfTen(18), makePowerOfTen(19),
};

// Decimal digits of a number (1 for zero): the bit length gives the count
// within one (1233/4096 is just above log10 2), a power of ten settles it.
inline int digitCount(uint64_t number) {
    const int bits = 64 - __builtin_clzll(number | 1);
    const int estimate = (bits * 1233) >> 12;
    return estimate + (number >= kIntegerPowersOfTen[estimate]) + (number == 0);
}

constexpr uint32_t kTenThousand = 10000;
constexpr uint32_t kHundredMillion = 100000000;

// Exactly `count` digits of the number, leading zeros included, at out.
// 32-bit steps while the number fits.
inline void writeDigitsOfWidth(char *out, uint64_t number, int count) {
    char *at = out + count;
    while (number > UINT32_MAX && count >= 2) {
        at -= 2;
        std::memcpy(at, kDigitPairs.pair[number % 100], 2);
        number /= 100;
        count -= 2;
    }
    uint32_t small = static_cast<uint32_t>(number);
    while (count >= 2) {
        at -= 2;
        std::memcpy(at, kDigitPairs.pair[small % 100], 2);
        small /= 100;
        count -= 2;
    }
    if (count) *--at = static_cast<char>('0' + small % 10);
}

// Digits go out in whole words, the first digit the lowest byte (the byte
// order engine/block_scan.h settles).
using scan::storeWord;

constexpr uint64_t kZeroDigits = 0x3030303030303030ull;  // "00000000"
constexpr uint64_t kSixZeroDigits = 0x0000303030303030ull;  // "000000" and two bytes free

inline uint64_t pairBits(uint32_t number) { return scan::loadWord<uint16_t>(kDigitPairs.pair[number]); }

// Eight digits of a number below 10^8, leading zeros included, as the bytes
// of a word in memory order. Kept in a register: digits stored piecewise and
// read back whole would stall the load.
inline uint64_t eightDigitWord(uint32_t number) {
    const uint32_t high = number / kTenThousand;
    const uint32_t low = number % kTenThousand;
    return pairBits(high / 100) | pairBits(high % 100) << 16 | pairBits(low / 100) << 32 | pairBits(low % 100) << 48;
}

// Index of the last byte of the word that is not the digit 0; the word has
// one.
inline int lastNonzeroDigit(uint64_t word) {
    return (63 - __builtin_clzll(word ^ kZeroDigits)) >> 3;
}

// n / 10^(2i) for n below 10^10 (so below 2^34) as (n / 2^(2i)) times
// a factor and shifted: n / 2^(2i) is below 2^(34-2i), and each factor,
// 2^shift / 5^(2i) rounded up, is small enough for a 64-bit product and a
// multiplication by a 32-bit constant, yet exact for every such n (checked
// for all of them). The plain divisions by constants would take the high
// word of a 128-bit product.
struct TenDigitQuotient {
    int preShift;
    uint64_t factor;
    int shift;
};

constexpr TenDigitQuotient kByHundred = {2, 1374389535, 35};          // 2^35 / 25
constexpr TenDigitQuotient kByTenThousand = {4, 1759218605, 40};      // 2^40 / 625
constexpr TenDigitQuotient kByMillion = {6, 1125899907, 44};          // 2^44 / 15625
constexpr TenDigitQuotient kByHundredMillion = {8, 1441151881, 49};   // 2^49 / 390625

inline uint64_t quotientOfTenDigits(uint64_t number, TenDigitQuotient by) {
    return ((number >> by.preShift) * by.factor) >> by.shift;
}

// The scaled fraction's `digits` digits (1 to 15), leading zeros included,
// without its trailing zeros (it is nonzero, so a digit stays). Up to 16
// bytes go out; the value reserve covers them. Inlined where it is called,
// so that a constant count folds into it.
[[gnu::always_inline]] inline char *writeFraction(char *out, uint64_t fraction, int32_t digits) {
    if (digits <= 8) {
        const uint64_t word = eightDigitWord(static_cast<uint32_t>(fraction));
        // The digits are the word's last `digits` bytes.
        storeWord(out, word >> (8 * (8 - digits)));
        return out + (lastNonzeroDigit(word) + 1 - (8 - digits));
    }
    uint64_t high;
    uint64_t low;
    if (digits <= 10) {
        // The default: the high word is one pair, and each pair of the low
        // word comes from its own quotient of the fraction, so that the five
        // run side by side instead of one after another.
        const uint64_t hundreds = quotientOfTenDigits(fraction, kByHundred);
        const uint64_t tenThousands = quotientOfTenDigits(fraction, kByTenThousand);
        const uint64_t millions = quotientOfTenDigits(fraction, kByMillion);
        const uint64_t hundredMillions = quotientOfTenDigits(fraction, kByHundredMillion);
        high = kSixZeroDigits | pairBits(static_cast<uint32_t>(hundredMillions)) << 48;
        low = pairBits(static_cast<uint32_t>(millions - hundredMillions * 100)) |
              pairBits(static_cast<uint32_t>(tenThousands - millions * 100)) << 16 |
              pairBits(static_cast<uint32_t>(hundreds - tenThousands * 100)) << 32 |
              pairBits(static_cast<uint32_t>(fraction - hundreds * 100)) << 48;
    } else {
        high = eightDigitWord(static_cast<uint32_t>(fraction / kHundredMillion));
        low = eightDigitWord(static_cast<uint32_t>(fraction % kHundredMillion));
    }
    // Sixteen digits, of which the last `digits` are wanted.
    const int first = 16 - digits;
    const int last = (low ^ kZeroDigits) != 0 ? 8 + lastNonzeroDigit(low) : lastNonzeroDigit(high);
    storeWord(out, high >> (8 * first));
    storeWord(out + (8 - first), low);
    return out + (last + 1 - first);
}

// The digits of a number. Below 10^8 but past one digit they go out as one
// word with no branch on how many there are (lengths of real data come in
// any order): up to 8 bytes go out.
inline char *writeDigits(char *out, uint64_t number) {
    if (number < 10) {
        *out = static_cast<char>('0' + number);
        return out + 1;
    }
    if (number < 100) {
        std::memcpy(out, kDigitPairs.pair[number], 2);
        return out + 2;
    }
    if (number < kTenThousand) {
        const uint32_t small = static_cast<uint32_t>(number);
        const int count = 2 + (small >= 100) + (small >= 1000);
        const uint32_t word = static_cast<uint32_t>(pairBits(small / 100) | pairBits(small % 100) << 16);
        storeWord(out, static_cast<uint32_t>(word >> (8 * (4 - count))));
        return out + count;
    }
    const int count = digitCount(number);
    if (number < kHundredMillion) {
        storeWord(out, eightDigitWord(static_cast<uint32_t>(number)) >> (8 * (8 - count)));
    } else {
        writeDigitsOfWidth(out, number, count);
    }
    return out + count;
}

// 2^52: doubles from here to 2^53 are the integers, so adding it to a
// number in [0, 2^52) rounds that number to an integer, half to even, and
// leaves the integer in the low bits of the sum.
constexpr double kIntegerRounder = 4503599627370496.0;

// A scaled fraction (0 to below 10^15) rounded half to even, but 0.5 up:
// the one tie the even rule would round to zero. The tie takes a branch:
// data meet it seldom, or (a column of 0.05) every time, and either way
// the branch is guessed right.
inline uint64_t roundedScaledFraction(double scaled) {
    if (scaled == kHalf) [[unlikely]] return 1;
    const double sum = scaled + kIntegerRounder;
    uint64_t sumBits;
    uint64_t rounderBits;
    std::memcpy(&sumBits, &sum, sizeof sumBits);
    std::memcpy(&rounderBits, &kIntegerRounder, sizeof rounderBits);
    return sumBits - rounderBits;
}

// The message and the value; nothing is written, the cursor stays.
QUARL_COLD char *refuseDouble(EncodedValue value, EncoderHooks *hooks, char *out, double number) {
    hooks->errorText = std::isinf(number) ? kInfMessage : kNanMessage;
    hooks->errorObject = value;
    return out;
}

// Non-finite values are refused; the others, of magnitude above 10^16, go
// out in exponent form. std::to_chars is correctly rounded and, unlike
// snprintf, never looks at the locale's decimal point.
QUARL_COLD char *writeBeyondFixedPoint(EncodedValue value, EncoderHooks *hooks, char *out, double number) {
    if (!std::isfinite(number)) return refuseDouble(value, hooks, out, number);
    const std::to_chars_result written =
        std::to_chars(out, hooks->outEnd, number, std::chars_format::scientific, kExponentFormDigits);
    // The caller's reserve covers the 23 bytes this can be; a short room
    // writes nothing rather than past the area.
    return written.ec == std::errc() ? written.ptr : out;
}

// The digits' trailing zeros moved into the exponent. Most digit strings
// of real data have none, which one test tells.
inline ShortestDecimal withoutTrailingZeros(ShortestDecimal decimal) {
    if (decimal.digits % 10 != 0) [[likely]] return decimal;
    // At most 17 zeros: 16, 8, 4, 2 and 1 at a time.
    for (int i = 4; i >= 0; --i) {
        const uint64_t power = kIntegerPowersOfTen[1 << i];
        if (decimal.digits % power == 0) {
            decimal.digits /= power;
            decimal.exponent += 1 << i;
        }
    }
    return decimal;
}

constexpr uint64_t kTenToTheSixteen = kIntegerPowersOfTen[16];

// Exactly `count` (1 to 18) digits of the number, in whole words: up to 18
// bytes go out, those past the digits being scratch the caller overwrites
// or leaves past outPos.
inline void writeDigitRun(char *out, uint64_t number, int count) {
    if (count > 16) {
        const uint32_t top = static_cast<uint32_t>(number / kTenToTheSixteen);  // 1 or 2 digits
        number -= top * kTenToTheSixteen;
        if (count == 18) {
            std::memcpy(out, kDigitPairs.pair[top], 2);
        } else {
            *out = static_cast<char>('0' + top);
        }
        out += count - 16;
        count = 16;
    }
    if (count > 8) {
        // The last count - 8 digits of the high word, then the low word.
        storeWord(out, eightDigitWord(static_cast<uint32_t>(number / kHundredMillion)) >> (8 * (16 - count)));
        storeWord(out + (count - 8), eightDigitWord(static_cast<uint32_t>(number % kHundredMillion)));
    } else {
        storeWord(out, eightDigitWord(static_cast<uint32_t>(number)) >> (8 * (8 - count)));
    }
}

// Two digits of an exponent at least, as repr() writes it: e-05, e+16, e+308.
inline char *writeExponent(char *out, int exponent) {
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const uint32_t magnitude = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) {
        *out++ = static_cast<char>('0' + magnitude / 100);
        std::memcpy(out, kDigitPairs.pair[magnitude % 100], 2);
    } else {
        std::memcpy(out, kDigitPairs.pair[magnitude], 2);
    }
    return out + 2;
}

constexpr char kZeroText[] = "0.0";
constexpr char kLeadingZeros[] = "0.000";  // 0. and the most zeros before the digits

// repr()'s text for a finite double: its shortest digits, negative zero with
// its sign.
// Out of line, so that the fixed-point path, the default, keeps few
// registers to save.
[[gnu::noinline]] char *writeShortestDouble(EncodedValue value, EncoderHooks *hooks, char *out, double number) {
    if (!std::isfinite(number)) [[unlikely]] return refuseDouble(value, hooks, out, number);
    if (std::signbit(number)) *out++ = '-';
    const double magnitude = std::fabs(number);
    if (magnitude < kShortestFixedBelow && magnitude >= kShortestFixedFrom) {
        // Below 10^16 a whole number is its own shortest text: its
        // neighbours are at most 2 away, so every other text that reads
        // back as it is odd or has a fraction, and none is shorter. Any
        // other double has the whole part of its text: a whole number
        // between the two would be a double inside this double's rounding
        // interval, which holds no other.
        const uint64_t whole = static_cast<uint64_t>(static_cast<int64_t>(magnitude));
        if (static_cast<double>(static_cast<int64_t>(whole)) == magnitude) {
            out = writeDigits(out, whole);
            std::memcpy(out, kZeroText + 1, 2);
            return out + 2;
        }
        const ShortestDecimal decimal = withoutTrailingZeros(shortestDecimal(magnitude));
        const int fractionDigits = -decimal.exponent;  // 1 to 20, as the text is not whole
        if (whole != 0) {
            // At most 17 digits, one of them or more whole: 16 or fewer after
            // the point.
            const uint64_t fraction = decimal.digits - whole * kIntegerPowersOfTen[fractionDigits];
            out = writeDigits(out, whole);
            *out++ = '.';
            // The digits end in no zero: the fraction is all of them.
            writeDigitRun(out, fraction, fractionDigits);
            return out + fractionDigits;
        } else {
            // 0., up to three zeros, the digits.
            const int count = digitCount(decimal.digits);
            std::memcpy(out, kLeadingZeros, sizeof kLeadingZeros - 1);
            out += 2 + (fractionDigits - count);
            writeDigitRun(out, decimal.digits, count);
            return out + count;
        }
    }
    if (magnitude == 0) {
        std::memcpy(out, kZeroText, 3);
        return out + 3;
    }
    // d.ddde+XX: the digits one place on, the first moved in front of the
    // point; a single digit has no point.
    const ShortestDecimal decimal = withoutTrailingZeros(shortestDecimal(magnitude));
    const int count = digitCount(decimal.digits);
    writeDigitRun(out + 1, decimal.digits, count);
    out[0] = out[1];
    out[1] = '.';
    out += count > 1 ? count + 1 : 1;
    return writeExponent(out, count + decimal.exponent - 1);
}

// The digits of an integer. From 10^8 on the number is cut into a head and
// whole eight-digit words, so that the nine- and ten-digit numbers common in
// real data (ids, timestamps) cost one split more than a short one rather
// than a loop over digit pairs. Up to 8 bytes past the digits may be written.
inline char *writeIntegerDigits(char *out, uint64_t number) {
    if (number < kHundredMillion) [[likely]] return writeDigits(out, number);
    if (number < kTenToTheSixteen) {
        out = writeDigits(out, number / kHundredMillion);
        storeWord(out, eightDigitWord(static_cast<uint32_t>(number % kHundredMillion)));
        return out + 8;
    }
    const uint64_t below = number % kTenToTheSixteen;
    out = writeDigits(out, number / kTenToTheSixteen);
    storeWord(out, eightDigitWord(static_cast<uint32_t>(below / kHundredMillion)));
    storeWord(out + 8, eightDigitWord(static_cast<uint32_t>(below % kHundredMillion)));
    return out + 16;
}

template <typename Signed, typename Unsigned>
inline char *writeSignedAt(char *out, Signed number) {
    // Negating as unsigned keeps the most negative value exact.
    Unsigned magnitude = static_cast<Unsigned>(number);
    if (number < 0) {
        *out++ = '-';
        magnitude = Unsigned(0) - magnitude;
    }
    return writeIntegerDigits(out, magnitude);
}

}  // namespace

char *writeInt32Text(char *out, int32_t number) {
    return writeSignedAt<int32_t, uint32_t>(out, number);
}

char *writeInt64Text(char *out, int64_t number) {
    return writeSignedAt<int64_t, uint64_t>(out, number);
}

char *writeUInt64Text(char *out, uint64_t number) {
    return writeIntegerDigits(out, number);
}

void writeInt32(EncoderHooks *hooks, int32_t number) {
    hooks->outPos = writeInt32Text(hooks->outPos, number);
}

void writeInt64(EncoderHooks *hooks, int64_t number) {
    hooks->outPos = writeInt64Text(hooks->outPos, number);
}

void writeUInt64(EncoderHooks *hooks, uint64_t number) {
    hooks->outPos = writeUInt64Text(hooks->outPos, number);
}

char *writeDoubleText(EncodedValue value, EncoderHooks *hooks, char *out, double number) {
    if (hooks->shortestDoubles) return writeShortestDouble(value, hooks, out, number);

    // One test sends infinities, NaN (for which no comparison holds) and
    // magnitudes beyond fixed point away.
    const double magnitude = std::fabs(number);
    if (!(magnitude <= kLargestFixedPoint)) [[unlikely]] return writeBeyondFixedPoint(value, hooks, out, number);

    // Every integer here is below 2^63, so the signed conversions, which
    // are single instructions, give what the unsigned ones would.
    const int32_t digits = hooks->fractionDigits;
    uint64_t whole = static_cast<uint64_t>(static_cast<int64_t>(magnitude));
    const double fraction = magnitude - static_cast<double>(static_cast<int64_t>(whole));  // exact below 2^53

    // The sign goes out whatever it is and stays only when it is one: signs
    // of real data come in any order, which a branch would have to guess.
    // Negative zero compares equal to zero, so it is written without one.
    *out = '-';
    out += number < 0;
    if (digits == 0) {
        // Half to even on the whole part.
        if (fraction > kHalf || (fraction == kHalf && (whole & 1))) ++whole;
        return writeDigits(out, whole);
    }
    // Half to even on the fraction, except that a zero fraction rounds up.
    uint64_t scaledFraction = roundedScaledFraction(fraction * kPowersOfTen[digits]);
    // A branch, not a select: it is rarely taken, and the whole part's
    // digits need not wait for the fraction's rounding.
    if (scaledFraction == kIntegerPowersOfTen[digits]) [[unlikely]] {
        ++whole;
        scaledFraction = 0;
    }
    out = writeDigits(out, whole);
    *out++ = '.';
    if (scaledFraction == 0) {
        *out++ = '0';
    } else {
        // All `digits` digits, leading zeros included, then the trailing
        // zeros dropped; a nonzero digit stays.
        // The module's default count has a copy of its own, in which the
        // shifts by the count are constants.
        out = digits == kCommonFractionDigits ? writeFraction(out, scaledFraction, kCommonFractionDigits)
                                              : writeFraction(out, scaledFraction, digits);
    }
    return out;
}

int32_t writeDouble(EncodedValue value, EncoderHooks *hooks, double number) {
    hooks->outPos = writeDoubleText(value, hooks, hooks->outPos, number);
    return std::isfinite(number);
}

}  // namespace quarl
