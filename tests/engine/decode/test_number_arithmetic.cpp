// The fast number path against the arithmetic it is defined by, step by
// step in doubles, for many generated tokens: the same maker, the same bits
// and the same stop.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "counting_builder.h"

namespace quarl_test {
namespace {

struct Expected {
    std::string made;  // as CountingBuilder::describe writes it, or the message
    uint64_t bits = 0;  // of a double
    size_t stop = 0;
};

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The fast path as written out: integer digits with a limit after every one,
// at most 15 fraction digits summed in doubles, the scale table's 1e-k, and
// pow for the exponent, in two steps past 10^308 and 10^-307 (a zero
// mantissa stays a zero of its sign).
Expected reference(const std::string &token) {
    static const double scales[16] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7,
                                      1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
    Expected e;
    size_t i = 0;
    const bool negative = token[0] == '-';
    if (negative) ++i;
    const unsigned __int128 limit = negative ? static_cast<unsigned __int128>(1) << 63 : UINT64_MAX;
    unsigned __int128 magnitude = 0;
    for (; i < token.size() && isdigit(static_cast<unsigned char>(token[i])); ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(token[i] - '0');
        if (magnitude > limit) {
            e.made = negative ? "Value is too small" : "Value is too big!";
            return e;
        }
    }
    const uint64_t m = static_cast<uint64_t>(magnitude);
    if (i == token.size() || (token[i] != '.' && (token[i] | 0x20) != 'e')) {
        e.stop = i;
        if (!negative && m >= (uint64_t{1} << 63)) e.made = "u64:" + std::to_string(m);
        else if (m < (uint64_t{1} << 31)) e.made = "i32:" + std::to_string(negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m));
        else e.made = "i64:" + std::to_string(static_cast<int64_t>(negative ? 0 - m : m));
        return e;
    }
    double fraction = 0;
    int kept = 0;
    if (token[i] == '.') {
        for (++i; i < token.size() && isdigit(static_cast<unsigned char>(token[i])); ++i) {
            if (kept < 15) {
                fraction = fraction * 10.0 + (token[i] - '0');
                ++kept;
            }
        }
    }
    double value = fraction * scales[kept] + static_cast<double>(m);
    if (negative) value = -value;
    if (i < token.size() && (token[i] | 0x20) == 'e') {
        ++i;
        double sign = 1.0;
        if (i < token.size() && token[i] == '-') {
            sign = -1.0;
            ++i;
        } else if (i < token.size() && token[i] == '+') {
            ++i;
        }
        double exponent = 0;
        for (; i < token.size() && isdigit(static_cast<unsigned char>(token[i])); ++i) {
            exponent = exponent * 10.0 + (token[i] - '0');
        }
        if (value != 0.0) {
            if (exponent > (sign > 0 ? 308 : 307)) {
                value *= std::pow(10.0, sign * 300);
                exponent -= 300;
            }
            value *= std::pow(10.0, sign * exponent);
        }
    }
    e.made = "double";
    e.bits = bitsOf(value);
    e.stop = i;
    return e;
}

std::string digits(std::mt19937_64 &random, int most) {
    std::string text;
    const int count = static_cast<int>(random() % (most + 1));
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
}

TEST(FastNumbers, FollowTheirArithmeticToTheBit) {
    std::mt19937_64 random(20240611);
    for (int n = 0; n < 200000; ++n) {
        std::string token = random() % 4 ? "" : "-";
        token += digits(random, 22);
        if (random() % 5) token += "." + digits(random, 24);
        if (random() % 3 == 0) {
            token += random() % 2 ? "e" : "E";
            const int sign = static_cast<int>(random() % 3);
            if (sign) token += sign == 1 ? "+" : "-";
            token += digits(random, 4);
        }
        if (token.empty()) continue;
        const Expected expected = reference(token);
        // Alternately at the end of the text and with room after it, where
        // digits are read eight at a time.
        DirectRead read(n % 2 ? token + "," : token + ",                ");
        Value *v = static_cast<Value *>(readNumber(read.state.get()));
        if (!v) {
            ASSERT_NE(read.builder.hooks.errorText, nullptr) << token;
            ASSERT_EQ(read.builder.hooks.errorText, expected.made) << token;
            continue;
        }
        if (v->maker == Maker::Double) {
            ASSERT_EQ(expected.made, "double") << token;
            ASSERT_EQ(bitsOf(v->number), expected.bits) << token;
        } else {
            ASSERT_EQ(CountingBuilder::describe(v), expected.made) << token;
        }
        ASSERT_EQ(static_cast<size_t>(read.cursorOffset()), expected.stop) << token;
    }
}

}  // namespace
}  // namespace quarl_test
