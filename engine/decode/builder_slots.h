// How the readers reach the builder on their hot paths: a record of static
// functions that the readers are templates over. HookSlots goes through the
// caller's DecoderHooks, as decodeDocument does; a caller whose builder is
// known when it is compiled may instantiate the readers with slots of its own
// (see decodeDocumentWith), so that making numbers, strings and containers
// inlines into the value loop.
//
// Such slots must behave exactly as the record's slots of the same names (the
// readers' cold paths still call through the record: makeString,
// makeStringWithBits, addMember, addElement, dropValue), and say by
// quickStrings, wholeArrays and wholeObjects which of the record's optional
// slots are set.
//
// One slot has no counterpart in the record: with kTwoByteStrings true,
// makeTwoByteString(state, bytes, length, count, bits) is given each string
// whose bytes[0 .. length) (in the input, not NUL-terminated after it) are
// plain bytes (as for makeAsciiString) and well-formed two-byte UTF-8
// sequences (lead 0xC2 to 0xDF, then 0x80 to 0xBF), at least one; count is
// the number of code points, bits as for makeStringWithBits. It must make
// the string that makeStringWithBits makes of those code points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/decode/parser_state.h"

namespace quarl {

struct HookSlots {
    static constexpr bool kTwoByteStrings = false;
    static bool quickStrings(const ParserState *state) { return state->hooks->makeAsciiString != nullptr; }
    static bool wholeArrays(const ParserState *state) { return state->hooks->makeArrayOf != nullptr; }
    static bool wholeObjects(const ParserState *state) { return state->hooks->makeObjectOf != nullptr; }

    static DecodedValue makeAsciiString(ParserState *state, const char *bytes, size_t length) {
        return state->hooks->makeAsciiString(state->userData, bytes, length);
    }
    static DecodedValue makeInt32(ParserState *state, int32_t value) {
        return state->hooks->makeInt32(state->userData, value);
    }
    static DecodedValue makeInt64(ParserState *state, int64_t value) {
        return state->hooks->makeInt64(state->userData, value);
    }
    static DecodedValue makeUInt64(ParserState *state, uint64_t value) {
        return state->hooks->makeUInt64(state->userData, value);
    }
    static DecodedValue makeDouble(ParserState *state, double value) {
        return state->hooks->makeDouble(state->userData, value);
    }
    static DecodedValue makeTrue(ParserState *state) { return state->hooks->makeTrue(state->userData); }
    static DecodedValue makeFalse(ParserState *state) { return state->hooks->makeFalse(state->userData); }
    static DecodedValue makeNull(ParserState *state) { return state->hooks->makeNull(state->userData); }
    static DecodedValue makeArrayOf(ParserState *state, DecodedValue *elements, size_t count) {
        return state->hooks->makeArrayOf(state->userData, elements, count);
    }
    static DecodedValue makeObjectOf(ParserState *state, DecodedValue *members, size_t count) {
        return state->hooks->makeObjectOf(state->userData, members, count);
    }
};

}  // namespace quarl
