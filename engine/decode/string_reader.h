// The string reader's quick path, a template over the builder slots
// (engine/decode/builder_slots.h): a string that is plain to its closing
// quote is handed to makeAsciiString as the input bytes, and (with slots
// that take it) one of plain bytes and two-byte UTF-8 sequences to
// makeTwoByteString. Every other string goes on out of line
// (string_reader.cpp), so that the plain one, the usual key, is read by a
// short function that saves few registers. readString in parser_state.h is
// its instance for the hooks' record.
#pragma once

#include <cstddef>

#include "engine/block_scan.h"
#include "engine/decode/parser_state.h"
#include "engine/decode/string_tables.h"

namespace quarl {
namespace reader {

// Plain bytes (see kPlainBytes) are found a block of the scan layer at a
// time. A block is read only while all of its bytes lie before `end`, where
// the terminator stands, so nothing past the NUL is read.
inline constexpr ptrdiff_t kBlockSize = static_cast<ptrdiff_t>(scan::kBlockBytes);

// Marks of the bytes of a word or block that are not plain.
template <typename Bytes>
inline Bytes stopMarks(Bytes bytes) {
    using namespace scan;
    return equalBytes(bytes, 0) | equalBytes(bytes, '"') | equalBytes(bytes, '\\') | highBytes(bytes);
}

// The first byte at or after `p` that is not plain: a quote, a backslash, a
// byte from 0x80 on, or a NUL.
inline const unsigned char *skipPlain(const unsigned char *p, const unsigned char *end) {
    while (end - p >= kBlockSize) {
        const scan::Block stops = stopMarks(scan::loadBlock(p));
        if (scan::anyMarked(stops)) return p + scan::firstMarked(stops);
        p += kBlockSize;
    }
    while (kPlainBytes[*p]) ++p;
    return p;
}

// With makeAsciiString set: the string from `first` (just past its opening
// quote) whose first byte that is not plain, at `stop`, is no closing quote.
[[gnu::noinline]] DecodedValue readStringWithCodePoints(ParserState *state, const unsigned char *first,
                                                        const unsigned char *stop);

// Without makeAsciiString: the string from `start` on, through the scratch.
[[gnu::noinline]] DecodedValue readStringInScratch(ParserState *state, const char *start);

// Two-byte UTF-8 sequences (Latin, Greek, Cyrillic, Hebrew, Arabic text)
// that the quick path of two-byte strings takes whole: a lead byte from
// 0xC2 (0xC0 and 0xC1 only begin overlong forms) to 0xDF, then a
// continuation byte.
inline constexpr unsigned kFirstTwoByteLead = 0xC2;
inline constexpr unsigned kLastTwoByteLead = 0xDF;
inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The closing quote of a string whose bytes from `p` on (a byte that is not
// plain, at `p`) are plain or two-byte sequences, or null when any other
// byte comes first: an escape, a longer sequence, a malformed one or the
// end. Counts the sequences and ORs their lead bytes.
inline const unsigned char *scanTwoByteText(const unsigned char *p, const unsigned char *end, size_t *sequences,
                                            unsigned *leads) {
    size_t count = 0;
    unsigned leadBits = 0;
    for (;;) {
        const unsigned byte = *p;
        if (byte < 0x80) {
            if (byte == '"') break;
            if (!kPlainBytes[byte]) return nullptr;
            // Words of such text are short: a run of plain bytes is looked
            // for by blocks only past its second byte.
            p = kPlainBytes[p[1]] ? skipPlain(p + 2, end) : p + 1;
            continue;
        }
        // The NUL ended the scan above, so p[1] is at most the terminator.
        if (byte - kFirstTwoByteLead > kLastTwoByteLead - kFirstTwoByteLead || !isContinuation(p[1])) return nullptr;
        leadBits |= byte;
        ++count;
        p += 2;
    }
    *sequences = count;
    *leads = leadBits;
    return p;
}

// The string from `first` whose first byte that is not plain, at `stop`, is
// no closing quote: whole, when its text is plain bytes and two-byte
// sequences and the slots take such text, else through the code points.
template <class Slots>
[[gnu::noinline]] DecodedValue readStringPastPlainWith(ParserState *state, const unsigned char *first,
                                                       const unsigned char *stop) {
    if constexpr (Slots::kTwoByteStrings) {
        size_t sequences;
        unsigned leads;
        const unsigned char *quote =
            scanTwoByteText(stop, reinterpret_cast<const unsigned char *>(state->end), &sequences, &leads);
        if (quote) {
            state->cursor = reinterpret_cast<const char *>(quote + 1);
            state->lastKind = KindText;
            const size_t length = static_cast<size_t>(quote - first);
            // Each sequence's code point is its lead's five low bits above
            // six bits of its continuation.
            const uint32_t bits = (leads & 0x1F) << 6 | 0x7F;
            return Slots::makeTwoByteString(state, reinterpret_cast<const char *>(first), length, length - sequences,
                                            bits);
        }
    }
    return readStringWithCodePoints(state, first, stop);
}

// Entered with the cursor on the opening quote, as readString. Out of line:
// the value loop recurses through nested containers, and its frame, taken
// at every level, stays that of the containers' own steps.
template <class Slots>
[[gnu::noinline]] DecodedValue readStringWith(ParserState *state) {
    state->lastKind = KindInvalid;
    const char *start = ++state->cursor;
    if (!Slots::quickStrings(state)) return readStringInScratch(state, start);
    const unsigned char *first = reinterpret_cast<const unsigned char *>(start);
    const unsigned char *stop = skipPlain(first, reinterpret_cast<const unsigned char *>(state->end));
    if (*stop == '"') {
        state->cursor = reinterpret_cast<const char *>(stop + 1);
        state->lastKind = KindText;
        return Slots::makeAsciiString(state, start, static_cast<size_t>(stop - first));
    }
    return readStringPastPlainWith<Slots>(state, first, stop);
}

}  // namespace reader
}  // namespace quarl
