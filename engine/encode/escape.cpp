// String escaping: the inside of a JSON string, written from UTF-8 bytes.
#include <cstdint>
#include <cstring>

#include "engine/attributes.h"
#include "engine/block_scan.h"
#include "engine/cpu_features.h"
#include "engine/encode/escape_stops.h"
#include "engine/encode/writers.h"
#include "engine/utf8.h"

#if QUARL_SCAN_AVX2
#include <immintrin.h>
#endif

namespace quarl {
namespace {

// Class codes of the first byte of a character. The two-character escapes'
// codes are the offsets of their pairs in kEscapePairs, so the pair is found
// without a second table.
enum : uint8_t {
    ClassEnd = 0,  // zero byte: end of text at `end`, else an embedded NUL
    ClassCopy = 1,
    ClassLead2 = 2,
    ClassLead3 = 3,
    ClassLead4 = 4,
    ClassLead5 = 5,  // unsupported lengths
    ClassLead6 = 6,
    ClassHighCopy = 8,  // ASCII-only mode: a byte of 0x80 and above copied unchanged
    ClassBackspace = 10,
    ClassTab = 12,
    ClassNewline = 14,
    ClassFormFeed = 16,
    ClassReturn = 18,
    ClassQuote = 20,
    ClassBackslash = 22,
    ClassSlash = 24,  // escaped only with escapeSlash
    ClassHtml = 29,   // & < >, escaped only with escapeHtml
    ClassControl = 30,
};

// Offsets 10, 12, ..., 24 hold the pairs for the codes above.
constexpr char kEscapePairs[] = "          \\b\\t\\n\\f\\r\\\"\\\\\\/";
static_assert(sizeof(kEscapePairs) == ClassSlash + 3, "pair table out of step with class codes");

constexpr char kHexDigits[] = "0123456789abcdef";

struct ByteClasses {
    uint8_t code[256];
};

// Built at compile time: ASCII control bytes, the escaped punctuation, then
// (ASCII-only mode) the UTF-8 lead bytes by their top bits. In pass-through
// mode every byte of 0x80 and above is copied.
constexpr ByteClasses makeByteClasses(bool decodeUtf8) {
    ByteClasses table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t code = ClassCopy;
        if (byte == 0x00) code = ClassEnd;
        else if (byte < 0x20) code = ClassControl;
        else if (decodeUtf8 && byte >= 0xC0 && byte <= 0xDF) code = ClassLead2;
        else if (decodeUtf8 && byte >= 0xE0 && byte <= 0xEF) code = ClassLead3;
        else if (decodeUtf8 && byte >= 0xF0 && byte <= 0xF7) code = ClassLead4;
        else if (decodeUtf8 && byte >= 0xF8 && byte <= 0xFB) code = ClassLead5;
        else if (decodeUtf8 && byte >= 0xFC && byte <= 0xFD) code = ClassLead6;
        else if (decodeUtf8 && byte >= 0x80) code = ClassHighCopy;
        table.code[byte] = code;
    }
    // Bytes named by their characters, whose char type may be signed.
    const auto mark = [&table](char c, uint8_t code) { table.code[static_cast<unsigned char>(c)] = code; };
    mark('\b', ClassBackspace);
    mark('\t', ClassTab);
    mark('\n', ClassNewline);
    mark('\f', ClassFormFeed);
    mark('\r', ClassReturn);
    mark('"', ClassQuote);
    mark('\\', ClassBackslash);
    mark('/', ClassSlash);
    mark('&', ClassHtml);
    mark('<', ClassHtml);
    mark('>', ClassHtml);
    return table;
}

constexpr ByteClasses kAsciiClasses = makeByteClasses(true);
constexpr ByteClasses kRawClasses = makeByteClasses(false);

constexpr const char *kUnterminated = "Unterminated UTF-8 sequence when encoding string";
constexpr const char *kUnsupportedLength = "Unsupported UTF-8 sequence length when encoding string";
constexpr const char *kOverlong[5] = {
    nullptr,
    nullptr,
    "Overlong 2 byte UTF-8 sequence detected when encoding string",
    "Overlong 3 byte UTF-8 sequence detected when encoding string",
    "Overlong 4 byte UTF-8 sequence detected when encoding string",
};

// Two lowercase hex digits for every byte value, made from kHexDigits at
// compile time, so that an escape takes two lookups rather than four.
struct HexPairs {
    char pair[256][2];
};

constexpr HexPairs makeHexPairs() {
    HexPairs table{};
    for (int byte = 0; byte < 256; ++byte) {
        table.pair[byte][0] = kHexDigits[byte >> 4];
        table.pair[byte][1] = kHexDigits[byte & 0xF];
    }
    return table;
}

constexpr HexPairs kHexPairs = makeHexPairs();

// \u and four hex digits of the low 16 bits.
inline char *writeUnicodeEscape(char *out, uint32_t unit) {
    out[0] = '\\';
    out[1] = 'u';
    std::memcpy(out + 2, kHexPairs.pair[(unit >> 8) & 0xFF], 2);
    std::memcpy(out + 4, kHexPairs.pair[unit & 0xFF], 2);
    return out + 6;
}

// An ASCII byte whose class is not ClassCopy: the same output in both modes
// and for every text form. A zero byte here is one inside the text (the
// caller has told it from the end) and becomes \u0000.
inline char *writeAsciiEscape(char *out, uint8_t code, uint32_t byte, bool escapeHtml, bool escapeSlash) {
    switch (code) {
    case ClassEnd:
        return writeUnicodeEscape(out, 0);
    case ClassControl:
        return writeUnicodeEscape(out, byte);
    case ClassHtml:
        if (escapeHtml) return writeUnicodeEscape(out, byte);
        *out = static_cast<char>(byte);
        return out + 1;
    case ClassSlash:
        if (!escapeSlash) {
            *out = static_cast<char>(byte);
            return out + 1;
        }
        break;
    default:
        break;
    }
    // The two-character escapes, the slash among them.
    out[0] = kEscapePairs[code];
    out[1] = kEscapePairs[code + 1];
    return out + 2;
}

QUARL_COLD int32_t failEscape(EncodedValue value, EncoderHooks *hooks, char *out,
                                                const char *message) {
    hooks->errorText = message;
    hooks->errorObject = value;
    hooks->outPos = out;
    return 0;
}

// MARK: runs of plain bytes
//
// Most text needs no escaping at all, so the escaper first skips runs of
// bytes that it would copy, several at a time: blocks of the scan layer
// while whole blocks lie before `end`, then the last few bytes as two
// overlapping words. Nothing is read at or past `end`; the byte there (the
// text's zero byte) is left to the byte loop. A byte that a run stops at is
// not necessarily special (0x80 and above in ASCII-only mode, say): the byte
// loop decides.

// Whether a run stops within the block whose marks are `hits`; if so, `in`
// and `out` move past the plain bytes (or units) before the stop.
template <typename In>
inline bool movedToFirstMark(In &in, char *&out, scan::Block hits) {
    if (!scan::anyMarked(hits)) return false;
    const unsigned plain = scan::firstMarked(hits);
    in += plain;
    out += plain;
    return true;
}

// The last 4 to 15 bytes before `end` as two overlapping words: copied
// whole when both are plain. Returns whether it copied.
template <bool DecodeUtf8, bool Options, typename Word>
inline bool copyPlainTail(const unsigned char *&in, char *&out, size_t rest, const RunStops &stops) {
    using namespace scan;
    const Word head = loadWord<Word>(in);
    const Word tail = loadWord<Word>(in + rest - sizeof(Word));
    if (anyMarked(runStopMarks<DecodeUtf8, Options>(head, stops) | runStopMarks<DecodeUtf8, Options>(tail, stops))) {
        return false;
    }
    storeWord(out, head);
    storeWord(out + rest - sizeof(Word), tail);
    in += rest;
    out += rest;
    return true;
}

// Copies the plain bytes from `in` on: stops at the first byte that may need
// escaping, or at `end`. Returns false when it gave up short of that (a tail
// that is not plain), leaving the rest to the byte loop.
template <bool DecodeUtf8, bool Options>
inline bool skipPlainRun(const unsigned char *&in, char *&out, const unsigned char *stop, const RunStops &stops) {
    using namespace scan;
    while (static_cast<size_t>(stop - in) >= kBlockBytes) {
        const Block block = loadBlock(in);
        // The room reserved for the text covers a whole block here.
        storeBlock(out, block);
        if (movedToFirstMark(in, out, runStopMarks<DecodeUtf8, Options>(block, stops))) return true;
        in += kBlockBytes;
        out += kBlockBytes;
    }
    const size_t rest = static_cast<size_t>(stop - in);
    if (rest >= 8) return copyPlainTail<DecodeUtf8, Options, uint64_t>(in, out, rest, stops);
    if (rest >= 4) return copyPlainTail<DecodeUtf8, Options, uint32_t>(in, out, rest, stops);
    return rest == 0;
}


// MARK: the byte loop

// One loop for both modes: the pass-through table has no lead-byte codes, so
// the UTF-8 branches are never taken there. Runs of plain bytes go through
// skipPlainRun; once it gives up (within the last 16 bytes) the rest goes
// byte by byte.
template <bool DecodeUtf8, bool Options>
inline int32_t escapeText(EncodedValue value, EncoderHooks *hooks, const char *begin, const char *end) {
    const ByteClasses &classes = DecodeUtf8 ? kAsciiClasses : kRawClasses;
    const bool escapeHtml = hooks->escapeHtml != 0;
    const bool escapeSlash = hooks->escapeSlash != 0;
    const RunStops stops = makeRunStops(hooks);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(begin);
    const unsigned char *stop = reinterpret_cast<const unsigned char *>(end);
    char *out = hooks->outPos;
    bool runs = true;

    for (;;) {
        if (runs && in < stop) {
            runs = skipPlainRun<DecodeUtf8, Options>(in, out, stop, stops);
        }
        const unsigned char byte = *in;
        const uint8_t code = classes.code[byte];
        if (code == ClassCopy) {
            *out++ = static_cast<char>(byte);
            ++in;
            continue;
        }
        switch (code) {
        case ClassEnd:
            if (in >= stop) {
                hooks->outPos = out;
                return 1;
            }
            [[fallthrough]];
        case ClassControl:
        case ClassHtml:
        case ClassSlash:
        case ClassBackspace:
        case ClassTab:
        case ClassNewline:
        case ClassFormFeed:
        case ClassReturn:
        case ClassQuote:
        case ClassBackslash:
            out = writeAsciiEscape(out, code, byte, escapeHtml, escapeSlash);
            ++in;
            break;
        case ClassHighCopy:
            // The text is no longer sure to be ASCII.
            hooks->outHighBytes = 1;
            *out++ = static_cast<char>(byte);
            ++in;
            break;
        default:
            // Only the ASCII-only table has lead-byte codes.
            if constexpr (DecodeUtf8) {
                // A run of multi-byte characters (text in other scripts) is
                // taken in one go, without going back to the dispatch.
                unsigned char lead = byte;
                uint8_t leadCode = code;
                for (;;) {
                    if (leadCode > ClassLead4) return failEscape(value, hooks, out, kUnsupportedLength);
                    // Never read a sequence past `end`.
                    if (stop - in < leadCode) return failEscape(value, hooks, out, kUnterminated);
                    // Continuation bytes are not checked: only their low six bits count.
                    if (leadCode == ClassLead2) {
                        const uint32_t point = assembleTwo(in);
                        if (point < kFirstTwoByte) return failEscape(value, hooks, out, kOverlong[2]);
                        out = writeUnicodeEscape(out, point);
                    } else if (leadCode == ClassLead3) {
                        const uint32_t point = assembleThree(in);
                        // Surrogate values from here are written like any other.
                        if (point < kFirstThreeByte) return failEscape(value, hooks, out, kOverlong[3]);
                        out = writeUnicodeEscape(out, point);
                    } else {
                        const uint32_t point = assembleFour(in);
                        if (point < kFirstFourByte) return failEscape(value, hooks, out, kOverlong[4]);
                        // No upper bound: values above 0x10FFFF take the same arithmetic.
                        out = writeUnicodeEscape(out, highSurrogateOf(point));
                        out = writeUnicodeEscape(out, lowSurrogateOf(point));
                    }
                    in += leadCode;
                    lead = *in;
                    leadCode = classes.code[lead];
                    if (static_cast<uint8_t>(leadCode - ClassLead2) > ClassLead6 - ClassLead2) break;
                }
            } else {
                (void)value;
                *out++ = static_cast<char>(byte);
                ++in;
            }
            break;
        }
    }
}

template <bool DecodeUtf8>
inline int32_t escapeWithOptions(EncodedValue value, EncoderHooks *hooks, const char *begin, const char *end) {
    if (hooks->escapeHtml || hooks->escapeSlash) return escapeText<DecodeUtf8, true>(value, hooks, begin, end);
    return escapeText<DecodeUtf8, false>(value, hooks, begin, end);
}

// MARK: code units
//
// Texts handed over as code units (a str's own storage) skip the detour
// through UTF-8: ASCII units go through the same classes as bytes, the rest
// is written as \u escapes or as UTF-8 directly.

constexpr uint32_t kFirstNonAscii = kFirstTwoByte;

// A unit of one byte is never a surrogate.
template <typename Unit>
inline bool isSurrogateUnit(uint32_t unit) {
    return sizeof(Unit) > 1 && isSurrogate(unit);
}

// Copies the plain ASCII units from `in` on, eight at a time: stops at the
// first unit that needs a look, or gives up (false) within the last eight.
template <typename Unit, bool Options>
inline bool skipPlainUnits(const Unit *&in, char *&out, const Unit *stop, const RunStops &stops) {
    using namespace scan;
    while (static_cast<size_t>(stop - in) >= kNarrowedUnits) {
        // Every unit of 0x80 and above comes out as a byte that the
        // ASCII-only stops mark.
        const Block bytes = narrowUnits(in);
        // The room reserved for the text covers eight bytes here.
        storeNarrowed(out, bytes);
        if (movedToFirstMark(in, out, runStopMarks<true, Options>(bytes, stops))) return true;
        in += kNarrowedUnits;
        out += kNarrowedUnits;
    }
    return false;
}


// One character of U+0080 and above: \u escapes or UTF-8.
template <typename Unit, bool DecodeUtf8>
inline char *writeWideUnit(char *out, uint32_t unit) {
    if (DecodeUtf8) {
        if (sizeof(Unit) < 4 || unit < kFirstSupplementary) return writeUnicodeEscape(out, unit);
        out = writeUnicodeEscape(out, highSurrogateOf(unit));
        return writeUnicodeEscape(out, lowSurrogateOf(unit));
    }
    return writeMultiByte<Unit>(out, unit);
}

#if QUARL_SCAN_AVX2
// MARK: UTF-8 of code units, eight at a time
//
// Pass-through mode writes the UTF-8 of wide characters, and most runs of
// them (words of a script beyond ASCII, with spaces and punctuation
// between) need no escape. On processors with AVX2 such runs go eight units
// at a time: each 32-bit lane holds the one, two or three bytes of its
// unit, and a shuffle per half packs them together.

// For four lanes, by which of them are at least U+0080 (bits 0-3) and at
// least U+0800 (bits 4-7): the shuffle that packs their bytes and their
// count. Made at compile time; combinations that cannot occur stay empty.
struct LaneBytes {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char length[256];
};

constexpr LaneBytes makeLaneBytes() {
    LaneBytes table{};
    for (int marks = 0; marks < 256; ++marks) {
        int at = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const int bytes = 1 + (marks >> lane & 1) + (marks >> (lane + 4) & 1);
            for (int n = 0; n < bytes; ++n) table.shuffle[marks][at++] = static_cast<unsigned char>(4 * lane + n);
        }
        table.length[marks] = static_cast<unsigned char>(at);
        for (; at < 16; ++at) table.shuffle[marks][at] = 0x80;
    }
    return table;
}

constexpr LaneBytes kLaneBytes = makeLaneBytes();

template <typename Unit>
__attribute__((target("avx2"))) inline __m256i loadEightUnits(const Unit *units) {
    if constexpr (sizeof(Unit) == 1) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(units)));
    } else if constexpr (sizeof(Unit) == 2) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(units)));
    } else {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(units));
    }
}

// Writes the UTF-8 of units from `in` on while eight are left, one of them
// at least is beyond ASCII and none is escaped (a control character, the
// quote, the backslash), a surrogate or above U+FFFF; returns where it
// stopped. The text reserve of
// eight units covers the 28 bytes that the stores reach.
template <typename Unit>
__attribute__((target("avx2"), noinline)) const Unit *putUtf8RunAvx2(const Unit *in, const Unit *stop,
                                                                      char **outAt) {
    const __m256i six = _mm256_set1_epi32(0x3F);
    const __m256i follower = _mm256_set1_epi32(0x80);
    char *out = *outAt;
    while (stop - in >= 8) {
        const __m256i u = loadEightUnits(in);
        __m256i refused = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x20), u),
                                          _mm256_or_si256(_mm256_cmpeq_epi32(u, _mm256_set1_epi32('"')),
                                                          _mm256_cmpeq_epi32(u, _mm256_set1_epi32('\\'))));
        if constexpr (sizeof(Unit) > 1) {
            refused = _mm256_or_si256(refused, _mm256_and_si256(_mm256_cmpgt_epi32(u, _mm256_set1_epi32(0xD7FF)),
                                                                _mm256_cmpgt_epi32(_mm256_set1_epi32(0xE000), u)));
        }
        if constexpr (sizeof(Unit) > 2) {
            refused = _mm256_or_si256(refused, _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0xFFFF)));
        }
        if (!_mm256_testz_si256(refused, refused)) break;
        const __m256i wide = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
        const unsigned wideMarks = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(wide)));
        // Eight ASCII units: the plain runs copy those for less.
        if (wideMarks == 0) break;
        const __m256i wider = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
        // Little-endian lanes: the lead byte lowest.
        const __m256i two = _mm256_or_si256(
            _mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0xC0)),
            _mm256_slli_epi32(_mm256_or_si256(_mm256_and_si256(u, six), follower), 8));
        const __m256i three = _mm256_or_si256(
            _mm256_or_si256(_mm256_srli_epi32(u, 12), _mm256_set1_epi32(0xE0)),
            _mm256_or_si256(
                _mm256_slli_epi32(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 6), six), follower), 8),
                _mm256_slli_epi32(_mm256_or_si256(_mm256_and_si256(u, six), follower), 16)));
        const __m256i lanes = _mm256_blendv_epi8(_mm256_blendv_epi8(u, two, wide), three, wider);
        const unsigned widerMarks = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(wider)));
        const unsigned low = (wideMarks & 0xF) | (widerMarks & 0xF) << 4;
        const unsigned high = wideMarks >> 4 | (widerMarks >> 4) << 4;
        const __m256i shuffle = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kLaneBytes.shuffle[low]))),
            _mm_load_si128(reinterpret_cast<const __m128i *>(kLaneBytes.shuffle[high])), 1);
        const __m256i bytes = _mm256_shuffle_epi8(lanes, shuffle);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(bytes));
        out += kLaneBytes.length[low];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_extracti128_si256(bytes, 1));
        out += kLaneBytes.length[high];
        in += 8;
    }
    *outAt = out;
    return in;
}
#endif

template <typename Unit, bool DecodeUtf8, bool Options>
int32_t escapeUnitText(EncoderHooks *hooks, const Unit *in, const Unit *stop) {
    // Below 0x80 the two tables agree.
    const ByteClasses &classes = kAsciiClasses;
    const bool escapeHtml = hooks->escapeHtml != 0;
    const bool escapeSlash = hooks->escapeSlash != 0;
    const RunStops stops = makeRunStops(hooks);
    char *out = hooks->outPos;
    bool runs = true;
    // UTF-8 mode: the bytes of the wide characters beyond one each.
    size_t trailBytes = 0;

    for (;;) {
        if (runs && in < stop) {
            if (sizeof(Unit) == 1) {
                const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
                // The byte run stops at 0x80 and above, as units of 1 byte need.
                runs = skipPlainRun<true, Options>(bytes, out, reinterpret_cast<const unsigned char *>(stop), stops);
                in = reinterpret_cast<const Unit *>(bytes);
            } else {
                runs = skipPlainUnits<Unit, Options>(in, out, stop, stops);
            }
        }
        uint32_t unit = *in;
        if (unit >= kFirstNonAscii) {
            // A run of characters of other scripts is taken in one go.
            const char *const runOut = out;
            const Unit *const runIn = in;
#if QUARL_SCAN_AVX2
            if constexpr (!DecodeUtf8 && !Options) {
                // A lone wide character among ASCII ones is cheaper alone.
                if (kCpuHasAvx2 && stop - in >= 8 && in[1] >= kFirstNonAscii) {
                    in = putUtf8RunAvx2(in, stop, &out);
                    unit = *in;
                }
            }
#endif
            while (unit >= kFirstNonAscii) {
                if (isSurrogateUnit<Unit>(unit)) {
                    hooks->outPos = out;
                    return 0;
                }
                out = writeWideUnit<Unit, DecodeUtf8>(out, unit);
                unit = *++in;
            }
            if (!DecodeUtf8) trailBytes += static_cast<size_t>(out - runOut) - static_cast<size_t>(in - runIn);
            continue;
        }
        const uint8_t code = classes.code[unit];
        if (code == ClassCopy) {
            *out++ = static_cast<char>(unit);
            ++in;
            continue;
        }
        if (code == ClassEnd && in >= stop) {
            hooks->outPos = out;
            hooks->outUnitTrailBytes += trailBytes;
            return 1;
        }
        // Below 0x80 every class but ClassCopy is an ASCII escape.
        out = writeAsciiEscape(out, code, unit, escapeHtml, escapeSlash);
        ++in;
    }
}

// Short texts: below this many units the runs above rarely get going (a
// text of 1-byte units is not pure ASCII; eight wider units are the least
// the runs take), so a plain loop over the units does the same work for
// less, and without the general loop's setup.
template <typename Unit>
constexpr size_t kShortUnitText = sizeof(Unit) == 1 ? 16 : 8;

// The same text as escapeUnitText, one unit at a time, ended by the count
// rather than the zero unit. The options cost nothing here: only escapes
// look at them.
template <typename Unit, bool DecodeUtf8>
[[gnu::noinline]] int32_t escapeShortUnits(EncoderHooks *hooks, const Unit *in, const Unit *stop) {
    char *out = hooks->outPos;
    size_t trailBytes = 0;
    for (; in != stop; ++in) {
        const uint32_t unit = *in;
        if (unit < kFirstNonAscii) {
            const uint8_t code = kAsciiClasses.code[unit];
            if (code == ClassCopy) [[likely]] {
                *out++ = static_cast<char>(unit);
            } else {
                out = writeAsciiEscape(out, code, unit, hooks->escapeHtml != 0, hooks->escapeSlash != 0);
            }
            continue;
        }
        if (isSurrogateUnit<Unit>(unit)) {
            hooks->outPos = out;
            return 0;
        }
        char *const wide = out;
        out = writeWideUnit<Unit, DecodeUtf8>(out, unit);
        if (!DecodeUtf8) trailBytes += static_cast<size_t>(out - wide) - 1;
    }
    hooks->outPos = out;
    hooks->outUnitTrailBytes += trailBytes;
    return 1;
}

template <typename Unit>
inline int32_t escapeShortUnitsOf(EncoderHooks *hooks, const void *units, size_t count) {
    const Unit *in = static_cast<const Unit *>(units);
    if (hooks->asciiOnly) return escapeShortUnits<Unit, true>(hooks, in, in + count);
    return escapeShortUnits<Unit, false>(hooks, in, in + count);
}

template <typename Unit>
[[gnu::noinline]] int32_t escapeUnitsOf(EncoderHooks *hooks, const void *units, size_t count) {
    const Unit *in = static_cast<const Unit *>(units);
    const bool options = hooks->escapeHtml || hooks->escapeSlash;
    if (hooks->asciiOnly) {
        if (options) return escapeUnitText<Unit, true, true>(hooks, in, in + count);
        return escapeUnitText<Unit, true, false>(hooks, in, in + count);
    }
    if (options) return escapeUnitText<Unit, false, true>(hooks, in, in + count);
    return escapeUnitText<Unit, false, false>(hooks, in, in + count);
}

// Both loops are out of line: the short one needs none of the long one's
// registers saved.
template <typename Unit>
inline int32_t escapeUnitsOfAnyLength(EncoderHooks *hooks, const void *units, size_t count) {
    if (count < kShortUnitText<Unit>) return escapeShortUnitsOf<Unit>(hooks, units, count);
    return escapeUnitsOf<Unit>(hooks, units, count);
}

}  // namespace

int32_t escapeAscii(EncodedValue value, EncoderHooks *hooks, const char *begin, const char *end) {
    return escapeWithOptions<true>(value, hooks, begin, end);
}

int32_t escapeRaw(EncoderHooks *hooks, const char *begin, const char *end) {
    return escapeWithOptions<false>(nullptr, hooks, begin, end);
}

int32_t escapeUnits(EncoderHooks *hooks, const void *units, size_t count, int32_t form) {
    if (form == TextUnits1) return escapeUnitsOfAnyLength<uint8_t>(hooks, units, count);
    if (form == TextUnits2) return escapeUnitsOfAnyLength<uint16_t>(hooks, units, count);
    return escapeUnitsOfAnyLength<uint32_t>(hooks, units, count);
}

}  // namespace quarl
