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
    static int &twoByteCalls() {
        static int count = 0;
        return count;
    }
    // Two-byte text, decoded here into the code points that the record's
    // path gives makeString; the bits are checked against them.
    static constexpr bool kTwoByteStrings = true;
    static DecodedValue makeTwoByteString(ParserState *s, const char *b, size_t n, size_t count, uint32_t bits) {
        ++calls();
        ++twoByteCalls();
        std::vector<uint32_t> units;
        uint32_t all = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char lead = static_cast<unsigned char>(b[i]);
            uint32_t unit = lead;
            if (lead >= 0x80) {
                EXPECT_TRUE(lead >= 0xC2 && lead <= 0xDF && i + 1 < n) << "byte " << i;
                unit = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(b[++i]) & 0x3Fu);
            }
            all |= unit;
            units.push_back(unit);
        }
        EXPECT_EQ(units.size(), count);
        EXPECT_EQ(all & ~bits, 0u);
        EXPECT_LT(bits, 0x800u);
        return s->hooks->makeString(s->userData, units.data(), units.data() + units.size());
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
        "\"\\ud800\"", "[1.000000000000000000000000001]", std::string(1025, '['),
        // Two-byte text: alone, among plain bytes, past a block of them,
        // at each end of the range of leads; then text the quick path
        // leaves to the code points (an escape, a longer sequence, a stray
        // continuation, overlong and cut sequences, the end of the input).
        "[\"\xc3\xa9\",\"Zo\xc3\xab M\xc3\xbcller\",\"\xd0\x9f\xd1\x80\xd0\xb8\",\"\xc2\x80\xdf\xbf\"]",
        "{\"k\xc3\xa9\":\"" + std::string(40, 'a') + "\xc3\xa9" + std::string(40, 'b') + "\xc3\xa9\"}",
        "[\"\xc3\xa9\\n\",\"\xc3\xa9\xe2\x82\xac\",\"\xc3\xa9\x80\",\"\xc3\xa9\xc3\xc3\"]",
        "[\"a\xc1\xbf\"]", "[\"a\xc3\x28\"]", "[\"\xc3\xa9", "[\"\xc3", "[\"\xc3\xa9\x01\"]"};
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
    CountedSlots::twoByteCalls() = 0;
    decodeOnce("[\"caf\xc3\xa9\",\"\xc3\xa9\\n\",\"\xd7\x90\"]", false, true);
    EXPECT_EQ(CountedSlots::twoByteCalls(), 2);
}

}  // namespace
}  // namespace quarl_test
