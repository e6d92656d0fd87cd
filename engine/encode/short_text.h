// The short-text path of the escapers: most names and many values are a few
// bytes long and need no escaping, and for them the full escaper's setup
// costs more than the copy. This path is inlined where the texts are
// written; a text that it does not take goes to the full escaper unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarl {

// Longest text the short path takes in two 16-byte blocks, overlapping;
// longer ones up to kPlainBlockTextBytes go block by block, which for texts
// of this size costs less than the full escaper's setup.
constexpr size_t kShortTextBytes = 32;
constexpr size_t kPlainBlockTextBytes = 512;

namespace shorttext {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;  // 1 in each byte
constexpr uint64_t kHighBits = 0x8080808080808080ull;   // the top bit of each byte

// Whether a byte of the word is one that the escaper without options
// handles itself: below 0x20, the quote, the backslash, and in ASCII-only
// mode 0x80 and above. Exact for "any byte of the word".
template <bool DecodeUtf8, typename Word>
inline bool wordHasStop(Word word) {
    const Word ones = static_cast<Word>(kEveryByte);
    const Word high = static_cast<Word>(kHighBits);
    const Word below = word - ones * 0x20;
    const Word control = DecodeUtf8 ? (below | word) & high : below & ~word & high;
    const Word quote = word ^ (ones * '"');
    const Word backslash = word ^ (ones * '\\');
    const Word matches = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    return (control | (matches & high)) != 0;
}

template <typename Word>
inline Word load(const char *at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

template <typename Word>
inline void store(char *at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

#if defined(__SSE2__)
// 0xff in each byte of the block that the full escaper must see.
template <bool DecodeUtf8>
inline __m128i blockStops(__m128i block) {
    __m128i hits;
    if (DecodeUtf8) {
        // Signed compare: below 0x20, or 0x80 and above.
        hits = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
    } else {
        // Unsigned: x <= 0x1f exactly when min(x, 0x1f) == x.
        hits = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    }
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8('"')));
    return _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')));
}
#endif

// Whether a byte of the text (fewer than 4 bytes, at least 1) needs the
// full escaper.
template <bool DecodeUtf8>
inline bool byteIsStop(unsigned char byte) {
    if (byte < 0x20 || byte == '"' || byte == '\\') return true;
    return DecodeUtf8 && byte >= 0x80;
}

}  // namespace shorttext

#if defined(__SSE2__)
// A plain text of more than 16 bytes, copied 16 bytes at a time as it is
// checked (the last block overlapping the one before): false, having moved
// nothing, at any byte that the full escaper must see. What was copied by
// then lies in the room reserved for the text, which the escaper then
// writes over.
template <bool DecodeUtf8>
inline bool copyPlainBlocks(char *&out, const char *text, size_t length) {
    using namespace shorttext;
    if (length > kPlainBlockTextBytes) return false;
    __m128i stops = _mm_setzero_si128();
    size_t at = 0;
    for (; at + 16 < length; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
        stops = _mm_or_si128(stops, blockStops<DecodeUtf8>(block));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), block);
    }
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + length - 16));
    stops = _mm_or_si128(stops, blockStops<DecodeUtf8>(tail));
    if (_mm_movemask_epi8(stops) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + length - 16), tail);
    out += length;
    return true;
}
#endif

// Copies a text of at most kPlainBlockTextBytes bytes (kShortTextBytes
// without SSE2) that needs no escaping in the mode without options (neither
// escapeHtml nor escapeSlash), and moves out past it. Returns false, having moved nothing, for any other text.
// Reads only the length bytes of the text; writes at most that many, which
// the room reserved for the text covers.
template <bool DecodeUtf8>
inline bool copyShortPlainText(char *&out, const char *text, size_t length) {
    using namespace shorttext;
    if (length >= 8) {
#if defined(__SSE2__)
        if (length > 16) {
            if (length > kShortTextBytes) return copyPlainBlocks<DecodeUtf8>(out, text, length);
            const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
            const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + length - 16));
            if (_mm_movemask_epi8(_mm_or_si128(blockStops<DecodeUtf8>(head), blockStops<DecodeUtf8>(tail))) != 0) {
                return false;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), head);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + length - 16), tail);
            out += length;
            return true;
        }
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + length - 8));
        if (_mm_movemask_epi8(blockStops<DecodeUtf8>(_mm_unpacklo_epi64(head, tail))) != 0) return false;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), head);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + length - 8), tail);
        out += length;
        return true;
#else
        if (length > 16) return false;
        const uint64_t head = load<uint64_t>(text);
        const uint64_t tail = load<uint64_t>(text + length - 8);
        // Up to 16 bytes as two overlapping words.
        if (wordHasStop<DecodeUtf8>(head) || wordHasStop<DecodeUtf8>(tail)) return false;
        store(out, head);
        store(out + length - 8, tail);
        out += length;
        return true;
#endif
    }
    if (length >= 4) {
        const uint32_t head = load<uint32_t>(text);
        const uint32_t tail = load<uint32_t>(text + length - 4);
        if (wordHasStop<DecodeUtf8>(head) || wordHasStop<DecodeUtf8>(tail)) return false;
        store(out, head);
        store(out + length - 4, tail);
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
