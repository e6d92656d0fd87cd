// The short-text path of the escapers: most names and many values are a few
// bytes long and need no escaping, and for them the full escaper's setup
// costs more than the copy. This path is inlined where the texts are
// written; a text that it does not take goes to the full escaper unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/block_scan.h"
#include "engine/encode/escape_stops.h"

namespace quarl {

// Longest text the short path takes in blocks (two of the scan layer,
// overlapping, up to twice kBlockBytes; past that block by block), which for
// texts of this size costs less than the full escaper's setup.
constexpr size_t kPlainBlockTextBytes = 512;

namespace shorttext {

// Whether a byte of the text (fewer than 4 bytes, at least 1) needs the
// full escaper.
template <bool DecodeUtf8>
inline bool byteIsStop(unsigned char byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\') return true;
    return DecodeUtf8 && byte >= 0x80;
}

// A plain text of more than two blocks, copied a block at a time as it is
// checked (the last block overlapping the one before): false, having moved
// nothing, at any byte that the full escaper must see. What was copied by
// then lies in the room reserved for the text, which the escaper then
// writes over.
template <bool DecodeUtf8>
inline bool copyPlainBlocks(char *&out, const char *text, size_t length) {
    using namespace scan;
    if (length > kPlainBlockTextBytes) return false;
    Block stops{};
    size_t at = 0;
    for (; at + kBlockBytes < length; at += kBlockBytes) {
        const Block block = loadBlock(text + at);
        stops = stops | plainStopMarks<DecodeUtf8>(block);
        storeBlock(out + at, block);
    }
    const Block tail = loadBlock(text + length - kBlockBytes);
    stops = stops | plainStopMarks<DecodeUtf8>(tail);
    if (anyMarked(stops)) return false;
    storeBlock(out + length - kBlockBytes, tail);
    out += length;
    return true;
}

}  // namespace shorttext

// Copies a text of at most kPlainBlockTextBytes bytes that needs no escaping
// in the mode without options (neither escapeHtml nor escapeSlash), and
// moves out past it. Returns false, having moved nothing, for any other
// text. Reads only the length bytes of the text; writes at most that many,
// which the room reserved for the text covers.
template <bool DecodeUtf8>
inline bool copyShortPlainText(char *&out, const char *text, size_t length) {
    using namespace scan;
    using namespace shorttext;
    if (length >= 8) {
        if (length > kBlockBytes) {
            if (length > 2 * kBlockBytes) return copyPlainBlocks<DecodeUtf8>(out, text, length);
            const Block head = loadBlock(text);
            const Block tail = loadBlock(text + length - kBlockBytes);
            if (anyMarked(plainStopMarks<DecodeUtf8>(head) | plainStopMarks<DecodeUtf8>(tail))) return false;
            storeBlock(out, head);
            storeBlock(out + length - kBlockBytes, tail);
            out += length;
            return true;
        }
        // Up to a block as two overlapping words, tested together.
        const WordPair words = loadWordPair(text, text + length - 8);
        if (anyMarkedInPair(words, [](auto bytes) { return plainStopMarks<DecodeUtf8>(bytes); })) return false;
        storeWordPair(out, out + length - 8, words);
        out += length;
        return true;
    }
    if (length >= 4) {
        const uint32_t head = loadWord<uint32_t>(text);
        const uint32_t tail = loadWord<uint32_t>(text + length - 4);
        if (anyMarked(plainStopMarks<DecodeUtf8>(head) | plainStopMarks<DecodeUtf8>(tail))) return false;
        storeWord(out, head);
        storeWord(out + length - 4, tail);
        out += length;
        return true;
    }
    if (length == 0) return true;
    // One to three bytes: the first, the middle and the last cover them.
    const unsigned char first = static_cast<unsigned char>(text[0]);
    const unsigned char middle = static_cast<unsigned char>(text[length / 2]);
    const unsigned char last = static_cast<unsigned char>(text[length - 1]);
    if (byteIsStop<DecodeUtf8>(first) || byteIsStop<DecodeUtf8>(middle) || byteIsStop<DecodeUtf8>(last)) return false;
    out[0] = static_cast<char>(first);
    out[length / 2] = static_cast<char>(middle);
    out[length - 1] = static_cast<char>(last);
    out += length;
    return true;
}

}  // namespace quarl
