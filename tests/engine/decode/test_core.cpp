// The driver, dispatcher, literals and containers: what they build, the
// errors and where they point, and that every value made leaves exactly once.
#include <string>

#include "counting_builder.h"

namespace quarl_test {
namespace {

// Tables of inputs are run through a fresh CountingBuilder each time, and loops add generated
// blank runs, nesting depths and failing slot calls. The builder turns the result into text with
// describe, so a whole document is checked by comparing one string. expectFailure serves both the
// failure table and the generated cases. expectBalanced comes last in a check, as it looks at how
// the values and scratch blocks ended up. Constructing a builder clears the shared MemoryLog, so
// the check on one builder has to run before the next is made.
struct Decoded {
    const char *input;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Decoded.
// Without it a failing case would be printed as the raw bytes of the struct, which are just two
// pointers.
void PrintTo(const Decoded &c, std::ostream *os) { *os << c.input; }

class CoreDecodes : public ::testing::TestWithParam<Decoded> {};

TEST_P(CoreDecodes, BuildsTheDocument) {
    CountingBuilder builder;
    Value *result = builder.decode(GetParam().input);
    EXPECT_EQ(builder.hooks.errorText, nullptr) << builder.hooks.errorText;
    // describe gives "<null>" for a null result, so a failed decode shows up here as a text
    // mismatch and not as a crash.
    EXPECT_EQ(CountingBuilder::describe(result), GetParam().expected);
    builder.expectBalanced();
}

// Some of these fix leniencies: an object may end in a comma (an array may not, see kArray1), a
// repeated key keeps both members in input order, and a lone '-' reads as the int32 0.
INSTANTIATE_TEST_SUITE_P(Documents, CoreDecodes, ::testing::Values(
    Decoded{"[]", "[]"},
    Decoded{"[ ]", "[]"},
    Decoded{"{}", "{}"},
    Decoded{"{ }", "{}"},
    Decoded{" \t\n\r[ \t\n\r1 \t\n\r, \t\n\r2 \t\n\r] \t\n\r", "[i32:1,i32:2]"},
    Decoded{"{\"a\": [1, 2.5]}", "{\"a\":[i32:1,d:2.5]}"},
    Decoded{"{\"a\":1,}", "{\"a\":i32:1}"},
    Decoded{"{\"a\":1,\"a\":2}", "{\"a\":i32:1,\"a\":i32:2}"},
    Decoded{"{ \"a\" : { \"b\" : [ {} , [ ] ] } }", "{\"a\":{\"b\":[{},[]]}}"},
    Decoded{"[true,false,null]", "[true,false,null]"},
    Decoded{"true", "true"},
    Decoded{"false", "false"},
    Decoded{"null", "null"},
    Decoded{"\"x\"", "\"x\""},
    Decoded{"-1", "i32:-1"},
    Decoded{"[-,1]", "[i32:0,i32:1]"},
    Decoded{"[[[]],{}]", "[[[]],{}]"}));

// The input is a std::string and not a char pointer because some cases hold a NUL inside the text,
// which has to count towards the length passed to the decoder.
struct Failure {
    std::string input;
    const char *message;
    long errorAt;  // offset from the buffer start; -1 is one before it
};

// PrintToString escapes control characters and embedded NULs, which several of these inputs
// contain.
void PrintTo(const Failure &c, std::ostream *os) { *os << ::testing::PrintToString(c.input); }

// Must return void, since ASSERT_NE leaves the function with a plain return. That ends only this
// helper: a calling loop goes on to its next case.
void expectFailure(const Failure &c, bool preciseDoubles = false) {
    SCOPED_TRACE("input: " + c.input);
    CountingBuilder builder(preciseDoubles);
    Value *result = builder.decode(c.input);
    EXPECT_EQ(result, nullptr);
    ASSERT_NE(builder.hooks.errorText, nullptr);
    EXPECT_STREQ(builder.hooks.errorText, c.message);
    EXPECT_EQ(builder.errorOffset(), c.errorAt);
    builder.expectBalanced();
}

class CoreFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(CoreFailures, ReportsMessageAndPositionAndReleasesAll) { expectFailure(GetParam()); }

// Where errorAt points depends on the message. kExpected, kArray1, kTrailing and the literal
// messages give the byte before the trouble: "[1,]" has its ']' at 3 and reports 2. kArray2,
// kColon and kObject give the offending byte itself: "[1 2]" reports 3. kKey gives the last byte
// of the value found in place of the key, which is read whole first: "{null:2}" reports 4.
const char kExpected[] = "Expected object or value";
const char kArray1[] = "Unexpected character found when decoding array value (1)";
const char kArray2[] = "Unexpected character found when decoding array value (2)";
const char kKey[] = "Key name of object must be 'string' when decoding 'object'";
const char kColon[] = "No ':' found when decoding object value";
const char kObject[] = "Unexpected character in found when decoding object value";
const char kTrailing[] = "Trailing data";

INSTANTIATE_TEST_SUITE_P(Messages, CoreFailures, ::testing::Values(
    Failure{"", kExpected, -1},
    Failure{" \t\r\n", kExpected, 3},
    Failure{"\f[]", kExpected, -1},
    Failure{"\v[]", kExpected, -1},
    Failure{"x", kExpected, -1},
    Failure{"[", kExpected, 0},
    Failure{"[,]", kExpected, 0},
    Failure{"[1,,2]", kExpected, 2},
    Failure{"{,}", kExpected, 0},
    Failure{"{\"a\":}", kExpected, 4},
    Failure{"[1,]", kArray1, 2},
    Failure{"[\"a\", {\"b\":[1]} , ]", kArray1, 17},
    Failure{"[1 2]", kArray2, 3},
    Failure{"[truex]", kArray2, 5},
    Failure{"[1", kArray2, 2},
    Failure{"[{\"a\":[1,2]} x]", kArray2, 13},
    Failure{"{\"a\" 1}", kColon, 5},
    Failure{"{\"a\"", kColon, 4},
    Failure{"{\"a\":1 \"b\":2}", kObject, 7},
    Failure{"{\"a\":[1,{}]", kObject, 11},
    Failure{"{1:2}", kKey, 1},
    Failure{"{null:2}", kKey, 4},
    Failure{"{[\"x\"]:1}", kKey, 5},
    Failure{"{{\"a\":\"b\"}:1}", kKey, 9},
    Failure{"{[]:1}", kKey, 2},
    Failure{"{ {} :1}", kKey, 3},
    Failure{"{\"a\":1, 2.5:3}", kKey, 10},
    Failure{"tru", "Unexpected character found when decoding 'true'", -1},
    Failure{"[trUe]", "Unexpected character found when decoding 'true'", 0},
    Failure{"fals", "Unexpected character found when decoding 'false'", -1},
    Failure{"[1,falsy]", "Unexpected character found when decoding 'false'", 2},
    Failure{"nul", "Unexpected character found when decoding 'null'", -1},
    Failure{"{\"a\":nil}", "Unexpected character found when decoding 'null'", 4},
    Failure{"truex", kTrailing, 3},
    Failure{"1 2", kTrailing, 1},
    Failure{"[] ]", kTrailing, 2},
    Failure{"{\"a\":[1,\"b\"]}x", kTrailing, 12},
    Failure{std::string("[1]\0", 4), kTrailing, 2},
    Failure{std::string("\"a\"\0 ", 5), kTrailing, 2}));

// Blank runs of indented text: a line break and spaces, of every length
// around the scan's blocks, before a value, before other blanks, and ending
// the input (where the block must not be read past the terminator).
TEST(CoreBlanks, IndentationRunsOfEveryLengthEndWhereTheBlanksDo) {
    for (size_t spaces = 0; spaces <= 34; ++spaces) {
        const std::string run = "\n" + std::string(spaces, ' ');
        SCOPED_TRACE("spaces: " + std::to_string(spaces));
        // Each ending stops the run of spaces in a different way: straight at the next token, or
        // at another blank that the scan must also pass over.
        for (const char *more : {"", "\t", "\n ", "\r\n", " \n"}) {
            SCOPED_TRACE(::testing::PrintToString(more));
            const std::string blanks = run + more;
            // Between them the two documents put the run after a comma, before and after a colon,
            // after a key, and before either closing bracket.
            for (const std::string &document :
                 {"[0," + blanks + "1" + blanks + "]", "{\"a\"" + blanks + ":" + blanks + "1" + blanks + "}"}) {
                CountingBuilder builder;
                Value *result = builder.decode(document);
                EXPECT_EQ(builder.hooks.errorText, nullptr) << builder.hooks.errorText;
                EXPECT_EQ(CountingBuilder::describe(result), document[0] == '[' ? "[i32:0,i32:1]" : "{\"a\":i32:1}");
                builder.expectBalanced();
            }
        }
        {
            CountingBuilder builder;
            EXPECT_EQ(CountingBuilder::describe(builder.decode("[0]" + run)), "[i32:0]");
            builder.expectBalanced();
        }
        const std::string open = "[0," + run;
        // The value is missing, so the trouble is the terminator at offset size() and errorAt is
        // one less. With no spaces, "[0,\n" has 4 bytes and reports 3.
        expectFailure(Failure{open, kExpected, static_cast<long>(open.size()) - 1});
        const std::string stray = "[0," + run + "x";
        // Here the 'x' is the last byte, at size() - 1, and errorAt is the byte before it.
        expectFailure(Failure{stray, kExpected, static_cast<long>(stray.size()) - 2});
    }
}

// The closing text is repeated as it is, so a step that opens two containers must give both
// closers in the right order: two steps of "[{\"k\":" and "}]" around 1 make [{"k":[{"k":1}]}].
std::string nested(int levels, const char *open, const char *close, const char *inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

TEST(CoreDepth, AcceptsTheLimitAndRejectsOneLevelMore) {
    const char kDepth[] = "Reached object decoding depth limit";
    struct Shape {
        const char *open;
        const char *close;
        // Containers opened by one repeat of `open`; it divides the limit of 1024, so the mixed
        // shape takes 512 steps to reach the same depth.
        int levelsPerStep;
    };
    for (const Shape &s : {Shape{"[", "]", 1}, Shape{"{\"k\":", "}", 1}, Shape{"[{\"k\":", "}]", 2}}) {
        SCOPED_TRACE(s.open);
        const int steps = 1024 / s.levelsPerStep;
        {
            CountingBuilder builder;
            Value *result = builder.decode(nested(steps, s.open, s.close, "1"));
            EXPECT_NE(result, nullptr);
            EXPECT_EQ(builder.hooks.errorText, nullptr);
            builder.expectBalanced();
        }
        // One more array inside the deepest level; errorAt is the byte
        // before its '['.
        std::string inner = "[1]";
        // The first "[1]" is the innermost array, because each outer '[' is followed by another
        // '[' or a '{'. For the plain array shape it starts at 1024, so errorAt is 1023.
        const std::string text = nested(steps, s.open, s.close, inner.c_str());
        expectFailure(Failure{text, kDepth, static_cast<long>(text.find("[1]")) - 1});
    }
}

TEST(CoreDriver, ClearsOldErrorOutputsOnSuccess) {
    CountingBuilder builder;
    // The hooks start out zeroed, so without these non-null markers the null checks below would
    // pass even if the decoder never wrote the outputs.
    builder.hooks.errorText = "stale";
    builder.hooks.errorAt = "stale";
    EXPECT_NE(builder.decode("[1]"), nullptr);
    EXPECT_EQ(builder.hooks.errorText, nullptr);
    EXPECT_EQ(builder.hooks.errorAt, nullptr);
}

// A slot that returns null ends the read with no message, and every level
// releases what it holds: the document gives null, errorText stays null and
// each value that was made leaves exactly once. Tried for every slot call.
TEST(CoreBuilderFailure, EveryFailingSlotCallEndsCleanly) {
    const std::string documents[] = {
        "{\"k\":[1,-2,3000000000,18446744073709551615,2.5,\"s\",true,false,null,{},[]],"
        "\"n\":{\"x\":\"y\",\"z\":[{\"q\":[[]]}]}}",
        "[[1,[2,[3]]],{\"a\":{\"b\":{}}}]",
        "\"lone\"",
        "[1] ",
        "[1] x",
    };
    for (const std::string &document : documents) {
        SCOPED_TRACE(document);
        CountingBuilder complete;
        // The result is not checked, as "[1] x" fails with trailing data. This run only counts the
        // making calls, which are the same up to the failing one in each later run.
        complete.decode(document);
        const int calls = complete.makerCalls;
        ASSERT_GT(calls, 0);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            CountingBuilder builder;
            builder.failAtCall = n;
            EXPECT_EQ(builder.decode(document), nullptr);
            // For "[1] x" this also shows that the null slot ends the read before the trailing
            // data is reported.
            EXPECT_EQ(builder.hooks.errorText, nullptr);
            builder.expectBalanced();
        }
    }
}

// The container makers are the easy ones to overlook: a null array or object
// must not be handed elements or dropped.
TEST(CoreBuilderFailure, NullContainerStopsBeforeUse) {
    struct Case {
        const char *input;
        int failingCall;
        // One less than failingCall, as each earlier call made a value. In "{\"a\":[1]}" the
        // object and the key are made, then call 3, the inner array, gives null.
        int valuesMade;
    };
    for (const Case &c : {Case{"[1,2]", 1, 0}, Case{"{\"a\":1}", 1, 0},
                          Case{"{\"a\":[1]}", 3, 2}, Case{"[[],{\"b\":2}]", 3, 2}}) {
        SCOPED_TRACE(c.input);
        CountingBuilder builder;
        builder.failAtCall = c.failingCall;
        EXPECT_EQ(builder.decode(c.input), nullptr);
        EXPECT_EQ(builder.hooks.errorText, nullptr);
        // No making call may follow the one that gave null. Handing elements to the null
        // container, or dropping it, would be recorded in `faults` and reported by expectBalanced.
        EXPECT_EQ(builder.makerCalls, c.failingCall);
        EXPECT_EQ(static_cast<int>(builder.values.size()), c.valuesMade);
        builder.expectBalanced();
    }
}

}  // namespace
}  // namespace quarl_test
