// The fixed-point text of doubles against a plain writer of the same rules:
// the whole part, the scaled fraction and its rest in double arithmetic,
// the two rounding rules, then digits one at a time, backwards, reversed.
// The writer under test takes shortcuts (digits in words, quotients by
// multiplication, the sign stored whatever it is); this compares the two
// on doubles where a shortcut would show, for every number of fraction
// digits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
constexpr double kPowers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

double fromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t bitsOf(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// For finite doubles of magnitude up to 10^16.
std::string referenceText(double d, int digits) {
    const double magnitude = std::fabs(d);
    uint64_t whole = static_cast<uint64_t>(magnitude);
    const double fraction = magnitude - static_cast<double>(whole);
    const double scaled = fraction * kPowers[digits];
    uint64_t quotient = static_cast<uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(quotient);
    std::string backwards;
    if (digits == 0) {
        if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ++whole;
    } else {
        if (rest > 0.5 || (rest == 0.5 && ((quotient & 1) != 0 || quotient == 0))) ++quotient;
        if (quotient == static_cast<uint64_t>(kPowers[digits])) {
            ++whole;
            quotient = 0;
        }
        if (quotient == 0) {
            backwards = "0.";
        } else {
            int kept = digits;
            while (quotient % 10 == 0) {
                quotient /= 10;
                --kept;
            }
            for (int i = 0; i < kept; ++i, quotient /= 10) backwards += static_cast<char>('0' + quotient % 10);
            backwards += '.';
        }
    }
    do {
        backwards += static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (d < 0) backwards += '-';
    return std::string(backwards.rbegin(), backwards.rend());
}

std::string written(double d, int32_t digits) {
    char area[256];
    std::memset(area, 'x', sizeof area);
    EncoderHooks hooks{};
    hooks.fractionDigits = digits;
    hooks.outBegin = hooks.outPos = area;
    hooks.outEnd = area + sizeof area;
    if (!writeDouble(nullptr, &hooks, d)) return "refused";
    return std::string(area, hooks.outPos);
}

// Doubles where a shortcut would go wrong, both signs: any bit pattern up
// to 10^16, numbers of each length, ties and near-ties of each rounding
// step, fractions that carry into the whole part, scaled fractions at and
// next to multiples of 100, 10^4, 10^6 and 10^8 (the quotients of the
// ten-digit fraction), whole numbers, subnormals and the ends of the range.
std::vector<double> hardFixedPointDoubles() {
    std::vector<double> values = {0.0, -0.0, 1e16, std::nextafter(1e16, 0.0), 0.5, 1.5, 2.5,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                  4503599627370495.5, 4503599627370496.0, 9007199254740993.0};
    std::mt19937_64 random(1016);
    std::uniform_int_distribution<uint64_t> pattern(0, bitsOf(1e16));
    for (int i = 0; i < 40000; ++i) values.push_back(fromBits(pattern(random)));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 40000; ++i) values.push_back(unit(random) * kPowers[i % 16] * (i % 32 < 16 ? 1 : 10));
    std::uniform_int_distribution<uint64_t> small(0, 99999);
    for (int digits = 0; digits <= 15; ++digits) {
        const double unitStep = 1 / kPowers[digits];
        for (int i = 0; i < 1500; ++i) {
            const double whole = static_cast<double>(small(random) % (i % 3 == 0 ? 10 : 100000));
            const double tie = whole + (static_cast<double>(small(random) % 1000) + 0.5) * unitStep;
            const double carry = whole + 1 - 0.5 * unitStep;
            for (double d : {tie, carry}) {
                values.insert(values.end(), {std::nextafter(d, 0.0), d, std::nextafter(d, kInf)});
            }
        }
    }
    for (uint64_t divisor : {100ull, 10000ull, 1000000ull, 100000000ull}) {
        for (int i = 0; i < 3000; ++i) {
            const uint64_t multiple = (small(random) * 100003 + small(random)) % (10000000000ull / divisor) * divisor;
            for (int64_t offset = -1; offset <= 1; ++offset) {
                const double scaled = static_cast<double>(static_cast<int64_t>(multiple) + offset);
                values.push_back(static_cast<double>(small(random) % 1000) + (scaled + 0.25) / 1e10);
            }
        }
    }
    for (int i = 0; i < 5000; ++i) {
        const double whole = std::floor(unit(random) * kPowers[i % 16] * 10);
        values.insert(values.end(), {whole, std::nextafter(whole, 0.0), std::nextafter(whole, kInf)});
    }
    for (uint64_t subnormal = 1; subnormal < 200; ++subnormal) values.push_back(fromBits(subnormal));
    const size_t positive = values.size();
    for (size_t i = 0; i < positive; ++i) values.push_back(-values[i]);
    return values;
}

TEST(FixedPointText, MatchesThePlainRulesForEveryDigitCount) {
    const std::vector<double> values = hardFixedPointDoubles();
    int mismatches = 0;
    for (int digits = 0; digits <= 15; ++digits) {
        for (double d : values) {
            if (!(std::fabs(d) <= 1e16)) continue;
            const std::string expected = referenceText(d, digits);
            const std::string actual = written(d, digits);
            if (actual != expected && ++mismatches <= 10) {
                ADD_FAILURE() << std::hexfloat << d << " with " << digits << " digits: " << actual
                              << " != " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quarl_test
