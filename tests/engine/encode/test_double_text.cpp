// The double writer's text against independent references: the exponent
// form against printf's "%.15e" in the C locale (this test never sets a
// locale), the shortest digits against the standard library's shortest
// std::to_chars.
#include <gtest/gtest.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/encode/shortest_digits.h"
#include "engine/encode/writers.h"
#include "test_walker.h"

namespace quarl_test {
namespace {

using namespace quarl;

constexpr double kInf = std::numeric_limits<double>::infinity();

double fromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// writeDouble's text, called directly on an area of the writers' reserve.
std::string written(double d, int32_t fractionDigits, int32_t shortestDoubles = 0) {
    char area[256];
    EncoderHooks hooks{};
    hooks.fractionDigits = fractionDigits;
    hooks.shortestDoubles = shortestDoubles;
    hooks.outBegin = hooks.outPos = area;
    hooks.outEnd = area + sizeof area;
    if (!writeDouble(nullptr, &hooks, d)) return "refused";
    return std::string(area, hooks.outPos);
}

std::string printed(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15e", d);
    return text;
}

// Above 10^16, both signs: random bit patterns, every power of ten and its
// neighbours, and the doubles next to the midpoints between two 16-digit
// texts, where a rounding fault would show.
std::vector<double> exponentFormValues() {
    std::vector<double> values;
    std::mt19937_64 random(16);
    const uint64_t lowestBits = [] {
        uint64_t bits;
        const double d = std::nextafter(1e16, kInf);
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    }();
    const uint64_t highestBits = 0x7FEFFFFFFFFFFFFFull;  // largest finite double
    std::uniform_int_distribution<uint64_t> pattern(lowestBits, highestBits);
    for (int i = 0; i < 200000; ++i) values.push_back(fromBits(pattern(random)));
    for (int exponent = 16; exponent <= 308; ++exponent) {
        const double power = std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(power);
        values.push_back(std::nextafter(power, kInf));
    }
    std::uniform_int_distribution<uint64_t> sixteenDigits(1000000000000000ull, 9999999999999999ull);
    std::uniform_int_distribution<int> exponent(17, 307);
    for (int i = 0; i < 50000; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "%" PRIu64 "5e%d", sixteenDigits(random), exponent(random) - 16);
        const double nearest = std::strtod(text, nullptr);
        values.push_back(std::nextafter(nearest, 0.0));
        values.push_back(nearest);
        values.push_back(std::nextafter(nearest, kInf));
    }
    values.push_back(fromBits(lowestBits));
    values.push_back(fromBits(highestBits));
    const size_t positive = values.size();
    for (size_t i = 0; i < positive; ++i) values.push_back(-values[i]);
    return values;
}

TEST(DoubleText, ExponentFormIsPrintfInTheCLocale) {
    int mismatches = 0;
    for (double d : exponentFormValues()) {
        if (std::fabs(d) <= 1e16 || std::isinf(d)) continue;
        const std::string expected = printed(d);
        const std::string actual = written(d, 10);
        if (actual != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "bits " << std::hexfloat << d << ": " << actual << " != " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

std::string shortestText(double d) {
    return written(d, 10, 1);
}

// The standard library's shortest digits, from its exponent form
// d.ddde+XX, trailing zeros dropped.
ShortestDecimal referenceDecimal(double d) {
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, d, std::chars_format::scientific);
    *end.ptr = 0;
    ShortestDecimal decimal{0, 0};
    const char *at = text;
    int fractionDigits = 0;
    bool inFraction = false;
    for (; *at != 'e'; ++at) {
        if (*at == '.') {
            inFraction = true;
            continue;
        }
        decimal.digits = decimal.digits * 10 + static_cast<uint64_t>(*at - '0');
        fractionDigits += inFraction;
    }
    decimal.exponent = std::atoi(at + 1) - fractionDigits;
    while (decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        ++decimal.exponent;
    }
    return decimal;
}

ShortestDecimal strippedShortest(double d) {
    ShortestDecimal decimal = shortestDecimal(d);
    while (decimal.digits % 10 == 0) {
        decimal.digits /= 10;
        ++decimal.exponent;
    }
    return decimal;
}

// Positive doubles where a shortest-digits fault would show: the ends of
// the range and of the subnormals, every power of two (the lower neighbour
// closer), powers of ten and short decimals with their neighbours (ends of
// the rounding interval on a short text), and doubles midway between two
// candidates of the same length (ties to even).
std::vector<double> hardPositiveDoubles() {
    std::vector<double> values = {
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::nextafter(std::numeric_limits<double>::min(), 0.0), std::numeric_limits<double>::max(),
        (std::ldexp(1.0, 51) + 1) / 4, (std::ldexp(1.0, 51) + 3) / 4, std::ldexp(1.0, 53) + 2,
    };
    for (int e = -1074; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        values.insert(values.end(), {std::nextafter(power, 0.0), power, std::nextafter(power, kInf)});
    }
    for (uint64_t subnormal = 1; subnormal < 1000; ++subnormal) values.push_back(fromBits(subnormal));
    std::mt19937_64 random(160);
    std::uniform_int_distribution<uint64_t> digits(1, 99999999999999999ull);
    std::uniform_int_distribution<int> length(1, 17);
    std::uniform_int_distribution<int> exponent(-340, 310);
    for (int i = 0; i < 200000; ++i) {
        char text[64];
        uint64_t power = 1;
        for (int n = length(random); n > 0; --n) power *= 10;
        const uint64_t mantissa = digits(random) % power;
        std::snprintf(text, sizeof text, "%" PRIu64 "e%d", mantissa + 1, exponent(random));
        const double nearest = std::strtod(text, nullptr);
        if (nearest == 0 || std::isinf(nearest)) continue;
        values.insert(values.end(), {std::nextafter(nearest, 0.0), nearest, std::nextafter(nearest, kInf)});
    }
    for (int e = -323; e <= 308; ++e) values.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
    return values;
}

void expectShortestDigits(const std::vector<double> &values, const char *what) {
    int mismatches = 0;
    for (double d : values) {
        if (!(d > 0) || std::isinf(d)) continue;
        const ShortestDecimal expected = referenceDecimal(d);
        const ShortestDecimal actual = strippedShortest(d);
        if ((actual.digits != expected.digits || actual.exponent != expected.exponent) && ++mismatches <= 10) {
            ADD_FAILURE() << what << " " << std::hexfloat << d << ": " << actual.digits << "e" << actual.exponent
                          << " != " << expected.digits << "e" << expected.exponent;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ShortestDigits, HardCasesMatchTheStandardLibrary) {
    expectShortestDigits(hardPositiveDoubles(), "hard case");
}

TEST(ShortestDigits, RandomDoublesMatchTheStandardLibrary) {
    // Every finite positive bit pattern is as likely; 10 million of them.
    std::mt19937_64 random(1616);
    std::uniform_int_distribution<uint64_t> pattern(1, 0x7FEFFFFFFFFFFFFFull);
    std::vector<double> values(1 << 20);
    for (int round = 0; round < 10; ++round) {
        for (double &d : values) d = fromBits(pattern(random));
        expectShortestDigits(values, "random");
    }
}

// The layout, as repr() writes each form.
TEST(ShortestDigits, TextIsLaidOutAsRepr) {
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-7.0, "-7.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {123.456, "123.456"},
        {2.0 / 3.0, "0.6666666666666666"},
        {-65.613616999999977, "-65.61361699999998"},
        {1234567.891, "1234567.891"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1e-05"},
        {-0.000012345, "-1.2345e-05"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {1234567890123456.0, "1234567890123456.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {-2.5e-100, "-2.5e-100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
        {(std::ldexp(1.0, 51) + 1) / 4, "562949953421312.2"},  // tie: 2 is even
        {(std::ldexp(1.0, 51) + 3) / 4, "562949953421312.8"},  // tie: 8 is even
    };
    for (const Case &c : cases) EXPECT_EQ(shortestText(c.value), c.text);
}

// Doubles that reach each rare step of the upper-end search, in and out of
// the subnormals: the upper end a multiple of 1000 and excluded (odd c) or
// included (even c), the remainder equal to the width with the lower end
// inside or outside, and the nearest multiple of 100 at a midpoint, moved
// down, kept, or a tie taken to even.
TEST(ShortestDigits, UpperEndSearchEdgesAreWrittenAsRepr) {
    struct Case {
        uint64_t bits;
        const char *text;
    } cases[] = {
        {0x4350000000000001ull, "1.8014398509481988e+16"},  // upper end excluded
        {0x4350000000000006ull, "1.801439850948201e+16"},   // upper end included
        {0x3F1FFFFFFFFFFF0Dull, "0.0001220703124999967"},   // lower end at the width, inside
        {0x00000000000017DDull, "3.018e-320"},
        {0x3F100000000000F4ull, "6.103515625000331e-05"},   // lower end at the width, outside
        {0x3F10000000000026ull, "6.103515625000051e-05"},   // midpoint: one down
        {0x000000000000018Cull, "1.956e-321"},
        {0x3F1FFFFFFFFFFFDAull, "0.00012207031249999949"},  // midpoint: kept
        {0x000000000000002Aull, "2.08e-322"},
        {0x41D0000000004000ull, "1073741824.0039062"},      // midpoint: a tie, to even
    };
    for (const Case &c : cases) EXPECT_EQ(shortestText(fromBits(c.bits)), c.text) << std::hex << c.bits;
}

TEST(ShortestDigits, LongTextsNeverOverrunTheArea) {
    // The longest text of each form, many times over, so that some land
    // right at the end of the area before it grows: the writer stores whole
    // words past the digits.
    const std::pair<double, const char *> longest[] = {
        {-1.2345678901234567e-100, "-1.2345678901234567e-100"},
        {-0.00012345678901234567, "-0.00012345678901234567"},
        {-1234567.8901234567, "-1234567.8901234567"},
        {-9999999999999998.0, "-9999999999999998.0"},
    };
    Tree tree;
    std::vector<Node *> items;
    std::string expected = "[";
    for (int i = 0; i < 400; ++i) {
        items.push_back(tree.dbl(longest[i % 4].first));
        expected += std::string(i ? "," : "") + longest[i % 4].second;
    }
    Encoder encoder;
    encoder.hooks.shortestDoubles = 1;
    Scratch scratch(301);
    ASSERT_NE(encoder.run(tree.array(items), scratch.data(), scratch.length), nullptr);
    EXPECT_EQ(encoder.text(), expected + "]");
    EXPECT_TRUE(scratch.guardIntact());
    encoder.release();
    EXPECT_EQ(memory.overruns, 0);
}

TEST(ShortestDigits, NonFiniteValuesAreRefusedAsInEveryForm) {
    for (double d : {kInf, -kInf, std::nan("")}) EXPECT_EQ(shortestText(d), "refused");
    char area[64];
    EncoderHooks hooks{};
    hooks.shortestDoubles = 1;
    hooks.outBegin = hooks.outPos = area;
    hooks.outEnd = area + sizeof area;
    int marker = 0;
    EXPECT_EQ(writeDouble(&marker, &hooks, std::nan("")), 0);
    EXPECT_STREQ(hooks.errorText, "Invalid Nan value when encoding double");
    EXPECT_EQ(hooks.errorObject, &marker);
    EXPECT_EQ(hooks.outPos, area);
}

}  // namespace
}  // namespace quarl_test
