// The double writer's text against independent references: the exponent
// form against printf's "%.15e" in the C locale (this test never sets a
// locale).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/encode/writers.h"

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
std::string written(double d, int32_t fractionDigits) {
    char area[256];
    EncoderHooks hooks{};
    hooks.fractionDigits = fractionDigits;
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
    for (int i = 0; i < 400000; ++i) values.push_back(fromBits(pattern(random)));
    for (int exponent = 16; exponent <= 308; ++exponent) {
        const double power = std::strtod(("1e" + std::to_string(exponent)).c_str(), nullptr);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(power);
        values.push_back(std::nextafter(power, kInf));
    }
    std::uniform_int_distribution<uint64_t> sixteenDigits(1000000000000000ull, 9999999999999999ull);
    std::uniform_int_distribution<int> exponent(17, 307);
    for (int i = 0; i < 100000; ++i) {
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

}  // namespace
}  // namespace quarl_test
