// The readers instantiated with slots of the caller's own (decodeDocumentWith),
// as the module does: the same values, messages and error positions as
// decodeDocument through the record, with every hot slot reached through the
// slots and every value leaving the engine once.
#include <string>
#include <vector>

#include "counting_builder.h"
#include "engine/decode/builder_slots.h"
#include "engine/decode/document_reader.h"

namespace quarl_test {
namespace {

// Plain strings go to the builder's makeString, so the values are those of
// the plain builder.
DecodedValue asciiAsString(void *u, const char *bytes, size_t length) {
    std::vector<uint32_t> units(bytes, bytes + length);
    return static_cast<CountingBuilder *>(u)->hooks.makeString(u, units.data(), units.data() + units.size());
}

// HookSlots with every optional slot known to be set, counting its calls.
struct CountedSlots : HookSlots {
    static int &calls() {
        static int count = 0;
        return count;
    }
    static constexpr bool quickStrings(const ParserState *) { return true; }
    static constexpr bool wholeArrays(const ParserState *) { return true; }
    static constexpr bool wholeObjects(const ParserState *) { return true; }
    static DecodedValue makeAsciiString(ParserState *s, const char *b, size_t n) {
        ++calls();
        return HookSlots::makeAsciiString(s, b, n);
    }
    static DecodedValue makeInt32(ParserState *s, int32_t v) { return ++calls(), HookSlots::makeInt32(s, v); }
    static DecodedValue makeInt64(ParserState *s, int64_t v) { return ++calls(), HookSlots::makeInt64(s, v); }
    static DecodedValue makeUInt64(ParserState *s, uint64_t v) { return ++calls(), HookSlots::makeUInt64(s, v); }
    static DecodedValue makeDouble(ParserState *s, double v) { return ++calls(), HookSlots::makeDouble(s, v); }
    static DecodedValue makeTrue(ParserState *s) { return ++calls(), HookSlots::makeTrue(s); }
    static DecodedValue makeFalse(ParserState *s) { return ++calls(), HookSlots::makeFalse(s); }
    static DecodedValue makeNull(ParserState *s) { return ++calls(), HookSlots::makeNull(s); }
    static DecodedValue makeArrayOf(ParserState *s, DecodedValue *e, size_t n) {
        return ++calls(), HookSlots::makeArrayOf(s, e, n);
    }
    static DecodedValue makeObjectOf(ParserState *s, DecodedValue *m, size_t n) {
        return ++calls(), HookSlots::makeObjectOf(s, m, n);
    }
};

struct Outcome {
    std::string text;
    std::string error;
    long at = 0;
};

Outcome decodeOnce(const std::string &input, bool precise, bool compiled) {
    CountingBuilder builder(precise);
    builder.makeWholeContainers();
    builder.hooks.makeAsciiString = &asciiAsString;
    std::vector<char> buffer(input.begin(), input.end());
    buffer.push_back('\0');
    builder.data = buffer.data();
    DecodedValue made = compiled ? decodeDocumentWith<CountedSlots>(&builder.hooks, buffer.data(), input.size())
                                 : decodeDocument(&builder.hooks, buffer.data(), input.size());
    Value *result = static_cast<Value *>(made);
    if (result) ++result->returned;
    builder.expectBalanced();
    Outcome outcome{CountingBuilder::describe(result), builder.hooks.errorText ? builder.hooks.errorText : ""};
    if (builder.hooks.errorText) outcome.at = builder.errorOffset();
    return outcome;
}

TEST(CompiledSlots, SameOutcomeAsTheRecord) {
    const std::vector<std::string> documents = {
        "[1,-2,3000000000,-9223372036854775808,18446744073709551615,2.5,-0.0,1e5,3.14159265358979323846]",
        "{\"a\":[true,false,null],\"b\":{\"c\":\"d\",\"\\u00e9\":\"caf\xc3\xa9\"},\"e\":[]}",
        " [ 1 , { \"k\" : \"v\" } ,\n   \"\\n\" ] ", "\"plain\"", "12", "-", "0.1e-400", "1e400",
        "[1,2,]", "{\"a\":1,}", "{1:2}", "[\"abc", "tru", "[1] x", "{\"a\" 1}", "[18446744073709551616]",
        "\"\\ud800\"", "[1.000000000000000000000000001]", std::string(1025, '[')};
    for (const std::string &input : documents) {
        for (bool precise : {false, true}) {
            SCOPED_TRACE(input + (precise ? " (precise)" : ""));
            const Outcome expected = decodeOnce(input, precise, false);
            CountedSlots::calls() = 0;
            const Outcome compiled = decodeOnce(input, precise, true);
            EXPECT_EQ(compiled.text, expected.text);
            EXPECT_EQ(compiled.error, expected.error);
            EXPECT_EQ(compiled.at, expected.at);
        }
    }
    // The hot slots are the compiled ones.
    CountedSlots::calls() = 0;
    decodeOnce("{\"a\":[1,2.5,true,\"x\"]}", false, true);
    EXPECT_EQ(CountedSlots::calls(), 7);  // two strings, three scalars, two containers
}

}  // namespace
}  // namespace quarl_test
