// The string reader with the optional quick makers set: the same code
// points, messages, error positions and ownership as without them; plain
// strings go to makeAsciiString without the scratch, and the code point bits
// keep their promise.
#include <string>
#include <vector>

#include "counting_builder.h"

namespace quarl_test {
namespace {

// What the quick makers saw, for the builder that userData points at.
struct QuickLog {
    int asciiCalls = 0;
    int bitsCalls = 0;
    std::vector<std::string> faults;

    static QuickLog &current() {
        static QuickLog log;
        return log;
    }
};

CountingBuilder *builderOf(void *userData) { return static_cast<CountingBuilder *>(userData); }

// Both quick makers check what they are given and then hand the code points
// to the builder's own makeString, so the values are those of the plain
// builder.
DecodedValue quickAscii(void *u, const char *bytes, size_t length) {
    QuickLog &log = QuickLog::current();
    ++log.asciiCalls;
    std::vector<uint32_t> units;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0 || b >= 0x80 || b == '"' || b == '\\') log.faults.push_back("byte not plain");
        units.push_back(b);
    }
    return builderOf(u)->hooks.makeString(u, units.data(), units.data() + units.size());
}

DecodedValue quickBits(void *u, const uint32_t *begin, const uint32_t *end, uint32_t bits) {
    QuickLog &log = QuickLog::current();
    ++log.bitsCalls;
    uint32_t all = 0;
    bool plain = false;
    for (const uint32_t *p = begin; p != end; ++p) {
        all |= *p;
        plain |= *p >= 0x01 && *p <= 0x7F;
    }
    // The exact OR, where the low seven bits may be added only when some
    // code point lies in 0x01..0x7F.
    if (plain ? (bits | 0x7F) != (all | 0x7F) : bits != all) {
        log.faults.push_back("code point bits " + std::to_string(bits) + " for OR " + std::to_string(all));
    }
    return builderOf(u)->hooks.makeString(u, begin, end);
}

void makeQuick(CountingBuilder &builder) {
    builder.hooks.makeAsciiString = &quickAscii;
    builder.hooks.makeStringWithBits = &quickBits;
    QuickLog::current() = QuickLog();
}

// Decodes `input` with the plain builder and with the quick one and expects
// the same outcome in every respect but the scratch.
void expectSameEitherWay(const std::string &input) {
    SCOPED_TRACE(::testing::PrintToString(input));
    CountingBuilder plain;
    Value *expected = plain.decode(input);
    const std::string expectedText = CountingBuilder::describe(expected);
    const std::string expectedError = plain.hooks.errorText ? plain.hooks.errorText : "";
    const long expectedAt = plain.hooks.errorText ? plain.errorOffset() : 0;
    plain.expectBalanced();

    CountingBuilder quick;
    makeQuick(quick);
    Value *got = quick.decode(input);
    EXPECT_EQ(CountingBuilder::describe(got), expectedText);
    EXPECT_EQ(quick.hooks.errorText ? quick.hooks.errorText : "", expectedError);
    if (quick.hooks.errorText) {
        EXPECT_EQ(quick.errorOffset(), expectedAt);
    }
    quick.expectBalanced();
    for (const std::string &f : QuickLog::current().faults) ADD_FAILURE() << f;
}

// Items that end a plain run, or stand inside a string: escapes, multi-byte
// characters, control and invalid bytes, a NUL, the end of input.
const char *const kBreakers[] = {
    "\\n",        "\\\"",          "\\\\",     "\\u00e9",  "\\u0000", "\\uD83D\\uDE00", "\\uDE00",
    "\\uD83D",    "\\uD83Dx",      "\\x",      "\\",       "\\u12",   "\xc3\xa9",       "\xe2\x82\xac",
    "\xf0\x9f\x98\x80", "\xc3",    "\xe2\x82", "\x80",     "\xbf",    "\xff",           "\xf8",
    "\xc0\x80",   "\xe0\x80\x80",  "\x01",     "\x1f",     "\x7f",    "\t",             "",
    // Runs of sequences of one length, whole or cut off.
    "\xc3\xa9\xc3\xa9\xc3\xa9", "\xe4\xb8\xad\xe4\xb8\xad\xe2\x82", "\xe4\xb8\xad\xe4\xb8\xad\xc3\xa9\xc3\xa9\xc3",
};

std::string run(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(QuickStrings, MatchThePlainReaderAcrossBlockBoundaries) {
    // Plain runs of every length around the block sizes, before and after
    // each breaker, closed or cut off by the end of input (where the NUL
    // stands), alone and inside an array with more to follow.
    const size_t lengths[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 40};
    for (const char *breaker : kBreakers) {
        for (size_t before : lengths) {
            for (size_t after : {size_t{0}, size_t{1}, size_t{8}, size_t{15}, size_t{16}, size_t{17}, size_t{33}}) {
                const std::string body = run(before) + breaker + run(after);
                expectSameEitherWay("\"" + body + "\"");
                expectSameEitherWay("\"" + body);
                expectSameEitherWay("[\"" + body + "\", \"tail\"]");
                expectSameEitherWay(std::string("[\"" + body + "\"", 2 + body.size()) + std::string(1, '\0') +
                                    "\"]");
            }
        }
    }
}

TEST(QuickStrings, MatchThePlainReaderOnTheDocumentedCases) {
    const char *const cases[] = {
        "\"\"", "\"abc\"", "\"a\\\"b\\\\c\\/d\"", "\"\\b\\f\\n\\r\\t\"", "\"\\udbff\\udfff\"",
        "\"x\\uDE00\\uD800\\uDC00\"", "\"\xf4\x90\x80\x80\"", "\"\xf7\xbf\xbf\xbf\"", "\"\xed\xa0\x80\"",
        "\"\\uD83D\\u0041\"", "\"\\uD83D\xc3\xa9\"", "\"\\U0041\"", "\"\\u12G4\"",
        "{\"a\":1,\"b\xff\":2}", "[\"ok\", \"abcdefghij\\q\"]", "{\"key\": \"value\", \"k\xc3\xa9y\": [\"x\"]}",
    };
    for (const char *c : cases) expectSameEitherWay(c);
}

TEST(QuickStrings, PlainStringsSkipTheScratch) {
    CountingBuilder builder;
    makeQuick(builder);
    // Far more than the built-in units after the quotes, all plain.
    const std::string document = "[\"" + run(50000) + "\", \"b\", {\"key\": \"\"}]";
    Value *v = builder.decode(document);
    ASSERT_NE(v, nullptr) << builder.hooks.errorText;
    EXPECT_EQ(v->items[0]->text.size(), 50000u);
    EXPECT_EQ(QuickLog::current().asciiCalls, 4);
    EXPECT_EQ(QuickLog::current().bitsCalls, 0);
    EXPECT_EQ(MemoryLog::current().allocations, 0);
    builder.expectBalanced();
}

// The units of a scratch block taken for a string of `length` bytes lie
// between its length and its length plus one widening block of slack.
void expectSizedByString(size_t bytes, size_t length) {
    EXPECT_GE(bytes, length * sizeof(uint32_t));
    EXPECT_LE(bytes, (length + 16) * sizeof(uint32_t));
}

TEST(QuickStrings, TakeTheScratchByTheStringOnlyWhenCodePointsAreNeeded) {
    CountingBuilder builder;
    makeQuick(builder);
    // The plain first string needs no scratch; the second one, of 40004
    // bytes (an escaped quote does not end it, an escaped backslash before
    // its quote does not hide its end), takes a block of its own size, not
    // of the 100000 bytes after it; the third, longer still, grows it once
    // to its own size.
    const std::string letters = run(40000);
    const std::string document = "[\"" + run(100) + "\",\"\\\"" + letters + "\\\\\",\"" + run(60000) +
                                 "\xc3\xa9\",\"" + run(40000) + "\"]";
    Value *v = builder.decode(document);
    ASSERT_NE(v, nullptr) << builder.hooks.errorText;
    EXPECT_EQ(v->items[1]->text, U"\"" + std::u32string(letters.begin(), letters.end()) + U"\\");
    EXPECT_EQ(v->items[2]->text.size(), 60001u);
    const MemoryLog &log = MemoryLog::current();
    EXPECT_EQ(log.allocations, 1);
    EXPECT_EQ(log.reallocations, 1);
    ASSERT_EQ(log.sizes.size(), 2u);
    expectSizedByString(log.sizes[0], 40004);
    expectSizedByString(log.sizes[1], 60002);
    EXPECT_EQ(QuickLog::current().asciiCalls, 2);
    EXPECT_EQ(QuickLog::current().bitsCalls, 2);
    builder.expectBalanced();
}

TEST(QuickStrings, ShortStringsInALongDocumentTakeNoScratch) {
    CountingBuilder builder;
    makeQuick(builder);
    std::string document = "[";
    for (int i = 0; i < 6000; ++i) document += "\"caf\xc3\xa9\\n\\u00e9\\\"x\", ";
    document += "\"end\"]";
    Value *v = builder.decode(document);
    ASSERT_NE(v, nullptr) << builder.hooks.errorText;
    EXPECT_EQ(v->items.size(), 6001u);
    EXPECT_EQ(v->items[5999]->text, U"caf\u00e9\n\u00e9\"x");
    EXPECT_EQ(MemoryLog::current().allocations, 0);
    builder.expectBalanced();
}

TEST(QuickStrings, MatchThePlainReaderOnStringsAroundTheScratchSize) {
    // Strings of about the built-in units (and, after a first one that
    // moves the scratch to the heap, of about that block), with more input
    // after them, their breaker at the start or near the end so that the
    // last blocks are widened close to the string's end; escaped quotes and
    // backslashes, and faults, must not fool the sizing.
    const std::string grow = "\"\\n" + run(40000) + "\", ";
    for (const std::string &prefix : {std::string(), grow}) {
        const size_t base = prefix.empty() ? 32768 : 40001;
        for (size_t length = base - 20; length <= base + 20; ++length) {
            for (const std::string &breaker : {std::string("\\n"), std::string("\\\""), std::string("\\\\"),
                                               std::string("\\\\\\\""), std::string("\xc3\xa9"),
                                               std::string("\\u12"), std::string("\xc3"), std::string(1, '\0')}) {
                const std::string early = breaker + run(length);
                const std::string late = run(length) + breaker + run(3);
                for (const std::string &body : {early, late}) {
                    expectSameEitherWay("[" + prefix + "\"" + body + "\", \"" + run(40000) + "\"]");
                }
            }
        }
    }
}

TEST(QuickStrings, ReportAFailedReserveAtTheQuote) {
    CountingBuilder builder;
    makeQuick(builder);
    MemoryLog::current().failNext = true;
    EXPECT_EQ(builder.decode("[1,\"\xc3\xa9" + run(40000) + "\"]"), nullptr);
    ASSERT_NE(builder.hooks.errorText, nullptr);
    EXPECT_STREQ(builder.hooks.errorText, "Could not reserve memory block");
    EXPECT_EQ(builder.errorOffset(), 3);
    builder.expectBalanced();
}

TEST(QuickStrings, AFailingMakerGivesNullWithoutMessage) {
    for (const char *input : {"[\"abc\"]", "[\"ab\\nc\"]"}) {
        CountingBuilder builder;
        makeQuick(builder);
        builder.failAtCall = 2;  // the string, after the array
        EXPECT_EQ(builder.decode(input), nullptr);
        EXPECT_EQ(builder.hooks.errorText, nullptr);
        builder.expectBalanced();
    }
}

TEST(QuickStrings, LeaveCursorAndKindAsDocumented) {
    for (const char *input : {"\"abc\"x", "\"a\\nc\"x", "\"\xc3\xa9\"x"}) {
        DirectRead read(input);
        makeQuick(read.builder);
        Value *v = static_cast<Value *>(readString(read.state.get()));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(read.cursorOffset(), static_cast<long>(std::string(input).size() - 1));
        EXPECT_EQ(read.state->lastKind, KindText);
    }
    DirectRead read("\"abc\\q" + run(20) + "\"");
    makeQuick(read.builder);
    read.state->lastKind = KindText;
    EXPECT_EQ(readString(read.state.get()), nullptr);
    EXPECT_EQ(read.cursorOffset(), 1);
    EXPECT_EQ(read.state->lastKind, KindInvalid);
}

}  // namespace
}  // namespace quarl_test
