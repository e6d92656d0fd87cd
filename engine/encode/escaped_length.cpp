// Counting a text's escaped length: runs of bytes (or units) that are
// written as they are go by blocks of the scan layer; the rest by a table of
// what each byte takes.
#include "engine/encode/escaped_length.h"

#include "engine/block_scan.h"
#include "engine/encode/escape_stops.h"
#include "engine/utf8.h"

#if QUARL_SCAN_SSE2
#include <emmintrin.h>
#endif

namespace quarl {
namespace {

// What a text's bytes come from: UTF-8, or code units of 1 byte (whose
// values of 0x80 and above are characters of their own).
enum ByteSource : int { SourceUtf8 = 0, SourceUnits1 = 1 };

// The bytes written for each byte value. In ASCII-only mode a UTF-8 lead
// byte counts its character's escape less one byte for each byte that
// follows it: the escaper takes those bytes as its continuation bytes
// whatever they are, and every byte counts at least one, so the sum never
// falls short (and is exact for well-formed UTF-8). Leads of 5 and 6 bytes
// stop the escaper: they count one.
struct LengthTable {
    uint8_t bytes[256];
};

constexpr uint8_t kUnicodeEscapeLength = 6;  // \u00e9
constexpr uint8_t kPairEscapeLength = 2;     // \n

constexpr LengthTable makeLengthTable(ByteSource source, bool ascii, bool html, bool slash) {
    LengthTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t length = 1;
        // A zero byte within the text is \u0000.
        if (byte < 0x20) length = kUnicodeEscapeLength;
        else if (byte >= 0x80 && source == SourceUnits1) length = ascii ? kUnicodeEscapeLength : 2;
        else if (ascii && byte >= 0xC0 && byte <= 0xDF) length = kUnicodeEscapeLength - 1;
        else if (ascii && byte >= 0xE0 && byte <= 0xEF) length = kUnicodeEscapeLength - 2;
        else if (ascii && byte >= 0xF0 && byte <= 0xF7) length = 2 * kUnicodeEscapeLength - 3;  // a surrogate pair
        table.bytes[byte] = length;
    }
    const char pairs[] = {'\b', '\t', '\n', '\f', '\r', '"', '\\'};
    for (char c : pairs) table.bytes[static_cast<unsigned char>(c)] = kPairEscapeLength;
    if (slash) table.bytes[static_cast<unsigned char>('/')] = kPairEscapeLength;
    if (html) {
        const char marked[] = {'&', '<', '>'};
        for (char c : marked) table.bytes[static_cast<unsigned char>(c)] = kUnicodeEscapeLength;
    }
    return table;
}

// By source, ASCII-only mode, escapeHtml and escapeSlash.
constexpr LengthTable kLengthTables[2][2][2][2] = {
    {{{makeLengthTable(SourceUtf8, false, false, false), makeLengthTable(SourceUtf8, false, false, true)},
      {makeLengthTable(SourceUtf8, false, true, false), makeLengthTable(SourceUtf8, false, true, true)}},
     {{makeLengthTable(SourceUtf8, true, false, false), makeLengthTable(SourceUtf8, true, false, true)},
      {makeLengthTable(SourceUtf8, true, true, false), makeLengthTable(SourceUtf8, true, true, true)}}},
    {{{makeLengthTable(SourceUnits1, false, false, false), makeLengthTable(SourceUnits1, false, false, true)},
      {makeLengthTable(SourceUnits1, false, true, false), makeLengthTable(SourceUnits1, false, true, true)}},
     {{makeLengthTable(SourceUnits1, true, false, false), makeLengthTable(SourceUnits1, true, false, true)},
      {makeLengthTable(SourceUnits1, true, true, false), makeLengthTable(SourceUnits1, true, true, true)}}},
};

constexpr size_t kBlocksPerStep = 4;

#if QUARL_SCAN_SSE2
// The bytes beyond one that each byte of a block takes (the table's value
// less one), by compares, summed: for blocks with escapes, where the table
// would take one step a byte. Html and slash weigh what their options add.
template <ByteSource Source, bool Ascii, bool Options>
inline __m128i addExtraOfBlock(__m128i sums, const unsigned char *at, __m128i htmlWeight, __m128i slashWeight) {
    const auto every = [](int byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, every(kFirstPrintable - 1)), bytes);
    // \b \t \n \f \r: 8 to 13 but 11.
    const __m128i fromBackspace = _mm_sub_epi8(bytes, every('\b'));
    const __m128i inPairRange = _mm_cmpeq_epi8(_mm_min_epu8(fromBackspace, every('\r' - '\b')), fromBackspace);
    const __m128i pair = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, every(0x0B)), inPairRange);
    const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(bytes, every('"')), _mm_cmpeq_epi8(bytes, every('\\')));
    __m128i extra = _mm_sub_epi8(_mm_and_si128(control, every(kUnicodeEscapeLength - 1)),
                                 _mm_and_si128(pair, every(kUnicodeEscapeLength - kPairEscapeLength)));
    // Marks are -1.
    extra = _mm_sub_epi8(extra, quote);
    if (Options) {
        extra = _mm_add_epi8(extra, _mm_and_si128(_mm_cmpeq_epi8(bytes, every('/')), slashWeight));
        const __m128i angles = _mm_or_si128(_mm_cmpeq_epi8(bytes, every('<')), _mm_cmpeq_epi8(bytes, every('>')));
        const __m128i html = _mm_or_si128(_mm_cmpeq_epi8(bytes, every('&')), angles);
        extra = _mm_add_epi8(extra, _mm_and_si128(html, htmlWeight));
    }
    if (Source == SourceUnits1) {
        const __m128i high = _mm_cmplt_epi8(bytes, _mm_setzero_si128());
        extra = _mm_add_epi8(extra, _mm_and_si128(high, every(Ascii ? kUnicodeEscapeLength - 1 : 1)));
    } else if (Ascii) {
        const __m128i lead2 = _mm_cmpeq_epi8(_mm_and_si128(bytes, every(0xE0)), every(0xC0));
        const __m128i lead3 = _mm_cmpeq_epi8(_mm_and_si128(bytes, every(0xF0)), every(0xE0));
        const __m128i lead4 = _mm_cmpeq_epi8(_mm_and_si128(bytes, every(0xF8)), every(0xF0));
        extra = _mm_add_epi8(extra, _mm_and_si128(lead2, every(kUnicodeEscapeLength - 2)));
        extra = _mm_add_epi8(extra, _mm_and_si128(lead3, every(kUnicodeEscapeLength - 3)));
        extra = _mm_add_epi8(extra, _mm_and_si128(lead4, every(2 * kUnicodeEscapeLength - 4)));
    }
    return _mm_add_epi64(sums, _mm_sad_epu8(extra, _mm_setzero_si128()));
}
#endif

// A byte that no run stops at is written as it is, one byte: a step of
// blocks without a mark counts its length. Every source but pass-through
// UTF-8 marks 0x80 and above.
template <ByteSource Source, bool Ascii, bool Options>
size_t lengthOfBytes(const EncoderHooks *hooks, const LengthTable &table, const unsigned char *in, size_t length) {
    using namespace scan;
    constexpr bool markHigh = Source == SourceUnits1 || Ascii;
    constexpr size_t step = kBlocksPerStep * kBlockBytes;
    const RunStops stops = makeRunStops(hooks);
    const unsigned char *const end = in + length;
    size_t total = 0;
#if QUARL_SCAN_SSE2
    const __m128i htmlWeight = _mm_set1_epi8(hooks->escapeHtml ? kUnicodeEscapeLength - 1 : 0);
    const __m128i slashWeight = _mm_set1_epi8(hooks->escapeSlash ? kPairEscapeLength - 1 : 0);
    __m128i sums = _mm_setzero_si128();
#endif
    while (static_cast<size_t>(end - in) >= step) {
        Block marks = runStopMarks<markHigh, Options>(loadBlock(in), stops);
        for (size_t block = 1; block < kBlocksPerStep; ++block)
            marks = marks | runStopMarks<markHigh, Options>(loadBlock(in + block * kBlockBytes), stops);
        total += step;
        if (anyMarked(marks)) {
#if QUARL_SCAN_SSE2
            for (size_t block = 0; block < kBlocksPerStep; ++block)
                sums = addExtraOfBlock<Source, Ascii, Options>(sums, in + block * kBlockBytes, htmlWeight, slashWeight);
#else
            total -= step;
            for (size_t at = 0; at < step; ++at) total += table.bytes[in[at]];
#endif
        }
        in += step;
    }
#if QUARL_SCAN_SSE2
    total += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; in < end; ++in) total += table.bytes[*in];
    return total;
}

template <ByteSource Source, bool Ascii>
size_t lengthOfBytesWith(const EncoderHooks *hooks, const void *text, size_t length) {
    const LengthTable &table = kLengthTables[Source][Ascii][hooks->escapeHtml != 0][hooks->escapeSlash != 0];
    const unsigned char *in = static_cast<const unsigned char *>(text);
    if (hooks->escapeHtml || hooks->escapeSlash) return lengthOfBytes<Source, Ascii, true>(hooks, table, in, length);
    return lengthOfBytes<Source, Ascii, false>(hooks, table, in, length);
}

// A unit of 2 or 4 bytes as escapeUnits writes it: below 0x80 by the
// table, above as a \u escape (a pair of them above U+FFFF) or its UTF-8.
template <typename Unit>
inline size_t lengthOfUnit(uint32_t unit, const LengthTable &table, bool ascii) {
    if (unit < 0x80) return table.bytes[unit];
    if (!ascii) return utf8Length(unit);
    return sizeof(Unit) == 4 && unit >= kFirstSupplementary ? 2 * kUnicodeEscapeLength : kUnicodeEscapeLength;
}

#if QUARL_SCAN_SSE2
// Eight units of 2 bytes: the bytes beyond one that each takes, as for a
// block of bytes, on lanes flipped at their top bit (the compares of SSE2
// are signed). Wide units are the common case here (texts in other scripts).
inline __m128i addExtraOfUnits2(__m128i sums, const uint16_t *at, bool ascii, __m128i htmlWeight,
                                __m128i slashWeight) {
    const auto every = [](int unit) { return _mm_set1_epi16(static_cast<short>(unit)); };
    const auto flippedEvery = [](int unit) { return _mm_set1_epi16(static_cast<short>(unit ^ 0x8000)); };
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i flipped = _mm_xor_si128(units, every(0x8000));
    const __m128i control = _mm_cmplt_epi16(flipped, flippedEvery(kFirstPrintable));
    const __m128i fromBackspace = _mm_xor_si128(_mm_sub_epi16(units, every('\b')), every(0x8000));
    const __m128i pair = _mm_andnot_si128(_mm_cmpeq_epi16(units, every(0x0B)),
                                          _mm_cmplt_epi16(fromBackspace, flippedEvery('\r' - '\b' + 1)));
    const __m128i quote = _mm_or_si128(_mm_cmpeq_epi16(units, every('"')), _mm_cmpeq_epi16(units, every('\\')));
    const __m128i angles = _mm_or_si128(_mm_cmpeq_epi16(units, every('<')), _mm_cmpeq_epi16(units, every('>')));
    const __m128i html = _mm_or_si128(_mm_cmpeq_epi16(units, every('&')), angles);
    __m128i extra = _mm_sub_epi16(_mm_and_si128(control, every(kUnicodeEscapeLength - 1)),
                                  _mm_and_si128(pair, every(kUnicodeEscapeLength - kPairEscapeLength)));
    // Marks are -1.
    extra = _mm_sub_epi16(extra, quote);
    extra = _mm_add_epi16(extra, _mm_and_si128(_mm_cmpeq_epi16(units, every('/')), slashWeight));
    extra = _mm_add_epi16(extra, _mm_and_si128(html, htmlWeight));
    const __m128i wide = _mm_cmpgt_epi16(flipped, flippedEvery(kFirstTwoByte - 1));
    if (ascii) {
        extra = _mm_add_epi16(extra, _mm_and_si128(wide, every(kUnicodeEscapeLength - 1)));
    } else {
        const __m128i wider = _mm_cmpgt_epi16(flipped, flippedEvery(kFirstThreeByte - 1));
        extra = _mm_sub_epi16(_mm_sub_epi16(extra, wide), wider);
    }
    // Each lane is below 256: its high byte adds nothing.
    return _mm_add_epi64(sums, _mm_sad_epu8(extra, _mm_setzero_si128()));
}
#endif

// Eight plain ASCII units at a time go by their narrowed block.
template <typename Unit>
size_t lengthOfUnits(const EncoderHooks *hooks, const LengthTable &table, const void *text, size_t count) {
    using namespace scan;
    const Unit *in = static_cast<const Unit *>(text);
    const Unit *const end = in + count;
    const bool ascii = hooks->asciiOnly != 0;
    const RunStops stops = makeRunStops(hooks);
    size_t total = 0;
#if QUARL_SCAN_SSE2
    const __m128i htmlWeight = _mm_set1_epi16(hooks->escapeHtml ? kUnicodeEscapeLength - 1 : 0);
    const __m128i slashWeight = _mm_set1_epi16(hooks->escapeSlash ? kPairEscapeLength - 1 : 0);
    __m128i sums = _mm_setzero_si128();
#endif
    while (static_cast<size_t>(end - in) >= kNarrowedUnits) {
#if QUARL_SCAN_SSE2
        // Texts of 2-byte units are mostly wide: every step is weighed.
        if constexpr (sizeof(Unit) == 2) {
            static_assert(kNarrowedUnits * sizeof(Unit) == sizeof(__m128i), "one block of units a step");
            sums = addExtraOfUnits2(sums, in, ascii, htmlWeight, slashWeight);
            total += kNarrowedUnits;
            in += kNarrowedUnits;
            continue;
        }
#endif
        // Every unit of 0x80 and above narrows to a byte that the ASCII-only stops mark.
        if (!anyMarked(runStopMarks<true, true>(narrowUnits(in), stops))) {
            total += kNarrowedUnits;
        } else {
            for (size_t at = 0; at < kNarrowedUnits; ++at) total += lengthOfUnit<Unit>(in[at], table, ascii);
        }
        in += kNarrowedUnits;
    }
#if QUARL_SCAN_SSE2
    total += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; in < end; ++in) total += lengthOfUnit<Unit>(*in, table, ascii);
    return total;
}

}  // namespace

size_t escapedLength(const EncoderHooks *hooks, const void *text, size_t length, int32_t form) {
    const bool ascii = hooks->asciiOnly != 0;
    if (form == TextUtf8) {
        return ascii ? lengthOfBytesWith<SourceUtf8, true>(hooks, text, length)
                     : lengthOfBytesWith<SourceUtf8, false>(hooks, text, length);
    }
    if (form == TextUnits1) {
        return ascii ? lengthOfBytesWith<SourceUnits1, true>(hooks, text, length)
                     : lengthOfBytesWith<SourceUnits1, false>(hooks, text, length);
    }
    const bool html = hooks->escapeHtml != 0;
    const bool slash = hooks->escapeSlash != 0;
    // Below 0x80 every table agrees.
    const LengthTable &table = kLengthTables[SourceUtf8][ascii][html][slash];
    if (form == TextUnits2) return lengthOfUnits<uint16_t>(hooks, table, text, length);
    return lengthOfUnits<uint32_t>(hooks, table, text, length);
}

}  // namespace quarl
