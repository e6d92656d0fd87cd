// The string reader's quick path, a template over the builder slots
// (engine/decode/builder_slots.h): a string that is plain to its closing
// quote is handed to makeAsciiString as the input bytes. Every other string
// goes on out of line (string_reader.cpp), so that the plain one, the usual
// key, is read by a short function that saves few registers. readString in
// parser_state.h is its instance for the hooks' record.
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
    return readStringWithCodePoints(state, first, stop);
}

}  // namespace reader
}  // namespace quarl
