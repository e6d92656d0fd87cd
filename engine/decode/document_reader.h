// The document driver, the value dispatcher, the literal readers and the
// container readers: templates over the builder slots
// (engine/decode/builder_slots.h). decodeDocument is their instance for the
// hooks' record (core.cpp); a caller with slots of its own calls
// decodeDocumentWith.
#pragma once

#include <cstring>

#include "engine/attributes.h"
#include "engine/block_scan.h"
#include "engine/decode/number_reader.h"
#include "engine/decode/parser_state.h"
#include "engine/decode/string_reader.h"

namespace quarl {
namespace reader {

inline constexpr char kExpectedValue[] = "Expected object or value";
inline constexpr char kBadTrue[] = "Unexpected character found when decoding 'true'";
inline constexpr char kBadFalse[] = "Unexpected character found when decoding 'false'";
inline constexpr char kBadNull[] = "Unexpected character found when decoding 'null'";
inline constexpr char kDepthLimit[] = "Reached object decoding depth limit";
inline constexpr char kArrayCommaClose[] = "Unexpected character found when decoding array value (1)";
inline constexpr char kArraySeparator[] = "Unexpected character found when decoding array value (2)";
inline constexpr char kKeyNotString[] = "Key name of object must be 'string' when decoding 'object'";
inline constexpr char kNoColon[] = "No ':' found when decoding object value";
inline constexpr char kObjectSeparator[] = "Unexpected character in found when decoding object value";
inline constexpr char kTrailingData[] = "Trailing data";

template <class Slots>
DecodedValue readValue(ParserState *state);

// Elements and member values: numbers and strings go to their readers
// straight, without the call and the jump of the full dispatch.
template <class Slots>
inline DecodedValue readItem(ParserState *state) {
    const char c = *state->cursor;
    if (c == '"') return readStringWith<Slots>(state);
    if (static_cast<unsigned char>(c - '0') < 10 || c == '-') return readNumberWith<Slots>(state);
    return readValue<Slots>(state);
}

inline bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Indentation comes in long runs of spaces: after each blank, blocks of the
// scan layer (read only while all their bytes lie before `end`, where the
// terminator stands) show where the spaces stop.
inline constexpr ptrdiff_t kSpaceBlock = static_cast<ptrdiff_t>(scan::kBlockBytes);

// Marks of the bytes of the block at p that are not spaces.
inline scan::Block nonSpaces(const char *p) { return scan::otherBytes(scan::loadBlock(p), ' '); }

[[gnu::noinline]] inline const char *skipBlankRun(const char *p, const char *end) {
    while (isBlank(*p)) {
        ++p;
        while (end - p >= kSpaceBlock) {
            const scan::Block marks = nonSpaces(p);
            if (scan::anyMarked(marks)) {
                p += scan::firstMarked(marks);
                break;
            }
            p += kSpaceBlock;
        }
    }
    return p;
}

// Stops at the first other byte, the NUL terminator included. No blank, or
// one space, is the common case and is settled here; so is the blank run of
// indented text, a line break and fewer spaces than a block holds, without
// the call.
inline void skipBlanks(ParserState *state) {
    const char *p = state->cursor;
    if (static_cast<unsigned char>(*p) > ' ') return;
    if (*p == ' ' && static_cast<unsigned char>(p[1]) > ' ') {
        state->cursor = p + 1;
        return;
    }
    if (*p == '\n' && state->end - p > kSpaceBlock) {
        const scan::Block marks = nonSpaces(p + 1);
        if (scan::anyMarked(marks)) {
            const char *stop = p + 1 + scan::firstMarked(marks);
            if (static_cast<unsigned char>(*stop) > ' ') {
                state->cursor = stop;
                return;
            }
        }
    }
    state->cursor = skipBlankRun(p, state->end);
}

// Errors are reported at the byte before the cursor of the moment.
QUARL_COLD inline DecodedValue fail(ParserState *state, const char *message) {
    setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

// A container that fails releases itself (and what it already holds) and,
// after itself, a key it read but has not handed on.
QUARL_COLD inline DecodedValue abandon(ParserState *state, DecodedValue container, DecodedValue key,
                                       const char *message) {
    DecoderHooks *hooks = state->hooks;
    hooks->dropValue(state->userData, container);
    if (key) hooks->dropValue(state->userData, key);
    if (message) setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

// Compares the rest of a literal byte by byte; the NUL terminator never
// matches, so nothing past it is read.
inline bool literalFollows(const char *p, const char *rest) {
    for (; *rest; ++p, ++rest) {
        if (*p != *rest) return false;
    }
    return true;
}

template <class Slots>
DecodedValue readTrue(ParserState *state) {
    if (!literalFollows(state->cursor + 1, "rue")) return fail(state, kBadTrue);
    state->cursor += 4;
    state->lastKind = KindTrue;
    return Slots::makeTrue(state);
}

template <class Slots>
DecodedValue readFalse(ParserState *state) {
    if (!literalFollows(state->cursor + 1, "alse")) return fail(state, kBadFalse);
    state->cursor += 5;
    state->lastKind = KindFalse;
    return Slots::makeFalse(state);
}

template <class Slots>
DecodedValue readNull(ParserState *state) {
    if (!literalFollows(state->cursor + 1, "ull")) return fail(state, kBadNull);
    state->cursor += 4;
    state->lastKind = KindNull;
    return Slots::makeNull(state);
}

// Reads the rest of an open array into it element by element. With
// afterElement the cursor stands just past an element already added.
template <class Slots>
DecodedValue fillArray(ParserState *state, DecodedValue array, bool afterElement) {
    DecoderHooks *hooks = state->hooks;
    bool afterComma = false;
    for (;;) {
        if (!afterElement) {
            skipBlanks(state);
            if (*state->cursor == ']') {
                if (afterComma) return abandon(state, array, nullptr, kArrayCommaClose);
                ++state->cursor;
                break;
            }
            DecodedValue element = readItem<Slots>(state);
            if (!element) return abandon(state, array, nullptr, nullptr);
            hooks->addElement(state->userData, array, element);
        }
        afterElement = false;
        skipBlanks(state);
        const char separator = *state->cursor++;
        if (separator == ']') break;
        if (separator != ',') return abandon(state, array, nullptr, kArraySeparator);
        afterComma = true;
    }
    --state->depth;
    state->lastKind = KindInvalid;
    return array;
}

// An array made whole at its ']' (makeArrayOf): its elements gather on the
// value stack above those of the arrays around it. On failure the
// collected ones are dropped in order, and the stack is back at `base`.
QUARL_COLD inline DecodedValue abandonCollected(ParserState *state, size_t base, const char *message) {
    DecoderHooks *hooks = state->hooks;
    DecodedValue *first = state->valuesBegin + base;
    for (DecodedValue *value = first; value != state->valuesTop; ++value) hooks->dropValue(state->userData, *value);
    state->valuesTop = first;
    if (message) setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

// The array of the elements collected from `base` on; the stack is back at
// `base`. Null: the builder reports its own failure.
template <class Slots>
inline DecodedValue makeCollected(ParserState *state, size_t base) {
    DecodedValue *first = state->valuesBegin + base;
    const size_t count = static_cast<size_t>(state->valuesTop - first);
    state->valuesTop = first;
    return Slots::makeArrayOf(state, first, count);
}

// When the stack cannot grow, the elements so far become the array and the
// rest is appended in turn: short of memory, the builder decides.
template <class Slots>
QUARL_COLD DecodedValue fillArrayInTurn(ParserState *state, size_t base, DecodedValue element) {
    DecodedValue array = makeCollected<Slots>(state, base);
    if (!array) {
        state->hooks->dropValue(state->userData, element);
        return nullptr;
    }
    state->hooks->addElement(state->userData, array, element);
    return fillArray<Slots>(state, array, true);
}

template <class Slots>
DecodedValue readWholeArray(ParserState *state) {
    const size_t base = static_cast<size_t>(state->valuesTop - state->valuesBegin);
    ++state->cursor;
    state->lastKind = KindInvalid;
    bool afterComma = false;
    for (;;) {
        skipBlanks(state);
        if (*state->cursor == ']') {
            if (afterComma) return abandonCollected(state, base, kArrayCommaClose);
            ++state->cursor;
            break;
        }
        DecodedValue element = readItem<Slots>(state);
        if (!element) return abandonCollected(state, base, nullptr);
        if (state->valuesTop == state->valuesEnd && !growValues(state)) {
            return fillArrayInTurn<Slots>(state, base, element);
        }
        *state->valuesTop++ = element;
        skipBlanks(state);
        const char separator = *state->cursor++;
        if (separator == ']') break;
        if (separator != ',') return abandonCollected(state, base, kArraySeparator);
        afterComma = true;
    }
    --state->depth;
    state->lastKind = KindInvalid;
    return makeCollected<Slots>(state, base);
}

template <class Slots>
DecodedValue readArray(ParserState *state) {
    if (++state->depth > kMaxDepth) return fail(state, kDepthLimit);
    DecoderHooks *hooks = state->hooks;
    if (Slots::wholeArrays(state)) return readWholeArray<Slots>(state);
    DecodedValue array = hooks->makeArray(state->userData);
    if (!array) return nullptr;  // the builder reports its own failure
    ++state->cursor;
    state->lastKind = KindInvalid;
    return fillArray<Slots>(state, array, false);
}

// One member, from its key to past its value. On failure it returns false
// with the key read (to be dropped after the container, or null) and the
// message (null when a builder slot failed).
template <class Slots>
inline bool readMember(ParserState *state, DecodedValue *key, DecodedValue *value, const char **message) {
    *key = nullptr;
    *message = nullptr;
    DecodedValue name;
    if (*state->cursor == '"') {
        // The usual key, read without the dispatch; readString leaves
        // KindText behind exactly when it succeeds.
        name = readStringWith<Slots>(state);
        if (!name) return false;
    } else {
        state->lastKind = KindInvalid;
        name = readValue<Slots>(state);
        if (!name) return false;
        *key = name;
        // Only readString leaves KindText behind, and containers reset it.
        if (state->lastKind != KindText) {
            *message = kKeyNotString;
            return false;
        }
    }
    *key = name;
    skipBlanks(state);
    if (*state->cursor++ != ':') {
        *message = kNoColon;
        return false;
    }
    skipBlanks(state);
    *value = readItem<Slots>(state);
    return *value != nullptr;
}

// Reads the rest of an open object into it member by member. With
// afterMember the cursor stands just past a member already added.
template <class Slots>
DecodedValue fillObject(ParserState *state, DecodedValue object, bool afterMember) {
    DecoderHooks *hooks = state->hooks;
    for (;;) {
        if (!afterMember) {
            // Tested on every pass, so a comma just before '}' is accepted.
            skipBlanks(state);
            if (*state->cursor == '}') {
                ++state->cursor;
                break;
            }
            DecodedValue key, value;
            const char *message;
            if (!readMember<Slots>(state, &key, &value, &message)) return abandon(state, object, key, message);
            hooks->addMember(state->userData, object, key, value);
        }
        afterMember = false;
        skipBlanks(state);
        const char separator = *state->cursor++;
        if (separator == '}') break;
        if (separator != ',') return abandon(state, object, nullptr, kObjectSeparator);
    }
    --state->depth;
    state->lastKind = KindInvalid;
    return object;
}

// An object made whole at its '}' (makeObjectOf), its members gathered on
// the value stack as key and value in turn, as whole arrays gather theirs.
QUARL_COLD inline DecodedValue abandonCollectedMembers(ParserState *state, size_t base, DecodedValue key,
                                                       const char *message) {
    abandonCollected(state, base, nullptr);
    if (key) state->hooks->dropValue(state->userData, key);
    if (message) setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

template <class Slots>
inline DecodedValue makeCollectedObject(ParserState *state, size_t base) {
    DecodedValue *first = state->valuesBegin + base;
    const size_t count = static_cast<size_t>(state->valuesTop - first) / 2;
    state->valuesTop = first;
    return Slots::makeObjectOf(state, first, count);
}

template <class Slots>
QUARL_COLD DecodedValue fillObjectInTurn(ParserState *state, size_t base, DecodedValue key, DecodedValue value) {
    DecodedValue object = makeCollectedObject<Slots>(state, base);
    if (!object) {
        state->hooks->dropValue(state->userData, key);
        state->hooks->dropValue(state->userData, value);
        return nullptr;
    }
    state->hooks->addMember(state->userData, object, key, value);
    return fillObject<Slots>(state, object, true);
}

template <class Slots>
DecodedValue readWholeObject(ParserState *state) {
    const size_t base = static_cast<size_t>(state->valuesTop - state->valuesBegin);
    ++state->cursor;
    for (;;) {
        skipBlanks(state);
        if (*state->cursor == '}') {
            ++state->cursor;
            break;
        }
        DecodedValue key, value;
        const char *message;
        if (!readMember<Slots>(state, &key, &value, &message)) {
            return abandonCollectedMembers(state, base, key, message);
        }
        if (state->valuesEnd - state->valuesTop < 2 && !growValues(state)) {
            return fillObjectInTurn<Slots>(state, base, key, value);
        }
        state->valuesTop[0] = key;
        state->valuesTop[1] = value;
        state->valuesTop += 2;
        skipBlanks(state);
        const char separator = *state->cursor++;
        if (separator == '}') break;
        if (separator != ',') return abandonCollectedMembers(state, base, nullptr, kObjectSeparator);
    }
    --state->depth;
    state->lastKind = KindInvalid;
    return makeCollectedObject<Slots>(state, base);
}

template <class Slots>
DecodedValue readObject(ParserState *state) {
    if (++state->depth > kMaxDepth) return fail(state, kDepthLimit);
    DecoderHooks *hooks = state->hooks;
    if (Slots::wholeObjects(state)) return readWholeObject<Slots>(state);
    DecodedValue object = hooks->makeObject(state->userData);
    if (!object) return nullptr;  // the builder reports its own failure
    ++state->cursor;
    return fillObject<Slots>(state, object, false);
}

template <class Slots>
DecodedValue readValue(ParserState *state) {
    for (;;) {
        switch (*state->cursor) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
            ++state->cursor;
            continue;
        case '"':
            return readStringWith<Slots>(state);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return readNumberWith<Slots>(state);
        case '[':
            return readArray<Slots>(state);
        case '{':
            return readObject<Slots>(state);
        case 't':
            return readTrue<Slots>(state);
        case 'f':
            return readFalse<Slots>(state);
        case 'n':
            return readNull<Slots>(state);
        default:
            return fail(state, kExpectedValue);
        }
    }
}

template <class Slots>
DecodedValue decodeWithScratch(DecoderHooks *hooks, const char *data, size_t length, uint32_t *units,
                               size_t unitCount) {
    hooks->errorText = nullptr;
    hooks->errorAt = nullptr;
    ParserState state;
    initParserState(&state, hooks, data, length, units, unitCount);

    DecodedValue value = readValue<Slots>(&state);
    releaseUnits(&state);
    releaseValues(&state);
    if (hooks->errorText) return value;

    if (state.cursor < state.end) skipBlanks(&state);
    if (state.cursor == state.end || !value) return value;
    hooks->dropValue(hooks->userData, value);
    setError(&state, kTrailingData, positionBefore(state.cursor));
    return nullptr;
}

// The built-in scratch lives in a frame of its own, so that a caller that
// gives its scratch does not have this much of its stack taken.
template <class Slots>
[[gnu::noinline]] DecodedValue decodeWithBuiltInScratch(DecoderHooks *hooks, const char *data, size_t length) {
    uint32_t units[kInlineUnitCount];
    return decodeWithScratch<Slots>(hooks, data, length, units, kInlineUnitCount);
}

}  // namespace reader

// decodeDocument with the builder's hot slots reached through Slots.
template <class Slots>
DecodedValue decodeDocumentWith(DecoderHooks *hooks, const char *data, size_t length) {
    if (hooks->scratchUnits) {
        return reader::decodeWithScratch<Slots>(hooks, data, length, hooks->scratchUnits, hooks->scratchUnitCount);
    }
    return reader::decodeWithBuiltInScratch<Slots>(hooks, data, length);
}

}  // namespace quarl
