// Reads one JSON string into the scratch as code points and hands the run to
// makeString in one call.
#include <cstdlib>
#include <cstring>

#include "engine/attributes.h"
#include "engine/block_scan.h"
#include "engine/decode/builder_slots.h"
#include "engine/decode/parser_state.h"
#include "engine/decode/string_reader.h"
#include "engine/decode/string_tables.h"
#include "engine/utf8.h"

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
    const uint32_t value = assembleTwo(p);
    if (value < kFirstTwoByte) return kOverlong2;
    *codePoint = value;
    return nullptr;
}

inline const char *decodeThreeBytes(Bytes p, uint32_t *codePoint) {
    if (!(p[1] & 0x80) || !(p[2] & 0x80)) return kBadOctet;
    const uint32_t value = assembleThree(p);
    if (value < kFirstThreeByte) return kOverlong3;
    *codePoint = value;
    return nullptr;
}

inline const char *decodeFourBytes(Bytes p, uint32_t *codePoint) {
    if (!(p[1] & 0x80) || !(p[2] & 0x80) || !(p[3] & 0x80)) return kBadOctet;
    const uint32_t value = assembleFour(p);
    if (value < kFirstFourByte) return kOverlong4;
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

// A high surrogate is followed by something other than a \u escape: that item
// fails with its own message if it is malformed, else the pair is unpaired.
QUARL_COLD const char *faultAfterHighSurrogate(Bytes p) {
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
// is the first one again, with any block already released.
QUARL_COLD bool reserveUnits(ParserState *state, size_t remaining) {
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
            state->unitsBegin = state->firstUnits;
            state->unitsEnd = state->firstUnits + state->firstUnitCount;
            state->unitsOnHeap = 0;
            return false;
        }
    }
    state->unitsBegin = static_cast<uint32_t *>(block);
    state->unitsEnd = state->unitsBegin + remaining;
    return true;
}

// The cursor stays one past the opening quote, so errorAt is the quote.
QUARL_COLD DecodedValue failString(ParserState *state, const char *message) {
    setError(state, message, positionBefore(state->cursor));
    return nullptr;
}

}  // namespace

void releaseUnits(ParserState *state) {
    if (state->unitsOnHeap) releaseBlock(state->hooks, state->unitsBegin);
}

namespace {

using reader::kBlockSize;
using reader::stopMarks;

// Code points of plain bytes; a string that has any such has them in its
// code point bits (see makeStringWithBits), which needs no finer account.
constexpr uint32_t kPlainBits = 0x7F;

// Stores one code point; with kWide also gathers its bits.
template <bool kWide>
inline void store(uint32_t *&out, uint32_t &bits, uint32_t codePoint) {
    *out++ = codePoint;
    if (kWide) bits |= codePoint;
}

// The scan proper, from `p` on, with `out` the next free unit and `bits` the
// OR of the code points already stored (kWide only). The scratch has room
// for the rest of the input. kWide also widens runs of plain bytes a word at
// a time.
template <bool kWide>
DecodedValue readCodePoints(ParserState *state, Bytes p, uint32_t *out, uint32_t bits) {
    const Bytes end = reinterpret_cast<Bytes>(state->end);
    const char *fault;
    for (;;) {
        uint32_t codePoint;
        switch (kByteClasses[*p]) {
        case ClassSingle:
            if (kWide && *p < 0x80 && end - p >= kBlockSize) {
                // A run of plain bytes, widened a block at a time. Whole
                // blocks are written, which the scratch has room for (as
                // many units as input bytes up to `end`); only the plain
                // bytes count. The first byte is plain, so the first block
                // always moves on; the switch takes whatever ends the run.
                bits |= kPlainBits;
                for (;;) {
                    const scan::Block block = scan::loadBlock(p);
                    const scan::Block stops = stopMarks(block);
                    scan::widenBlock(out, block);
                    if (scan::anyMarked(stops)) {
                        const unsigned plain = scan::firstMarked(stops);
                        p += plain;
                        out += plain;
                        break;
                    }
                    p += kBlockSize;
                    out += kBlockSize;
                    if (end - p < kBlockSize) break;
                }
                continue;
            }
            store<kWide>(out, bits, *p++);
            continue;
        // Text in one script comes in runs of sequences of one length:
        // each run stays in its own loop rather than passing the dispatch
        // once per character.
        case ClassLead2:
            do {
                if ((fault = decodeTwoBytes(p, &codePoint))) return failString(state, fault);
                store<kWide>(out, bits, codePoint);
                p += 2;
            } while (kByteClasses[*p] == ClassLead2);
            continue;
        case ClassLead3:
            do {
                if ((fault = decodeThreeBytes(p, &codePoint))) return failString(state, fault);
                store<kWide>(out, bits, codePoint);
                p += 3;
            } while (kByteClasses[*p] == ClassLead3);
            continue;
        case ClassLead4:
            if ((fault = decodeFourBytes(p, &codePoint))) return failString(state, fault);
            store<kWide>(out, bits, codePoint);
            p += 4;
            continue;
        case ClassEscape: {
            if (const uint8_t unit = kEscapeUnits[p[1]]) {
                store<kWide>(out, bits, unit);
                p += 2;
                continue;
            }
            if (p[1] != 'u') return failString(state, p[1] ? kUnrecognizedEscape : kUnterminatedEscape);
            if ((fault = readHexUnit(p + 2, &codePoint))) return failString(state, fault);
            p += 6;
            if (!isHighSurrogate(codePoint)) {
                // Lone low surrogates and U+0000 pass through as they are.
                store<kWide>(out, bits, codePoint);
                continue;
            }
            // The low half must follow at once as another \u escape.
            if (p[0] != '\\' || p[1] != 'u') return failString(state, faultAfterHighSurrogate(p));
            uint32_t low;
            if ((fault = readHexUnit(p + 2, &low))) return failString(state, fault);
            if (!isLowSurrogate(low)) return failString(state, kUnpairedHigh);
            store<kWide>(out, bits, joinSurrogates(codePoint, low));
            p += 6;
            continue;
        }
        case ClassQuote: {
            state->cursor = reinterpret_cast<const char *>(p + 1);
            state->lastKind = KindText;
            DecoderHooks *hooks = state->hooks;
            if (kWide && hooks->makeStringWithBits) {
                return hooks->makeStringWithBits(state->userData, state->unitsBegin, out, bits);
            }
            return hooks->makeString(state->userData, state->unitsBegin, out);
        }
        case ClassEnd:
            return failString(state, kUnmatchedQuote);
        default:
            return failString(state, kBadLeadByte);
        }
    }
}

// An upper bound on the units readCodePoints writes for the string whose
// first byte is `first` and whose bytes before `from` are plain. Each byte gives at most one code point, and plain
// runs are widened in whole blocks that start inside the string, so fewer
// than its length plus kBlockSize units are written, and never more than the
// input left. Its length is bounded by its closing quote: a backslash always
// escapes the byte after it, and no other byte the scan consumes inside an
// item (UTF-8 continuations, hex digits) is a quote or a backslash, so a
// quote closes the string exactly when an even run of backslashes stands
// before it (the opening quote ends that run). A NUL ends the scan sooner,
// so it needs no search of its own.
[[gnu::noinline]] size_t unitsForString(Bytes first, Bytes from, Bytes end) {
    const size_t remaining = static_cast<size_t>(end - first);
    for (Bytes p = from;;) {
        const Bytes quote = static_cast<Bytes>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!quote) return remaining;
        Bytes run = quote;
        while (run[-1] == '\\') --run;
        if (((quote - run) & 1) == 0) {
            const size_t bound = static_cast<size_t>(quote - first) + kBlockSize;
            return bound < remaining ? bound : remaining;
        }
        p = quote + 1;
    }
}

}  // namespace

// With makeAsciiString set, a string that is not plain to its closing quote:
// the plain prefix is widened into the scratch (taken only now, and sized by
// this string when the input left is more than the scratch holds) and the
// scan goes on from the first other byte.
DecodedValue reader::readStringWithCodePoints(ParserState *state, const unsigned char *first,
                                              const unsigned char *stop) {
    const Bytes end = reinterpret_cast<Bytes>(state->end);
    const size_t capacity = static_cast<size_t>(state->unitsEnd - state->unitsBegin);
    if (static_cast<size_t>(end - first) > capacity) {
        const size_t needed = unitsForString(first, stop, end);
        if (needed > capacity && !reserveUnits(state, needed)) return failString(state, kNoMemory);
    }
    // The prefix is widened a block at a time where the input allows (the
    // units past it are rewritten by the scan); the scratch has room for
    // every unit the scan writes.
    uint32_t *out = state->unitsBegin;
    Bytes p = first;
    for (; p < stop && end - p >= kBlockSize; p += kBlockSize, out += kBlockSize) {
        scan::widenBlock(out, scan::loadBlock(p));
    }
    if (p > stop) {
        out -= p - stop;
        p = stop;
    }
    for (; p != stop; ++p) *out++ = *p;
    return readCodePoints<true>(state, stop, out, first == stop ? 0 : kPlainBits);
}

// Without makeAsciiString: every string goes through the scratch.
DecodedValue reader::readStringInScratch(ParserState *state, const char *start) {
    // No character yields more code points than the bytes it takes, so room
    // for the rest of the input is room for the string, and the scan below
    // makes no capacity check.
    const size_t remaining = static_cast<size_t>(state->end - start);
    if (remaining > static_cast<size_t>(state->unitsEnd - state->unitsBegin) &&
        !reserveUnits(state, remaining)) {
        return failString(state, kNoMemory);
    }
    const Bytes first = reinterpret_cast<Bytes>(start);
    if (state->hooks->makeStringWithBits) return readCodePoints<true>(state, first, state->unitsBegin, 0);
    return readCodePoints<false>(state, first, state->unitsBegin, 0);
}

DecodedValue readString(ParserState *state) { return reader::readStringWith<HookSlots>(state); }

}  // namespace quarl
