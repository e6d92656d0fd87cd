// The number reader: which maker gets which value, where the cursor stops,
// both double paths, and the range errors.
#include <string>

#include "counting_builder.h"

namespace quarl_test {
namespace {

// The path decides only how a token with a '.' or an exponent becomes a double. Integers and the
// limits on the integer part come out the same on both, so a few rows repeat them under Precise.
enum Path { Fast, Precise };

struct Number {
    const char *input;
    Path path;
    // The prefix names the maker: i32, i64, u64 or d. Doubles carry up to 17 significant digits,
    // enough to tell neighbouring doubles apart, and keep the sign of a zero.
    const char *made;  // maker and value, as CountingBuilder::describe writes it
    // The byte that ends the token is not consumed: "12," stops at 2, on the comma.
    long cursorAt;     // where the cursor stops, from the token start
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Number;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Number &c, std::ostream *os) { *os << c.input; }

class NumberReads : public ::testing::TestWithParam<Number> {};

TEST_P(NumberReads, MakesTheValueAndStopsAfterTheToken) {
    const Number &c = GetParam();
    DirectRead read(c.input, c.path == Precise);
    Value *v = static_cast<Value *>(readNumber(read.state.get()));
    // The streamed text is evaluated only when the check fails, and then errorText is not null.
    EXPECT_EQ(read.builder.hooks.errorText, nullptr) << read.builder.hooks.errorText;
    EXPECT_EQ(CountingBuilder::describe(v), c.made);
    EXPECT_EQ(read.cursorOffset(), c.cursorAt);
    const bool integer = c.made[0] == 'i' || c.made[0] == 'u';
    // The kind does not tell the integer widths apart: i64 and u64 values leave KindInt32 as well.
    EXPECT_EQ(read.state->lastKind, integer ? KindInt32 : KindDouble);
}

// The maker follows from the magnitude: below 2^31 gives i32, a non-negative value from 2^63 up
// gives u64, and the rest give i64. The sign is not considered for i32, so -2147483648 goes to i64
// although it would fit 32 bits. Leading zeros never count towards the limit, and a '-' without
// digits reads as zero.
INSTANTIATE_TEST_SUITE_P(IntegerMakers, NumberReads, ::testing::Values(
    Number{"0", Fast, "i32:0", 1},
    Number{"-0", Fast, "i32:0", 2},
    Number{"007", Fast, "i32:7", 3},
    Number{"-", Fast, "i32:0", 1},
    Number{"-x", Fast, "i32:0", 1},
    Number{"12,", Fast, "i32:12", 2},
    Number{"2147483647", Fast, "i32:2147483647", 10},
    Number{"2147483648", Fast, "i64:2147483648", 10},
    Number{"-2147483647", Fast, "i32:-2147483647", 11},
    Number{"-2147483648", Fast, "i64:-2147483648", 11},
    Number{"-2147483649", Fast, "i64:-2147483649", 11},
    Number{"9223372036854775807", Fast, "i64:9223372036854775807", 19},
    Number{"9223372036854775808", Fast, "u64:9223372036854775808", 19},
    Number{"18446744073709551615", Fast, "u64:18446744073709551615", 20},
    Number{"-9223372036854775807", Fast, "i64:-9223372036854775807", 20},
    Number{"-9223372036854775808", Fast, "i64:-9223372036854775808", 20},
    Number{"00000000000000000000000018446744073709551615", Fast, "u64:18446744073709551615", 44},
    Number{"42", Precise, "i32:42", 2},
    Number{"-9223372036854775808]", Precise, "i64:-9223372036854775808", 20}));

// These values are those of plain double arithmetic, not the nearest doubles: 0.3 is 3 * 1e-1,
// which gives 0.30000000000000004. Only 15 fraction digits count, so 1.2345678901234567890 loses
// its last four, yet the cursor passes them all. An 'e' without digits is consumed as exponent 0,
// and overflow gives an infinity instead of an error.
INSTANTIATE_TEST_SUITE_P(FastDoubles, NumberReads, ::testing::Values(
    Number{"2.5", Fast, "d:2.5", 3},
    Number{"1.", Fast, "d:1", 2},
    Number{"1e", Fast, "d:1", 2},
    Number{"1e+", Fast, "d:1", 3},
    Number{"1e-", Fast, "d:1", 3},
    Number{"1.e5", Fast, "d:100000", 4},
    Number{"-.5", Fast, "d:-0.5", 3},
    Number{"-e5", Fast, "d:-0", 3},
    Number{"-.", Fast, "d:-0", 2},
    Number{"-0.0", Fast, "d:-0", 4},
    Number{"1.2345678901234567890", Fast, "d:1.234567890123456", 21},
    Number{"9007199254740993.0", Fast, "d:9007199254740992", 18},
    Number{"1E2", Fast, "d:100", 3},
    Number{"0.1e1", Fast, "d:1", 5},
    Number{"1.5E+2x", Fast, "d:150", 6},
    Number{"25e-1", Fast, "d:2.5", 5},
    Number{"0.3", Fast, "d:0.30000000000000004", 3},
    Number{"1.5e", Fast, "d:1.5", 4},
    Number{"1e400", Fast, "d:inf", 5},
    Number{"-1e400", Fast, "d:-inf", 6},
    Number{"1e-400", Fast, "d:0", 6},
    // Powers of ten beyond the normal range go in two steps, so a mantissa
    // far from 1 still lands where it belongs.
    Number{"100000000000000000e-323", Fast, "d:1e-306", 23},
    Number{"0.000001e310", Fast, "d:1.0000000000000001e+304", 12},
    Number{"1e-320", Fast, "d:9.9998886718268301e-321", 6},
    Number{"1.5e308", Fast, "d:1.5e+308", 7},
    // 10^308 is a normal double: one step, so nothing is rounded twice.
    Number{"0.60463e308", Fast, "d:6.0462999999999999e+307", 11},
    Number{"1e308", Fast, "d:1e+308", 5},
    Number{"1e309", Fast, "d:inf", 5},
    Number{"18446744073709551615.5", Fast, "d:1.8446744073709552e+19", 22},
    // A zero mantissa denotes zero whatever the power of ten.
    Number{"0e400", Fast, "d:0", 5},
    Number{"-0e400", Fast, "d:-0", 6},
    Number{"0.000e99999", Fast, "d:0", 11},
    Number{"-0.0e-400", Fast, "d:-0", 9}));

// Here the result is correctly rounded. 9007199254740993.0 lies exactly between two doubles and
// goes to the even one, ...992, while the tail .000001 tips it up to ...994. Unlike on the fast
// path, an 'e' without digits is left unread, so "1.5e" stops at 3, and "-." leaves the cursor at
// 0.
INSTANTIATE_TEST_SUITE_P(PreciseDoubles, NumberReads, ::testing::Values(
    Number{"0.3", Precise, "d:0.29999999999999999", 3},
    Number{"2.5]", Precise, "d:2.5", 3},
    Number{"1.2345678901234567890", Precise, "d:1.2345678901234567", 21},
    Number{"9007199254740993.0", Precise, "d:9007199254740992", 18},
    Number{"9007199254740993.000001", Precise, "d:9007199254740994", 23},
    Number{"-0.0", Precise, "d:-0", 4},
    Number{"1E2", Precise, "d:100", 3},
    Number{"1.5e", Precise, "d:1.5", 3},
    Number{"-.", Precise, "d:0", 0},
    Number{"-e5", Precise, "d:0", 0},
    Number{"0e400", Precise, "d:0", 5},
    // Subnormals are representable: the C library's underflow report on
    // them is not a range error.
    Number{"5e-324", Precise, "d:4.9406564584124654e-324", 6},
    Number{"2.225073858507201e-308", Precise, "d:2.2250738585072009e-308", 22}));

struct NumberFailure {
    const char *input;
    Path path;
    const char *message;
    // Offset in the whole input. Limit and range errors point one byte before the number, hence -1
    // for a number that opens the input and 2 for the one at index 3 of
    // "[1,18446744073709551616]".
    long errorAt;
};

void PrintTo(const NumberFailure &c, std::ostream *os) { *os << c.input; }

class NumberFailures : public ::testing::TestWithParam<NumberFailure> {};

TEST_P(NumberFailures, ReportsBeforeTheNumber) {
    const NumberFailure &c = GetParam();
    CountingBuilder builder(c.path == Precise);
    EXPECT_EQ(builder.decode(c.input), nullptr);
    // Stops the test here when no message was set, since the checks below read it.
    ASSERT_NE(builder.hooks.errorText, nullptr);
    EXPECT_STREQ(builder.hooks.errorText, c.message);
    EXPECT_EQ(builder.errorOffset(), c.errorAt);
    builder.expectBalanced();
}

const char kTooBig[] = "Value is too big!";
const char kTooSmall[] = "Value is too small";
const char kRange[] = "Range error when decoding numeric as double";

// The limits are 2^64 - 1 and -2^63, and the rows step just past them or hit values that 64-bit
// wraparound would hide: 30000000000000000000 wraps to 11553255926290448384, still larger than the
// 3000000000000000000 before its last digit. The integer part is checked even when a fraction
// follows, on both paths.
INSTANTIATE_TEST_SUITE_P(Messages, NumberFailures, ::testing::Values(
    NumberFailure{"18446744073709551616", Fast, kTooBig, -1},
    NumberFailure{"30000000000000000000", Fast, kTooBig, -1},
    NumberFailure{"184467440737095516150", Fast, kTooBig, -1},
    NumberFailure{"[1,18446744073709551616]", Fast, kTooBig, 2},
    NumberFailure{"100000000000000000000.5", Fast, kTooBig, -1},
    NumberFailure{"100000000000000000000.5", Precise, kTooBig, -1},
    NumberFailure{"-9223372036854775809", Fast, kTooSmall, -1},
    NumberFailure{"-20000000000000000000", Fast, kTooSmall, -1},
    NumberFailure{"{\"a\":-18446744073709551615}", Fast, kTooSmall, 4},
    NumberFailure{"-9223372036854775809.5", Precise, kTooSmall, -1},
    NumberFailure{"1e400", Precise, kRange, -1},
    NumberFailure{"[0, -1.5e999]", Precise, kRange, 3},
    NumberFailure{"1e-400", Precise, kRange, -1},
    // strtod converts nothing: the caller judges the '-' it is left on.
    NumberFailure{"-.", Precise, "Trailing data", -1},
    NumberFailure{"[-e]", Precise, "Unexpected character found when decoding array value (2)", 1}));

TEST(NumberReader, FailureLeavesTheCursorOnTheNumber) {
    for (const char *input : {"18446744073709551616", "-9223372036854775809"}) {
        DirectRead read(input);
        EXPECT_EQ(readNumber(read.state.get()), nullptr);
        EXPECT_NE(read.builder.hooks.errorText, nullptr);
        EXPECT_EQ(read.cursorOffset(), 0);
        // The limit is checked before a maker runs, so no value exists to be released.
        EXPECT_TRUE(read.builder.values.empty());
    }
}

TEST(NumberReader, FailingMakerGivesNullWithoutMessage) {
    // One input for each maker, in the order i32, i64, u64 and double, the last on both paths. The
    // expected text and cursor are unused here.
    for (const Number &c : {Number{"1", Fast, "", 0}, Number{"-3000000000", Fast, "", 0},
                            Number{"10000000000000000000", Fast, "", 0},
                            Number{"1.5", Fast, "", 0}, Number{"1.5", Precise, "", 0}}) {
        DirectRead read(c.input, c.path == Precise);
        read.builder.failAtCall = 1;
        EXPECT_EQ(readNumber(read.state.get()), nullptr);
        EXPECT_EQ(read.builder.hooks.errorText, nullptr);
        // Exactly one call: after a maker fails, the reader does not try another.
        EXPECT_EQ(read.builder.makerCalls, 1);
    }
}

// The '-' is consumed as a complete integer and the comma is left for the array, which goes on to
// its next item.
TEST(NumberReader, LoneMinusInsideAnArrayIsZero) {
    CountingBuilder builder;
    EXPECT_EQ(CountingBuilder::describe(builder.decode("[-,1]")), "[i32:0,i32:1]");
    builder.expectBalanced();
}

}  // namespace
}  // namespace quarl_test
