// The string reader: escapes, UTF-8 rules, its errors and the scratch growth.
#include <string>

#include "counting_builder.h"

namespace quarl_test {
namespace {

// An accepted document and the code points it must yield. They are held as char32_t, so a lone
// surrogate or a value past 0x10FFFF can be expected as it stands.
struct Text {
    std::string input;  // a whole document
    std::u32string codePoints;
};

// googletest finds this overload by argument-dependent lookup. Without it a report would show the
// raw bytes of the struct instead of the document.
void PrintTo(const Text &c, std::ostream *os) { *os << ::testing::PrintToString(c.input); }

class StringDecodes : public ::testing::TestWithParam<Text> {};

TEST_P(StringDecodes, YieldsTheCodePoints) {
    CountingBuilder builder;
    Value *result = builder.decode(GetParam().input);
    ASSERT_NE(result, nullptr) << builder.hooks.errorText;
    ASSERT_EQ(result->maker, Maker::String);
    EXPECT_EQ(CountingBuilder::quote(result->text), CountingBuilder::quote(GetParam().codePoints));
    builder.expectBalanced();
}

// A high and a low half join into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. A low half with no high half before it is kept as it is, and it does not pair with a
// high half that follows. The NUL case builds its string from a count, since a literal passed as a
// pointer would end at its first zero.
INSTANTIATE_TEST_SUITE_P(Escapes, StringDecodes, ::testing::Values(
    Text{"\"\"", U""},
    Text{"\"abc\"", U"abc"},
    Text{"\"\\u00e9\"", U"\u00e9"},
    Text{"\"\\u00E9\"", U"\u00e9"},
    Text{"\"\\uAbCd\"", U"\uabcd"},
    Text{"\"\\u0000\"", std::u32string(1, U'\0')},
    Text{"\"a\\\"b\\\\c\\/d\"", U"a\"b\\c/d"},
    Text{"\"\\b\\f\\n\\r\\t\"", U"\b\f\n\r\t"},
    Text{"\"\\uD83D\\uDE00\"", U"\U0001F600"},
    Text{"\"\\udbff\\udfff\"", U"\U0010FFFF"},
    Text{"\"\\uDE00\"", std::u32string(1, char32_t{0xDE00})},
    Text{"\"x\\uDE00\\uD800\\uDC00\"", std::u32string{U'x', 0xDE00, 0x10000}}));

// Control bytes are taken raw, and a lone 0x80 or 0xBF stands for itself. C3 C3 decodes as (3 <<
// 6) | 3 = 0xC3, although its second byte lacks the usual 10 prefix. Values past the Unicode range
// pass too: F4 90 80 80 is (4 << 18) | (0x10 << 12) = 0x110000. The literal before the letter a is
// split because the hex escape would otherwise take that letter in.
INSTANTIATE_TEST_SUITE_P(Utf8, StringDecodes, ::testing::Values(
    Text{"\"\t\n\x01\x1f\x7f\"", U"\t\n\x01\x1f\x7f"},
    Text{"\"\x80\"", U"\u0080"},
    Text{"\"\xbf" "a\"", U"\u00bfa"},
    Text{"\"\xc3\xa9\"", U"\u00e9"},
    Text{"\"\xc3\xc3\"", U"\u00c3"},
    Text{"\"\xc2\x80\"", U"\u0080"},
    Text{"\"\xe0\xa0\x80\"", U"\u0800"},
    Text{"\"\xe2\x82\xac\"", U"\u20ac"},
    Text{"\"\xed\xa0\x80\"", std::u32string(1, char32_t{0xD800})},
    Text{"\"\xf0\x90\x80\x80\"", U"\U00010000"},
    Text{"\"\xf0\x9f\x98\x80\"", U"\U0001F600"},
    Text{"\"\xf4\x90\x80\x80\"", std::u32string(1, char32_t{0x110000})},
    Text{"\"\xf7\xbf\xbf\xbf\"", std::u32string(1, char32_t{0x1FFFFF})}));

// Runs of sequences of one length, ended by each kind of item.
INSTANTIATE_TEST_SUITE_P(Runs, StringDecodes, ::testing::Values(
    Text{"\"\xc3\xa9\xc3\xa9\xc3\xa9\"", U"\u00e9\u00e9\u00e9"},
    Text{"\"\xe2\x82\xac\xe2\x82\xac\xc3\xa9" "a\"", U"\u20ac\u20ac\u00e9" "a"},
    Text{"\"\xc3\xa9\xc3\xc3\xe2\x82\xac\xe2\x82\xac\\n\xf0\x9f\x98\x80\"", U"\u00e9\u00c3\u20ac\u20ac\n\U0001F600"},
    Text{"\"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\x80\"", U"\u4e2d\u4e2d\u4e2d\u0080"},
    Text{"\"\xe4\xb8\xad\xe4\xb8\xad\\u00e9\"", U"\u4e2d\u4e2d\u00e9"},
    Text{"\"\xed\xa0\x80\xed\xb0\x80\"", std::u32string{0xD800, 0xDC00}}));

struct StringFailure {
    // A std::string rather than a pointer, because one case holds a zero byte in its middle.
    std::string input;
    const char *message;
    long quoteAt;  // the opening quote's offset
};

void PrintTo(const StringFailure &c, std::ostream *os) { *os << ::testing::PrintToString(c.input); }

class StringFailures : public ::testing::TestWithParam<StringFailure> {};

TEST_P(StringFailures, PointsAtTheOpeningQuote) {
    const StringFailure &c = GetParam();
    CountingBuilder builder;
    EXPECT_EQ(builder.decode(c.input), nullptr);
    ASSERT_NE(builder.hooks.errorText, nullptr);
    EXPECT_STREQ(builder.hooks.errorText, c.message);
    EXPECT_EQ(builder.errorOffset(), c.quoteAt);
    // Values made before the bad string must be given back too, such as the 1 in the array whose
    // second item fails.
    builder.expectBalanced();
}

// The failure tests compare these texts whole with EXPECT_STREQ, so a change of a single character
// in the engine's messages has to be repeated here.
const char kUnmatched[] = "Unmatched ''\"' when when decoding 'string'";
const char kUnpaired[] = "Unpaired high surrogate when decoding 'string'";
const char kBadDigit[] = "Unexpected character in unicode escape sequence when decoding 'string'";
const char kUnterminatedUnicode[] = "Unterminated unicode escape sequence when decoding 'string'";
const char kUnrecognized[] = "Unrecognized escape sequence when decoding 'string'";
const char kUnterminated[] = "Unterminated escape sequence when decoding 'string'";
const char kBadOctet[] = "Invalid octet in UTF-8 sequence when decoding 'string'";
const char kBadLength[] = "Invalid UTF-8 sequence length when decoding 'string'";
const char kOverlong2[] = "Overlong 2 byte UTF-8 sequence detected when decoding 'string'";
const char kOverlong3[] = "Overlong 3 byte UTF-8 sequence detected when encoding string";
const char kOverlong4[] = "Overlong 4 byte UTF-8 sequence detected when decoding 'string'";

INSTANTIATE_TEST_SUITE_P(Messages, StringFailures, ::testing::Values(
    StringFailure{"\"abc", kUnmatched, 0},
    StringFailure{std::string("\"a\0b\"", 5), kUnmatched, 0},
    StringFailure{"\"\\uD83D", kUnmatched, 0},
    StringFailure{"\"\\uD83D\"", kUnpaired, 0},
    StringFailure{"\"\\uD83Dx\"", kUnpaired, 0},
    StringFailure{"\"\\uD83D\\n\"", kUnpaired, 0},
    StringFailure{"\"\\uD83D\\u0041\"", kUnpaired, 0},
    StringFailure{"\"\\uD83D\\uD83D\"", kUnpaired, 0},
    StringFailure{"\"\\uD83D\xc3\xa9\"", kUnpaired, 0},
    // After a high half the next item still fails with its own message.
    StringFailure{"\"\\uD83D\\x\"", kUnrecognized, 0},
    StringFailure{"\"\\uD83D\\", kUnterminated, 0},
    StringFailure{"\"\\uD83D\\uDE0G\"", kBadDigit, 0},
    StringFailure{"\"\\uD83D\\uDE0", kUnterminatedUnicode, 0},
    StringFailure{"\"\\uD83D\xc0\x80\"", kOverlong2, 0},
    StringFailure{"\"\\uD83D\xe2\x82\"", kBadOctet, 0},
    StringFailure{"\"\\uD83D\xf8\"", kBadLength, 0},
    StringFailure{"\"\\u12G4\"", kBadDigit, 0},
    StringFailure{"\"\\u12\"", kBadDigit, 0},
    StringFailure{"\"\\u12", kUnterminatedUnicode, 0},
    StringFailure{"\"\\x\"", kUnrecognized, 0},
    StringFailure{"\"\\U0041\"", kUnrecognized, 0},
    StringFailure{"\"\\N\"", kUnrecognized, 0},
    StringFailure{"\"\\", kUnterminated, 0},
    // A fault inside a run of sequences of one length.
    StringFailure{"\"\xc3\xa9\xc3\xa9\xc0\x80\"", kOverlong2, 0},
    StringFailure{"\"\xe2\x82\xac\xe2\x82\xac\xe0\x80\x80\"", kOverlong3, 0},
    StringFailure{"\"\xe2\x82\xac\xe2\x82", kBadOctet, 0},
    StringFailure{"\"\xc3\xa9\xc3", kBadOctet, 0},
    StringFailure{"[1, \"\xc3\xa9\xc3\x28\"]", kBadOctet, 4},
    StringFailure{"\"\xc0\x80\"", kOverlong2, 0},
    StringFailure{"\"\xc1\xbf\"", kOverlong2, 0},
    StringFailure{"\"\xe0\x80\x80\"", kOverlong3, 0},
    StringFailure{"\"\xe0\x9f\xbf\"", kOverlong3, 0},
    StringFailure{"\"\xf0\x80\x80\x80\"", kOverlong4, 0},
    StringFailure{"\"\xf0\x8f\xbf\xbf\"", kOverlong4, 0},
    StringFailure{"\"\xf8\"", kBadLength, 0},
    StringFailure{"\"\xff\"", kBadLength, 0},
    StringFailure{"\"\xc3\x28\"", kBadOctet, 0},
    StringFailure{"\"\xe2\x82", kBadOctet, 0},
    StringFailure{"\"\xe2\x28\xa1\"", kBadOctet, 0},
    StringFailure{"\"\xf0\x9f\x98", kBadOctet, 0},
    StringFailure{"\"\xc3", kBadOctet, 0},
    // errorAt is the quote even when the fault lies far on; keys too.
    StringFailure{"[\"ok\", \"abcdefghij\\q\"]", kUnrecognized, 7},
    StringFailure{"{\"a\":1,\"b\xff\":2}", kBadLength, 7}));

// readString is called directly here. Success puts the cursor just past the closing quote; failure
// leaves it just after the opening one, however far on the fault lies.
TEST(StringReader, LeavesCursorAndKindAsDocumented) {
    {
        DirectRead read("\"abc\"x");
        Value *v = static_cast<Value *>(readString(read.state.get()));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(CountingBuilder::quote(v->text), "\"abc\"");
        EXPECT_EQ(read.cursorOffset(), 5);
        EXPECT_EQ(read.state->lastKind, KindText);
    }
    {
        DirectRead read("\"\"");
        Value *v = static_cast<Value *>(readString(read.state.get()));
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->text.empty());
        EXPECT_EQ(read.cursorOffset(), 2);
        EXPECT_EQ(read.state->lastKind, KindText);
    }
    for (const char *bad : {"\"abc\\q\"", "\"abc"}) {
        DirectRead read(bad);
        // Setting another kind first proves that the KindInvalid seen below was written by this
        // read and not left from the start.
        read.state->lastKind = KindText;
        EXPECT_EQ(readString(read.state.get()), nullptr);
        EXPECT_NE(read.builder.hooks.errorText, nullptr);
        EXPECT_EQ(read.cursorOffset(), 1);
        EXPECT_EQ(read.state->lastKind, KindInvalid);
    }
    {
        // A failing makeString gives null with no message.
        DirectRead read("\"abc\"");
        // The text itself is valid, so the failure comes from the first making call. A null result
        // without errorText is what tells it apart from a decoding error.
        read.builder.failAtCall = 1;
        EXPECT_EQ(readString(read.state.get()), nullptr);
        EXPECT_EQ(read.builder.hooks.errorText, nullptr);
    }
}

// The scratch grows by the input left after the opening quote, not by the
// string's own length.
TEST(StringScratch, FitsInlineUpToTheBuiltInUnits) {
    CountingBuilder builder;
    // 32767 letters and the closing quote: exactly 32768 bytes after '"'.
    Value *v = builder.decode("\"" + std::string(32767, 'a') + "\"");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->text.size(), 32767u);
    EXPECT_EQ(MemoryLog::current().allocations, 0);
    builder.expectBalanced();
}

TEST(StringScratch, GrowsOnceForTheFirstStringAndIsReleasedOnce) {
    CountingBuilder builder;
    // The first string's quote stands at offset 1 with 40000 bytes after it;
    // the long second string then fills its block almost to the end.
    const std::string tail = "\"" + std::string(39994, 'y') + "\"]";
    // The tail has 1 + 39994 + 2 = 39997 bytes and the part before it 5, which makes 40002. Less
    // the bracket and the first quote, 40000 are left.
    const std::string document = "[\"x\"," + tail;
    ASSERT_EQ(document.size() - 2, 40000u);
    Value *v = builder.decode(document);
    ASSERT_NE(v, nullptr) << builder.hooks.errorText;
    ASSERT_EQ(v->items.size(), 2u);
    EXPECT_EQ(CountingBuilder::quote(v->items[0]->text), "\"x\"");
    EXPECT_EQ(v->items[1]->text, std::u32string(39994, U'y'));
    const MemoryLog &log = MemoryLog::current();
    // The block is sized for all the input left at the first string. The second quote stands at
    // offset 5 with 39996 bytes after it, which fit the same block, so no further allocation or
    // reallocation is needed.
    EXPECT_EQ(log.allocations, 1);
    ASSERT_EQ(log.sizes.size(), 1u);
    // One uint32_t for each byte left is enough for any string, as a code point takes at least one
    // byte of input.
    EXPECT_EQ(log.sizes[0], 40000u * sizeof(uint32_t));
    EXPECT_EQ(log.reallocations, 0);
    EXPECT_EQ(log.deallocations, 1);
    builder.expectBalanced();
}

TEST(StringScratch, WritesLongMixedRunsIntoAGrownBlock) {
    // Every byte but the closing quote becomes a code point; multi-byte
    // characters and escapes take fewer units than bytes.
    std::string body;
    std::u32string expected;
    // Each round adds 5 bytes and 3 code points: a letter, a two-byte character and a two-byte
    // escape. With the letters added after the loop, 60000 bytes become 44000 code points, past
    // the built-in 32768 units.
    for (int i = 0; i < 8000; ++i) {
        body += "a\xc3\xa9\\n";
        expected += U"a\u00e9\n";
    }
    body += std::string(20000, 'z');
    expected += std::u32string(20000, U'z');
    CountingBuilder builder;
    Value *v = builder.decode("\"" + body + "\"");
    ASSERT_NE(v, nullptr) << builder.hooks.errorText;
    EXPECT_EQ(v->text, expected);
    EXPECT_EQ(MemoryLog::current().allocations, 1);
    builder.expectBalanced();
}

TEST(StringScratch, ReportsAFailedAllocationAtTheQuote) {
    CountingBuilder builder;
    // The next allocation is the scratch block, as the 40000 letters leave more than 32768 bytes
    // after the quote.
    MemoryLog::current().failNext = true;
    EXPECT_EQ(builder.decode("[1,\"" + std::string(40000, 'a') + "\"]"), nullptr);
    ASSERT_NE(builder.hooks.errorText, nullptr);
    EXPECT_STREQ(builder.hooks.errorText, "Could not reserve memory block");
    EXPECT_EQ(builder.errorOffset(), 3);
    // The failed attempt is counted as an allocation, but as it gave no memory there must be
    // nothing to release.
    EXPECT_EQ(MemoryLog::current().allocations, 1);
    EXPECT_EQ(MemoryLog::current().deallocations, 0);
    builder.expectBalanced();
}

}  // namespace
}  // namespace quarl_test
