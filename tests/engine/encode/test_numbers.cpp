// Number formatting: integers, doubles in fixed point and exponent form, the
// rounding rules and the refusal of non-finite values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "test_walker.h"

namespace quarl_test {
namespace {

// One row of the worked examples: value is encoded with digits as the hooks' fractionDigits, and
// text is the exact output, compared character by character.
struct DoubleCase {
    double value;
    int32_t digits;
    const char *text;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();
const double kSubnormal = std::numeric_limits<double>::denorm_min();
// Doubles near 1e16 are 2 apart, so this is 10000000000000002, the smallest value past the limit
// of fixed point. 1e16 itself is still written in full, while this one takes exponent form, whose
// fifteen fraction digits no longer show the 2.
const double kAbove1e16 = std::nextafter(1e16, kInf);

// Rounding works on the fraction scaled by ten to the digits. 0.995 with 2 digits scales to 99.5,
// a tie with the odd 99, so it becomes 100; that is a whole unit, which is carried over and leaves
// "1.0".
const DoubleCase kDoubleCases[] = {
    {1.5, 10, "1.5"},
    {2.0, 10, "2.0"},
    {0.1, 10, "0.1"},
    {123.456, 10, "123.456"},
    {123.456, 2, "123.46"},
    {123.456, 15, "123.456000000000003"},
    {1234567.891, 10, "1234567.8910000001"},
    {2.0 / 3.0, 10, "0.6666666667"},
    {-3.25, 10, "-3.25"},
    {-3.25, 1, "-3.2"},  // tie, 2 is even
    {-3.25, 0, "-3"},
    {0.25, 1, "0.2"},    // tie, 2 is even
    {0.05, 1, "0.1"},    // tie, a zero fraction rounds up
    {0.15, 1, "0.2"},    // tie, 1 is odd
    {0.95, 1, "1.0"},    // tie rounds 9 up to 10: carry
    {1.95, 1, "2.0"},    // carry
    {0.995, 2, "1.0"},   // carry
    {2.5, 0, "2"},       // whole part: half to even
    {3.5, 0, "4"},
    {0.5, 0, "0"},
    {-0.5, 0, "-0"},
    {100.5, 0, "100"},
    {123456.789, 0, "123457"},
    {-0.4, 0, "-0"},     // the sign stays when the text rounds to zero
    {-1e-11, 10, "-0.0"},
    {-0.0, 10, "0.0"},   // negative zero has no sign
    {-0.0, 0, "0"},
    {1e-11, 10, "0.0"},  // a fraction that rounds away keeps .0
    {1e-11, 15, "0.00000000001"},
    {0.001, 2, "0.0"},
    {100.0, 10, "100.0"},
    {-7.0, 10, "-7.0"},
    {2.0, 0, "2"},
    {1e16, 10, "10000000000000000.0"},
    {1e16, 0, "10000000000000000"},
    {-1e16, 15, "-10000000000000000.0"},
    {kAbove1e16, 10, "1.000000000000000e+16"},
    {kAbove1e16, 0, "1.000000000000000e+16"},
    {1e17, 10, "1.000000000000000e+17"},
    {1e17, 0, "1.000000000000000e+17"},
    {-2.5e20, 10, "-2.500000000000000e+20"},
    {-2.5e20, 15, "-2.500000000000000e+20"},
    {kMax, 10, "1.797693134862316e+308"},
    {-kMax, 0, "-1.797693134862316e+308"},
    {kSubnormal, 10, "0.0"},
    {kSubnormal, 15, "0.0"},
    {-kSubnormal, 10, "-0.0"},
};

TEST(DoubleFormat, WorkedExamples) {
    for (const DoubleCase &c : kDoubleCases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << " digits " << c.digits);
        Tree tree;
        // The callback sets the digit count on the hooks before the run, so each row has its own
        // precision and no setting leaks into the next.
        EXPECT_EQ(encodeWith(tree.dbl(c.value), [&](EncoderHooks &h) { h.fractionDigits = c.digits; }), c.text);
    }
}

TEST(DoubleFormat, OutOfRangeDigitsActAsFifteen) {
    // A negative count must not act as zero digits, and the lowest int32 value is there because it
    // cannot be negated. The engine also stores the corrected 15 back into the hooks, which is
    // checked below.
    for (int32_t digits : {15, 16, 1000, -1, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(digits);
        Tree tree;
        Encoder encoder;
        encoder.hooks.fractionDigits = digits;
        encoder.run(tree.dbl(123.456));
        EXPECT_EQ(encoder.text(), "123.456000000000003");
        EXPECT_EQ(encoder.hooks.fractionDigits, 15);
    }
}

TEST(NumberFormat, LongTextsNeverOverrunTheArea) {
    // The longest texts of each writer, many times over, so that some land
    // right at the end of the area before it grows.
    const DoubleCase longest[] = {
        {-1e16, 15, "-10000000000000000.0"},
        {-1234.123456789012345, 15, "-1234.12345678901238"},
        {-kMax, 15, "-1.797693134862316e+308"},
    };
    Tree tree;
    std::vector<Node *> items;
    std::string expected = "[";
    for (int i = 0; i < 300; ++i) {
        const DoubleCase &c = longest[i % 3];
        items.push_back(tree.dbl(c.value));
        // The lowest int64 takes 20 characters, sign included, the longest text an integer can
        // have here; pairing it with each double puts both writers at shifting distances from the
        // end of the area.
        items.push_back(tree.i64(std::numeric_limits<int64_t>::min()));
        expected += std::string(i ? "," : "") + c.text + ",-9223372036854775808";
    }
    Encoder encoder;
    encoder.hooks.fractionDigits = 15;
    // Three pairs with their commas take 129 bytes, so the whole text is 12901 bytes and an area
    // of 301 has to be outgrown on the way.
    Scratch scratch(301);
    ASSERT_NE(encoder.run(tree.array(items), scratch.data(), scratch.length), nullptr);
    EXPECT_EQ(encoder.text(), expected + "]");
    EXPECT_TRUE(scratch.guardIntact());
    // The area is released first, and the overrun count is read after that, as in the other tests
    // of growth.
    encoder.release();
    EXPECT_EQ(memory.overruns, 0);
}

TEST(IntegerFormat, Extremes) {
    Tree tree;
    // The lowest signed values have a magnitude one above the highest, so negating them in their
    // own type would overflow. 10000000000000000000 is the first number of 20 digits and lies
    // above the int64 range, so treating it as signed would show.
    struct Case {
        Node *node;
        const char *text;
    } cases[] = {
        {tree.i32(0), "0"},
        {tree.i32(-1), "-1"},
        {tree.i32(10), "10"},
        {tree.i32(std::numeric_limits<int32_t>::max()), "2147483647"},
        {tree.i32(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {tree.i64(0), "0"},
        {tree.i64(-1000000000000), "-1000000000000"},
        {tree.i64(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {tree.i64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {tree.u64(0), "0"},
        {tree.u64(10000000000000000000u), "10000000000000000000"},
        {tree.u64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
    };
    for (const Case &c : cases) EXPECT_EQ(encode(c.node), c.text);
}

// Every digit count, at both ends and in between, of each integer kind,
// against std::to_chars; one array, so that each text lands wherever the
// one before it ended.
TEST(IntegerFormat, EveryLengthMatchesToChars) {
    std::vector<uint64_t> magnitudes;
    uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        magnitudes.push_back(power);
        magnitudes.push_back(power + 1);
        magnitudes.push_back(power * 3 + 7);
        // At 20 digits power is 10^19, and ten times that does not fit in 64 bits, so the last
        // round stops here. The sum power * 3 + 7 above does wrap in that round, which is defined
        // for unsigned values and just gives another number.
        if (digits < 20) {
            magnitudes.push_back(power * 10 - 1);
            power *= 10;
        }
    }
    magnitudes.push_back(std::numeric_limits<uint64_t>::max());
    std::mt19937_64 random(20240611);
    // The shift of 0 to 63 spreads the values over all bit lengths; unshifted ones would nearly
    // all have 19 or 20 digits. The fixed seed repeats the same values in every run.
    for (int i = 0; i < 2000; ++i) magnitudes.push_back(random() >> (random() % 64));

    Tree tree;
    std::vector<Node *> items;
    std::string expected = "[";
    // to_chars writes no terminating zero, so the text is taken up to the pointer it returns; 24
    // bytes hold the longest, 20 characters. The comma depends on items being empty, so the node
    // is pushed last.
    auto add = [&](Node *node, auto number) {
        char text[24];
        const auto written = std::to_chars(text, text + sizeof text, number);
        expected += std::string(items.empty() ? "" : ",") + std::string(text, written.ptr);
        items.push_back(node);
    };
    for (uint64_t magnitude : magnitudes) {
        add(tree.u64(magnitude), magnitude);
        // Halving makes the value fit in int64. Its counterpart -positive - 1 cannot overflow: the
        // highest magnitude gives INT64_MAX here and INT64_MIN there.
        const int64_t positive = static_cast<int64_t>(magnitude >> 1);
        add(tree.i64(positive), positive);
        add(tree.i64(-positive - 1), -positive - 1);
        const int32_t small = static_cast<int32_t>(magnitude);
        add(tree.i32(small), small);
    }
    EXPECT_EQ(encode(tree.array(items)), expected + "]");
}

TEST(DoubleFormat, NonFiniteValuesAreRefused) {
    struct Case {
        double value;
        const char *message;
    } cases[] = {
        {kInf, "Invalid Inf value when encoding double"},
        {-kInf, "Invalid Inf value when encoding double"},
        {std::nan(""), "Invalid Nan value when encoding double"},
        {-std::nan(""), "Invalid Nan value when encoding double"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Tree tree;
        Node *bad = tree.dbl(c.value);
        Node *after = tree.i32(2);
        Encoder encoder;
        // The bad value sits between two good ones, to show that the output stops right after the
        // comma before it and that the item following it is never opened.
        EXPECT_EQ(encoder.run(tree.array({tree.i32(1), bad, after})), nullptr);
        EXPECT_EQ(encoder.error(), c.message);
        EXPECT_EQ(encoder.hooks.errorObject, bad);
        EXPECT_EQ(encoder.written(), "[1,");  // nothing of the refused value
        EXPECT_EQ(bad->closed, 1);
        EXPECT_EQ(after->opened, 0);  // fetched, not written
        EXPECT_EQ(tree.imbalance(), "");
    }
}

}  // namespace
}  // namespace quarl_test
