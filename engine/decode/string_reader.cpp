// Reads one JSON string into the scratch as code points and hands the run to
// makeString in one call.
#include <cstdlib>

#include "engine/decode/parser_state.h"
#include "engine/decode/string_tables.h"

namespace quarl {

namespace {

const char kNoMemory[] = "Could not reserve memory block";
const char kUnmatchedQuote[] = "Unmatched ''\"' when when decoding 'string'";
const char kBadLeadByte[] = "Invalid UTF-8 sequence length when decoding 'string'";
const char kBadOctet[] = "Invalid octet in UTF-8 sequence when decoding 'string'";
const char kOverlong2[] = "Overlong 2 byte UTF-8 sequence detected when decoding 'string'";
const char kOverlong3[] = "Overlong 3 byte UTF-8 sequence detected when encoding string";
const char kOverlong4[] = "Overlong 4 byte UTF-8 sequence detected when decoding 'string'";
const char kUnterminatedEscape[] = "Unterminated escape sequence when decoding 'string'";
const char kUnrecognizedEscape[] = "Unrecognized escape sequence when decoding 'string'";
const char kUnterminatedUnicode[] = "Unterminated unicode escape sequence when decoding 'string'";
const char kBadUnicodeDigit[] =
    "Unexpected character in unicode escape sequence when decoding 'string'";
const char kUnpairedHigh[] = "Unpaired high surrogate when decoding 'string'";

// The most units whose byte size still fits a 64-bit size: 2^62 - 1.
constexpr uint64_t kMaxUnitCount = (uint64_t{1} << 62) - 1;

typedef const unsigned char *Bytes;

// The sequence decoders test each continuation byte in order, so none reads
// past a NUL (whose bit 7 is clear). Each gives null and the code point, or
// the message of the fault.
inline const char *decodeTwoBytes(Bytes p, uint32_t *codePoint) {
    if (!(p[1] & 0x80)) return kBadOctet;
    const uint32_t value = (uint32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    if (value <= 0x7F) return kOverlong2;
    *codePoint = value;
    return nullptr;
}

inline const char *decodeThreeBytes(Bytes p, uint32_t *codePoint) {
    if (!(p[1] & 0x80) || !(p[2] & 0x80)) return kBadOctet;
    const uint32_t value = (uint32_t{p[0]} & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    if (value <= 0x7FF) return kOverlong3;
    *codePoint = value;
    return nullptr;
}

inline const char *decodeFourBytes(Bytes p, uint32_t *codePoint) {
    if (!(p[1] & 0x80) || !(p[2] & 0x80) || !(p[3] & 0x80)) return kBadOctet;
    const uint32_t value = (uint32_t{p[0]} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 |
                           (uint32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    if (value <= 0xFFFF) return kOverlong4;
    *codePoint = value;
    return nullptr;
}

// The four hex digits of a \u escape, read one at a time up to the first
// fault.
inline const char *readHexUnit(Bytes p, uint32_t *unit) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t digit = kHexDigitValues[p[i]];
        if (digit == kNotHex) return p[i] ? kBadUnicodeDigit : kUnterminatedUnicode;
        value = value << 4 | digit;
    }
    *unit = value;
    return nullptr;
}

inline bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A high surrogate is followed by something other than a \u escape: that item
// fails with its own message if it is malformed, else the pair is unpaired.
[[gnu::cold, gnu::noinline]] const char *faultAfterHighSurrogate(Bytes p) {
    uint32_t ignored = 0;
    const char *fault = nullptr;
    switch (kByteClasses[*p]) {
    case ClassEnd: return kUnmatchedQuote;
    case ClassBadLead: return kBadLeadByte;
    case ClassLead2: fault = decodeTwoBytes(p, &ignored); break;
    case ClassLead3: fault = decodeThreeBytes(p, &ignored); break;
    case ClassLead4: fault = decodeFourBytes(p, &ignored); break;
    case ClassEscape:
        if (!p[1]) return kUnterminatedEscape;
        if (!kEscapeUnits[p[1]]) return kUnrecognizedEscape;
        break;
    default: break;
    }
    return fault ? fault : kUnpairedHigh;
}

void *allocateBlock(DecoderHooks *hooks, size_t size) {
    return hooks->allocate ? hooks->allocate(size) : std::malloc(size);
}

void *reallocateBlock(DecoderHooks *hooks, void *block, size_t size) {
    return hooks->reallocate ? hooks->reallocate(block, size) : std::realloc(block, size);
}

void releaseBlock(DecoderHooks *hooks, void *block) {
    if (hooks->deallocate) hooks->deallocate(block);
    else std::free(block);
}

// Makes the scratch exactly `remaining` units large. On failure the scratch
// is inlineUnits again, with any block already released.
[[gnu::cold, gnu::noinline]] bool reserveUnits(ParserState *state, size_t remaining) {
    if (uint64_t{remaining} > kMaxUnitCount) return false;
    DecoderHooks *hooks = state->hooks;
    const size_t bytes = remaining * sizeof(uint32_t);
    void *block;
    if (!state->unitsOnHeap) {
        block = allocateBlock(hooks, bytes);
        if (!block) return false;
        state->unitsOnHeap = 1;
    } else {
        block = reallocateBlock(hooks, state->unitsBegin, bytes);
        if (!block) {
            // The old block is still ours; release it here so the driver
            // does not release it a second time.
            releaseBlock(hooks, state->unitsBegin);
            state->unitsBegin = state->inlineUnits;
            state->unitsEnd = state->inlineUnits + kInlineUnitCount;
            state->unitsOnHeap = 0;
            return false;
        }
    }
    state->unitsBegin = static_cast<uint32_t *>(block);
    state->unitsEnd = state->unitsBegin + remaining;
    return true;
}

// The cursor stays one past the opening quote, so errorAt is the quote.
[[gnu::cold, gnu::noinline]] DecodedValue failString(ParserState *state, const char *message) {
    setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

}  // namespace

void releaseUnits(ParserState *state) {
    if (state->unitsOnHeap) releaseBlock(state->hooks, state->unitsBegin);
}

DecodedValue readString(ParserState *state) {
    state->lastKind = KindInvalid;
    const char *start = ++state->cursor;

    // No character yields more code points than the bytes it takes, so room
    // for the rest of the input is room for the string, and the scan below
    // makes no capacity check.
    const size_t remaining = static_cast<size_t>(state->end - start);
    if (remaining > static_cast<size_t>(state->unitsEnd - state->unitsBegin) &&
        !reserveUnits(state, remaining)) {
        return failString(state, kNoMemory);
    }

    Bytes p = reinterpret_cast<Bytes>(start);
    uint32_t *out = state->unitsBegin;
    const char *fault;
    for (;;) {
        uint32_t codePoint;
        switch (kByteClasses[*p]) {
        case ClassSingle:
            *out++ = *p++;
            continue;
        case ClassLead2:
            if ((fault = decodeTwoBytes(p, &codePoint))) return failString(state, fault);
            *out++ = codePoint;
            p += 2;
            continue;
        case ClassLead3:
            if ((fault = decodeThreeBytes(p, &codePoint))) return failString(state, fault);
            *out++ = codePoint;
            p += 3;
            continue;
        case ClassLead4:
            if ((fault = decodeFourBytes(p, &codePoint))) return failString(state, fault);
            *out++ = codePoint;
            p += 4;
            continue;
        case ClassEscape: {
            if (const uint8_t unit = kEscapeUnits[p[1]]) {
                *out++ = unit;
                p += 2;
                continue;
            }
            if (p[1] != 'u') return failString(state, p[1] ? kUnrecognizedEscape : kUnterminatedEscape);
            if ((fault = readHexUnit(p + 2, &codePoint))) return failString(state, fault);
            p += 6;
            if (!isHighSurrogate(codePoint)) {
                // Lone low surrogates and U+0000 pass through as they are.
                *out++ = codePoint;
                continue;
            }
            // The low half must follow at once as another \u escape.
            if (p[0] != '\\' || p[1] != 'u') return failString(state, faultAfterHighSurrogate(p));
            uint32_t low;
            if ((fault = readHexUnit(p + 2, &low))) return failString(state, fault);
            if (!isLowSurrogate(low)) return failString(state, kUnpairedHigh);
            *out++ = ((codePoint - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
            p += 6;
            continue;
        }
        case ClassQuote:
            state->cursor = reinterpret_cast<const char *>(p + 1);
            state->lastKind = KindText;
            return state->hooks->makeString(state->userData, state->unitsBegin, out);
        case ClassEnd:
            return failString(state, kUnmatchedQuote);
        default:
            return failString(state, kBadLeadByte);
        }
    }
}

}  // namespace quarl
