// The precise number path against the C library's strtod (correctly
// rounded; the tests run in the C locale) over generated tokens: random
// doubles at every precision, exact halfway points between neighbouring
// doubles and their near neighbours, long mantissas, subnormals, exponents
// near both ends of the range and the lenient forms. Each must give the
// same bits, stop at the same byte and fail with the range error exactly
// where strtod reports ERANGE with a zero or infinite result.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/decode/decimal_to_double.h"
#include "engine/decode/parser_state.h"
#include "engine/power_table.h"

namespace quarl_test {
namespace {

using namespace quarl;

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double fromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A bare record: the one double made is kept, nothing is allocated.
struct DoubleSink {
    DecoderHooks hooks{};
    std::unique_ptr<ParserState> state{new ParserState};
    double made = 0;
    int calls = 0;

    static DecodedValue makeDouble(void *userData, double value) {
        DoubleSink *sink = static_cast<DoubleSink *>(userData);
        sink->made = value;
        ++sink->calls;
        return sink;
    }

    DoubleSink() {
        hooks.makeDouble = makeDouble;
        hooks.preciseDoubles = 1;
        hooks.userData = this;
    }
};

// Whether the integer part passes the integer limits, which apply on the
// precise path as well.
bool integerPartFits(const std::string &token) {
    const bool negative = token[0] == '-';
    const unsigned __int128 limit = negative ? static_cast<unsigned __int128>(1) << 63 : UINT64_MAX;
    unsigned __int128 magnitude = 0;
    for (size_t i = negative; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(token[i] - '0');
        if (magnitude > limit) return false;
    }
    return true;
}

// Reads the token (followed by a comma) by the precise path and by strtod;
// returns false after the first disagreement, which it reports.
bool agrees(DoubleSink &sink, const std::string &token) {
    // Alternately at the end of the text and with room after it, where the
    // digits are read eight at a time.
    static unsigned calls = 0;
    const std::string text = token + (++calls % 2 ? "," : ",                ");
    sink.hooks.errorText = nullptr;
    sink.calls = 0;
    // Numbers take no scratch.
    initParserState(sink.state.get(), &sink.hooks, text.c_str(), text.size(), nullptr, 0);
    const DecodedValue made = readNumber(sink.state.get());
    const long stop = sink.state->cursor - text.c_str();
    if (!integerPartFits(token)) {
        EXPECT_EQ(made, nullptr) << token;
        return made == nullptr && sink.hooks.errorText != nullptr;
    }

    char *end = nullptr;
    errno = 0;
    const double expected = std::strtod(text.c_str(), &end);
    const bool rangeError = errno == ERANGE && (expected == 0.0 || std::isinf(expected));
    if (rangeError) {
        EXPECT_EQ(made, nullptr) << token;
        EXPECT_NE(sink.hooks.errorText, nullptr) << token;
        return made == nullptr && sink.hooks.errorText != nullptr;
    }
    const bool same = made != nullptr && sink.calls == 1 && bitsOf(sink.made) == bitsOf(expected) &&
                      stop == end - text.c_str();
    EXPECT_TRUE(same) << token << ": made " << (made ? "" : "nothing ") << sink.made << " stop " << stop
                      << ", strtod " << expected << " stop " << end - text.c_str();
    return same;
}

std::string randomDigits(std::mt19937_64 &random, int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
    return digits;
}

double randomFinite(std::mt19937_64 &random) {
    for (;;) {
        const double value = fromBits(random() & ~(uint64_t{1} << 63));
        if (std::isfinite(value)) return value;
    }
}

// The exact decimal of the point halfway between value and the next double
// up (an 80-bit long double holds it exactly), with its exponent.
std::string halfwayAbove(double value) {
    const long double next = std::nextafter(value, INFINITY);
    const long double middle = value + (next - value) / 2;
    char buffer[900];
    std::snprintf(buffer, sizeof buffer, "%.780Le", middle);
    std::string text = buffer;
    const size_t mark = text.find('e');
    std::string mantissa = text.substr(0, mark);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    return mantissa + text.substr(mark);
}

// The token with its mantissa cut to `keep` significant digits, and the
// last kept digit raised by one when `up` (a digit 9 is left as it is).
std::string cutMantissa(const std::string &token, size_t keep, bool up) {
    const size_t mark = token.find('e');
    std::string mantissa = token.substr(0, mark);
    const size_t length = keep + (mantissa.size() > 1 ? 1 : 0);  // the '.'
    if (mantissa.size() > length) mantissa.resize(length);
    if (up && mantissa.back() != '9' && mantissa.back() != '.') ++mantissa.back();
    return mantissa + token.substr(mark);
}

TEST(PreciseNumbers, AgreeWithStrtodToTheBit) {
    DoubleSink sink;
    std::mt19937_64 random(20261221);
    char buffer[64];
    int failures = 0;
    auto check = [&](const std::string &token) {
        if (!agrees(sink, token)) ++failures;
        return failures < 20;
    };

    // Random doubles, and random subnormals, at every precision.
    for (int n = 0; n < 600000 && failures < 20; ++n) {
        double value = randomFinite(random);
        if (n % 8 == 0) value = fromBits(random() & ((uint64_t{1} << 52) - 1));
        std::snprintf(buffer, sizeof buffer, "%s%.*e", n % 2 ? "-" : "", static_cast<int>(n % 20), value);
        check(buffer);
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        if (std::strpbrk(buffer, ".e")) check(buffer);
    }
    // Halfway points (ties to even), and the decimals just below and above
    // them at 16 to 40 digits, over normal and subnormal doubles.
    for (int n = 0; n < 60000 && failures < 20; ++n) {
        double value = randomFinite(random);
        if (n % 4 == 0) value = fromBits(random() & ((uint64_t{1} << 52) - 1));
        if (n % 16 == 1) value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 40) - 20);
        if (!std::isfinite(std::nextafter(value, INFINITY))) continue;
        const std::string middle = halfwayAbove(value);
        check(middle);
        const size_t keep = 16 + random() % 25;
        check(cutMantissa(middle, keep, false));
        check(cutMantissa(middle, keep, true));
    }
    // Long mantissas, near-ends exponents and the lenient forms.
    for (int n = 0; n < 600000 && failures < 20; ++n) {
        std::string token = random() % 2 ? "-" : "";
        const int integerDigits = static_cast<int>(random() % (n % 10 == 0 ? 120 : 24));
        if (random() % 8 == 0) token += std::string(random() % 30, '0');
        token += randomDigits(random, integerDigits);
        const int shape = static_cast<int>(random() % 10);
        if (shape != 0) {
            token += '.';
            if (random() % 4 == 0) token += std::string(random() % 40, '0');
            token += randomDigits(random, static_cast<int>(random() % (n % 10 == 1 ? 300 : 22)));
        }
        if (shape < 5) {
            token += random() % 2 ? 'e' : 'E';
            const int sign = static_cast<int>(random() % 3);
            if (sign) token += sign == 1 ? '-' : '+';
            int exponent = static_cast<int>(random() % 30);
            if (random() % 3 == 0) exponent = 280 + static_cast<int>(random() % 70);
            if (random() % 40 != 0) token += std::to_string(exponent);
        }
        if (std::strpbrk(token.c_str(), ".eE") == nullptr) continue;  // an integer: not this path
        check(token);
    }
    // The ends of the range.
    for (const char *token : {"1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
                              "1.797693134862315807937289714053e308", "1.797693134862315807937289714052e308",
                              "2.4703282292062327e-324", "2.4703282292062328e-324", "2e-324", "3e-324",
                              "4.9406564584124654e-324", "2.2250738585072011e-308", "2.2250738585072012e-308",
                              "2.2250738585072014e-308", "1e-400", "-1e-400", "1e400", "0e400", "0.0e-99999999999",
                              "1e-99999999999999999999", "1e99999999999999999999", "9007199254740993.0",
                              "9007199254740993.00000000000000000000000001", "4503599627370496.5",
                              "4503599627370497.5", "0.60463e308",
                              // Integer parts of 20 digits, which gather no digit more.
                              "18446744073709551615.5", "18446744073709551615.49999999999999",
                              "18446744073709551609.5", "18446744073709551610.5e-5", "-9223372036854775808.75",
                              "1844674407370955161.5999", "12345678901234567890.123456789e-10"}) {
        check(token);
    }
    EXPECT_EQ(failures, 0);
}

// The product path alone, where it settles a value, against strtod of
// digits * 10^q: every length of digits and every power of the table.
TEST(PreciseNumbers, ProductRoundsLikeStrtod) {
    std::mt19937_64 random(7);
    char text[64];
    int settled = 0;
    for (int n = 0; n < 400000; ++n) {
        const uint64_t digits = (random() >> (random() % 64)) | 1;
        const int64_t q =
            kPowerTableLowest + static_cast<int64_t>(random() % (kPowerTableHighest - kPowerTableLowest + 1));
        const RoundedDecimal rounded = roundDecimal(digits, q);
        if (rounded.outcome == NotSettled) continue;
        std::snprintf(text, sizeof text, "%llue%lld", static_cast<unsigned long long>(digits), static_cast<long long>(q));
        errno = 0;
        const double expected = std::strtod(text, nullptr);
        if (rounded.outcome == RoundedToDouble) {
            ASSERT_EQ(rounded.bits, bitsOf(expected)) << text;
        } else {
            ASSERT_EQ(errno, ERANGE) << text;
            ASSERT_EQ(expected, rounded.outcome == RoundedToZero ? 0.0 : INFINITY) << text;
        }
        ++settled;
    }
    // All but a few (subnormals chiefly) are settled without the text.
    EXPECT_GT(settled, 360000);
}

}  // namespace
}  // namespace quarl_test
