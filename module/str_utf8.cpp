// A str and its UTF-8, both ways: the UTF-8 of a str's characters (for the
// decoder's input and the encoder's texts) and the str of UTF-8 text (for
// the encoder's result).
#include "module/str_utf8.h"

#include <cstring>

#include "engine/block_scan.h"
#include "engine/cpu_features.h"
#include "engine/utf8.h"

#if QUARL_SCAN_AVX2
#include <immintrin.h>
#endif

namespace quarl {
namespace {

// MARK: str to UTF-8
//
// One pass over the characters, with runs of ASCII moved eight (or
// thirty-two) at a time and, on processors with AVX2, runs of three-byte
// characters eight at a time. The bytes are those of PyUnicode_AsUTF8String,
// which is left the strs that hold a surrogate, for its exception.
//
// Room the writer keeps free: one step writes at most eight bytes past the
// room's end, and the NUL follows the text.
constexpr size_t kStepRoom = 8 + 1;

// Eight characters at a time: all eight are narrowed and stored, and the
// result says whether all of them are ASCII; if not, the caller keeps only
// the leading ASCII ones (see asciiPrefix) and rewrites the bytes past them.
// The SSE2 packs leave values below 0x80 unchanged.
#if QUARL_SCAN_SSE2
inline bool putEightAscii(const Py_UCS1 *units, char *out) {
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(units));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), low);
    return _mm_movemask_epi8(low) == 0;
}
inline bool putEightAscii(const Py_UCS2 *units, char *out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                             _mm_setzero_si128())) == 0xFFFF;
}
inline bool putEightAscii(const Py_UCS4 *units, char *out) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 4));
    const __m128i narrow = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(narrow, narrow));
    // The test is made on the full values: packs would turn one above
    // 0x7FFF into one that looks narrow.
    const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFFFF80u));
    const __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
}

// Thirty-two characters at a time in the same way, with one test for all.
inline __m128i loadUnits(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void storeBytes(char *out, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes); }

inline bool putThirtyTwoAscii(const Py_UCS1 *units, char *out) {
    const __m128i a = loadUnits(units);
    const __m128i b = loadUnits(units + 16);
    storeBytes(out, a);
    storeBytes(out + 16, b);
    return _mm_movemask_epi8(_mm_or_si128(a, b)) == 0;
}
inline bool putThirtyTwoAscii(const Py_UCS2 *units, char *out) {
    const __m128i a = loadUnits(units), b = loadUnits(units + 8);
    const __m128i c = loadUnits(units + 16), d = loadUnits(units + 24);
    storeBytes(out, _mm_packus_epi16(a, b));
    storeBytes(out + 16, _mm_packus_epi16(c, d));
    const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)),
                                      _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}
inline __m128i narrowSixteen(const Py_UCS4 *units, __m128i *any) {
    const __m128i a = loadUnits(units), b = loadUnits(units + 4);
    const __m128i c = loadUnits(units + 8), d = loadUnits(units + 12);
    *any = _mm_or_si128(*any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}
inline bool putThirtyTwoAscii(const Py_UCS4 *units, char *out) {
    __m128i any = _mm_setzero_si128();
    storeBytes(out, narrowSixteen(units, &any));
    storeBytes(out + 16, narrowSixteen(units + 16, &any));
    any = _mm_and_si128(any, _mm_set1_epi32(static_cast<int>(0xFFFFFF80u)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF;
}

#else
template <typename Unit>
inline bool putEightAscii(const Unit *units, char *out) {
    uint32_t any = 0;
    for (int n = 0; n < 8; ++n) {
        out[n] = static_cast<char>(units[n]);
        any |= units[n];
    }
    return any < 0x80;
}

template <typename Unit>
inline bool putThirtyTwoAscii(const Unit *units, char *out) {
    bool ascii = true;
    for (int n = 0; n < 32; n += 8) ascii &= putEightAscii(units + n, out + n);
    return ascii;
}
#endif

// How many of a block's eight characters, from the first, are ASCII (fewer
// than eight: the block failed putEightAscii).
template <typename Unit>
inline unsigned asciiPrefix(const Unit *units) {
    unsigned n = 0;
    while (units[n] < 0x80) ++n;
    return n;
}

#if QUARL_SCAN_AVX2
// Wider steps for strs of two and four bytes a character, in functions built
// for AVX2 and taken only on processors that have it (it is not the build's
// baseline). Each goes on over one run and says how far it got, so a run
// costs one call.
const bool hasAvx2 = kCpuHasAvx2;

// Eight characters widened to 32 bits each.
__attribute__((target("avx2"))) inline __m256i loadEightWide(const Py_UCS2 *units) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(units)));
}
__attribute__((target("avx2"))) inline __m256i loadEightWide(const Py_UCS4 *units) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(units));
}

// Thirty-two ASCII characters stored as bytes; false, with nothing stored,
// when one of them is not ASCII.
__attribute__((target("avx2"))) inline bool putThirtyTwoAsciiAvx2(const Py_UCS2 *units, char *out) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(units));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(units + 16));
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi16(static_cast<short>(0xFF80)))) return false;
    // packus works within each half: the quarters come out as a0 b0 a1 b1.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
    return true;
}
__attribute__((target("avx2"))) inline bool putThirtyTwoAsciiAvx2(const Py_UCS4 *units, char *out) {
    const __m256i *in = reinterpret_cast<const __m256i *>(units);
    const __m256i a = _mm256_loadu_si256(in), b = _mm256_loadu_si256(in + 1);
    const __m256i c = _mm256_loadu_si256(in + 2), d = _mm256_loadu_si256(in + 3);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int>(0xFFFFFF80u)))) return false;
    // The packs work within each half: the groups of four come out as
    // a0 b0 c0 d0 a1 b1 c1 d1 and are put back in order.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i bytes = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
    return true;
}

// Up to steps blocks of thirty-two ASCII characters; returns how many.
template <typename Unit>
__attribute__((target("avx2"), noinline)) size_t putAsciiRunAvx2(const Unit *units, size_t steps, char *out) {
    size_t done = 0;
    while (done < steps && putThirtyTwoAsciiAvx2(units + done * 32, out + done * 32)) ++done;
    return done;
}

// Groups of eight characters from U+0800 to U+FFFF, none a surrogate (the
// three-byte forms: Japanese, Chinese and the like), while there are eight
// left and the output has room for the 28 bytes a group stores; returns how
// many characters were written.
constexpr size_t kWideGroupStore = 28;
template <typename Unit>
__attribute__((target("avx2"), noinline)) size_t putThreeByteRunAvx2(const Unit *units, size_t count, char **out,
                                                                       const char *end) {
    // Per 32-bit lane: bytes 0, 1 and 2 hold the form; byte 3 is dropped.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i six = _mm256_set1_epi32(0x3F);
    char *o = *out;
    size_t i = 0;
    while (count - i >= 8 && static_cast<size_t>(end - o) >= kWideGroupStore) {
        const __m256i c = loadEightWide(units + i);
        const __m256i fits = _mm256_and_si256(_mm256_cmpgt_epi32(c, _mm256_set1_epi32(0x7FF)),
                                              _mm256_cmpgt_epi32(_mm256_set1_epi32(0x10000), c));
        const __m256i surrogate = _mm256_and_si256(_mm256_cmpgt_epi32(c, _mm256_set1_epi32(0xD7FF)),
                                                   _mm256_cmpgt_epi32(_mm256_set1_epi32(0xE000), c));
        if (_mm256_movemask_epi8(_mm256_andnot_si256(surrogate, fits)) != -1) break;
        const __m256i lead = _mm256_or_si256(_mm256_srli_epi32(c, 12), _mm256_set1_epi32(0xE0));
        const __m256i middle = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(c, 6), six), 8);
        const __m256i last = _mm256_slli_epi32(_mm256_and_si256(c, six), 16);
        const __m256i forms = _mm256_or_si256(_mm256_or_si256(lead, middle),
                                              _mm256_or_si256(last, _mm256_set1_epi32(0x808000)));
        const __m256i bytes = _mm256_shuffle_epi8(forms, squeeze);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 12), _mm256_extracti128_si256(bytes, 1));
        o += 24;
        i += 8;
    }
    *out = o;
    return i;
}
#endif

// Where putUtf8 stopped.
enum class Utf8Stop { Done, NoRoom, Surrogate };

// Writes the UTF-8 of units[*index .. count) at *out while *out stays
// within roomEnd (blockEnd is the end of the block, past the step room):
// stops when all is written, when the room is used up, or at a surrogate
// (written up to it). *index and *out move on.
template <typename Unit>
inline Utf8Stop putUtf8(const Unit *units, size_t count, size_t *index, char **out, char *roomEnd,
                        [[maybe_unused]] char *blockEnd) {
    size_t i = *index;
    char *o = *out;
    Utf8Stop stop = Utf8Stop::Done;
    while (i < count) {
        if (o > roomEnd) {
            stop = Utf8Stop::NoRoom;
            break;
        }
        // Blocks of eight as long as they are ASCII; every block stores at
        // most eight bytes, so this many need no room check.
        size_t blocks = (count - i) / 8;
        const size_t roomBlocks = static_cast<size_t>(roomEnd - o) / 8 + 1;
        if (blocks > roomBlocks) blocks = roomBlocks;
#if QUARL_SCAN_AVX2
        if constexpr (sizeof(Unit) > 1) {
            if (hasAvx2 && blocks >= 4) {
                const size_t done = putAsciiRunAvx2(units + i, blocks / 4, o);
                i += done * 32;
                o += done * 32;
                blocks -= done * 4;
            }
        }
#endif
        // Four blocks to a step while there are four: one test for all.
        for (; blocks >= 4; blocks -= 4) {
            if (!putThirtyTwoAscii(units + i, o)) break;
            i += 32;
            o += 32;
        }
        for (; blocks != 0; --blocks) {
            // Moving on by a constant keeps the next block's load from
            // waiting for this block's test.
            if (!putEightAscii(units + i, o)) {
                const unsigned ascii = asciiPrefix(units + i);
                i += ascii;
                o += ascii;
                break;
            }
            i += 8;
            o += 8;
        }
        if (i == count) break;
        if (o > roomEnd) continue;
        // One character; then the wide ones that follow it while room lasts.
        uint32_t c = units[i++];
        if (c < kFirstTwoByte) {
            *o++ = static_cast<char>(c);
            continue;
        }
#if QUARL_SCAN_AVX2
        if constexpr (sizeof(Unit) > 1) {
            if (hasAvx2 && count - i >= 8) {
                // A run of three-byte characters, from this one on.
                --i;
                i += putThreeByteRunAvx2(units + i, count - i, &o, blockEnd);
                if (i == count) break;
                if (o > roomEnd || units[i] < kFirstTwoByte) continue;
                c = units[i++];
            }
        }
#endif
        for (;;) {
            if (sizeof(Unit) > 1 && isSurrogate(c)) {
                --i;
                stop = Utf8Stop::Surrogate;
                break;
            }
            o = writeMultiByte<Unit>(o, c);
            if (i == count || o > roomEnd || units[i] < kFirstTwoByte) break;
            c = units[i++];
        }
        if (stop == Utf8Stop::Surrogate) break;
    }
    *index = i;
    *out = o;
    return stop;
}

// The most UTF-8 bytes a unit of this size takes.
template <typename Unit>
constexpr size_t kMostBytesPerUnit = sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4;

// Into a block that starts a quarter larger than the characters and grows
// when a text needs more. Null when the text holds a surrogate or memory ran
// out (with MemoryError).
template <typename Unit>
char *utf8Block(const Unit *units, size_t count, size_t *size) {
    size_t capacity = count + count / 4 + kStepRoom;
    char *block = static_cast<char *>(PyObject_Malloc(capacity));
    if (block == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    char *out = block;
    size_t i = 0;
    for (;;) {
        const Utf8Stop stop = putUtf8(units, count, &i, &out, block + capacity - kStepRoom, block + capacity);
        if (stop == Utf8Stop::Done) break;
        if (stop == Utf8Stop::Surrogate) {
            PyObject_Free(block);
            return nullptr;
        }
        // Half as much again, and at least room for what is left at this
        // character's width.
        const size_t used = static_cast<size_t>(out - block);
        const size_t left = (count - i) * kMostBytesPerUnit<Unit>;
        capacity = used + (left > capacity / 2 ? left : capacity / 2) + kStepRoom;
        char *grown = static_cast<char *>(PyObject_Realloc(block, capacity));
        if (grown == nullptr) {
            PyObject_Free(block);
            PyErr_NoMemory();
            return nullptr;
        }
        block = grown;
        out = block + used;
    }
    *out = '\0';
    *size = static_cast<size_t>(out - block);
    return block;
}

// The most bytes the text can take, and the step room.
template <typename Unit>
size_t utf8Room(const Unit *, size_t count) {
    return count * kMostBytesPerUnit<Unit> + kStepRoom;
}

// Into utf8Room bytes, which never run out.
template <typename Unit>
char *writeUtf8(const Unit *units, size_t count, char *out) {
    char *const blockEnd = out + utf8Room(units, count);
    size_t i = 0;
    if (putUtf8(units, count, &i, &out, blockEnd - kStepRoom, blockEnd) != Utf8Stop::Done) return nullptr;
    *out = '\0';
    return out;
}

// Calls visit with the units of a ready str, as Py_UCS1, Py_UCS2 or Py_UCS4,
// and their count.
template <typename Visit>
inline auto withUnits(PyObject *text, Visit visit) {
    const size_t count = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
    const void *data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: return visit(static_cast<const Py_UCS1 *>(data), count);
    case PyUnicode_2BYTE_KIND: return visit(static_cast<const Py_UCS2 *>(data), count);
    default: return visit(static_cast<const Py_UCS4 *>(data), count);
    }
}

// MARK: UTF-8 to str
//
// A pass that writes the characters, after one that checks the text and
// measures it (its characters and its widest one, which fix the str's size
// and kind) unless the caller knows those already. The interpreter's own
// decoder widens as it goes and takes mostly-ASCII text that holds a few
// wide characters one character at a time.

typedef const unsigned char *Bytes;

// ASCII runs go a block of the scan layer at a time.
constexpr ptrdiff_t kBlock = static_cast<ptrdiff_t>(scan::kBlockBytes);

// The lead byte fixes the range of the character, and so the str's kind:
// C2-C3 give U+0080-U+00FF, C4-EF up to U+FFFF, F0-F4 the rest.
inline Py_UCS4 widestForLead(unsigned char lead) {
    if (lead == 0) return 0x7F;
    if (lead <= 0xC3) return 0xFF;
    if (lead <= 0xEF) return 0xFFFF;
    return 0x10FFFF;
}

// Checks the text; false if any sequence is malformed. Else stores the
// count of characters and the highest lead byte (0 for pure ASCII). ASCII
// goes a block at a time; text in a script beyond it comes in runs of
// sequences, taken in a loop of their own.
bool measure(Bytes p, Bytes end, size_t *characters, unsigned char *highestLead) {
    const size_t length = static_cast<size_t>(end - p);
    size_t trailing = 0;
    unsigned char highest = 0;
    while (p < end) {
        // Long ASCII runs, four blocks to a test.
        while (end - p >= 4 * kBlock &&
               !scan::anyMarked(scan::highBytes(scan::loadBlock(p)) | scan::highBytes(scan::loadBlock(p + kBlock)) |
                                scan::highBytes(scan::loadBlock(p + 2 * kBlock)) |
                                scan::highBytes(scan::loadBlock(p + 3 * kBlock)))) {
            p += 4 * kBlock;
        }
        if (end - p >= kBlock) {
            const scan::Block marks = scan::highBytes(scan::loadBlock(p));
            if (!scan::anyMarked(marks)) {
                p += kBlock;
                continue;
            }
            p += scan::firstMarked(marks);
        } else if (*p < 0x80) {
            ++p;
            continue;
        }
        do {
            const ptrdiff_t n = wellFormedLength(p, end);
            if (n == 0) return false;
            if (*p > highest) highest = *p;
            trailing += static_cast<size_t>(n - 1);
            p += n;
        } while (p < end && *p >= 0x80);
    }
    *characters = length - trailing;
    *highestLead = highest;
    return true;
}

// Writes the characters of text that measure accepted, as units of the
// str's kind, from `out` on; the str has room for them and no more.
template <typename Unit>
void writeUnitsPlain(Bytes p, Bytes end, Unit *out) {
    while (p < end) {
        if (end - p >= kBlock) {
            const scan::Block block = scan::loadBlock(p);
            if (!scan::anyMarked(scan::highBytes(block))) {
                scan::widenBlock(out, block);
                p += kBlock;
                out += kBlock;
                continue;
            }
            // The ASCII bytes before the first other one, one by one: a
            // whole block could write past the str's last unit.
            for (Bytes stop = p + scan::firstMarked(scan::highBytes(block)); p != stop;) *out++ = *p++;
        } else if (*p < 0x80) {
            *out++ = *p++;
            continue;
        }
        do {
            *out++ = static_cast<Unit>(takeWellFormed(p));
        } while (p < end && *p >= 0x80);
    }
}

#if QUARL_SCAN_AVX2
// Which lanes of eight 16-bit lanes to keep, for every mask of lanes to drop
// (bit n for lane n): the shuffle that packs the kept ones to the front, in
// order, and zeroes the rest. Made at compile time.
struct LanePacks {
    alignas(16) unsigned char shuffle[256][16];
};

constexpr LanePacks makeLanePacks() {
    LanePacks table{};
    for (int drop = 0; drop < 256; ++drop) {
        int kept = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if (drop & (1 << lane)) continue;
            table.shuffle[drop][2 * kept] = static_cast<unsigned char>(2 * lane);
            table.shuffle[drop][2 * kept + 1] = static_cast<unsigned char>(2 * lane + 1);
            ++kept;
        }
        for (int unused = 2 * kept; unused < 16; ++unused) table.shuffle[drop][unused] = 0x80;
    }
    return table;
}

constexpr LanePacks kLanePacks = makeLanePacks();

// Marks (bit n for byte n) of the bytes of F0 and above, the leads of the
// four-byte characters: the unsigned maximum with F0 leaves them as they are.
__attribute__((target("avx2"))) inline unsigned fourByteLeads(__m128i bytes) {
    const __m128i high = _mm_set1_epi8(static_cast<char>(0xF0));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, high), bytes)));
}

// The units of the characters that start in the first eight bytes of
// `bytes` (sixteen bytes of the text, from the start of a character), none
// of which takes four bytes: each lane assembles the sequence its byte
// would lead (a continuation byte's lane is dropped), so that a character
// that begins in byte 6 or 7 reads its continuation bytes from 8 and 9.
// Stores eight units, of which the first `*units` count; returns how far
// the text moved on.
template <typename Unit>
__attribute__((target("avx2"))) inline ptrdiff_t putEightBytesOfUnits(__m128i bytes, Unit *out, size_t *units) {
    const unsigned trailing = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC0)))));
    const __m128i first = _mm_cvtepu8_epi16(bytes);
    const __m128i second = _mm_cvtepu8_epi16(_mm_srli_si128(bytes, 1));
    const __m128i third = _mm_cvtepu8_epi16(_mm_srli_si128(bytes, 2));
    const __m128i six = _mm_set1_epi16(0x3F);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, _mm_set1_epi16(0x1F)), 6),
                                     _mm_and_si128(second, six));
    const __m128i three = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(first, 12), _mm_slli_epi16(_mm_and_si128(second, six), 6)),
        _mm_and_si128(third, six));
    __m128i value = _mm_blendv_epi8(two, three, _mm_cmpgt_epi16(first, _mm_set1_epi16(0xDF)));
    value = _mm_blendv_epi8(value, first, _mm_cmplt_epi16(first, _mm_set1_epi16(0x80)));
    const unsigned drop = trailing & 0xFF;
    const __m128i packed =
        _mm_shuffle_epi8(value, _mm_load_si128(reinterpret_cast<const __m128i *>(kLanePacks.shuffle[drop])));
    if constexpr (sizeof(Unit) == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(packed, packed));
    } else if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_cvtepu16_epi32(packed));
    }
    *units = 8 - static_cast<size_t>(__builtin_popcount(drop));
    // Continuation bytes in 8 and 9 belong to a character begun before.
    const unsigned carried = (trailing >> 8) & 3;
    return 8 + (carried == 3 ? 2 : carried & 1);
}

// The same for the characters that start in the sixteen bytes at p (of
// which eighteen can be read), none of which takes four bytes: the two
// halves of eight lanes each packed by the table, the second stored after
// the first's units. Stores sixteen units, of which the first `*units`
// count; returns how far the text moved on.
template <typename Unit>
__attribute__((target("avx2"))) inline ptrdiff_t putSixteenBytesOfUnits(Bytes p, __m128i bytes, Unit *out,
                                                                       size_t *units) {
    const __m128i continuation = _mm_set1_epi8(static_cast<char>(0xC0));
    const unsigned trailing = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, continuation)));
    const __m128i shifted = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    // Bytes 16 and 17, as bits 14 and 15 of the load two bytes on.
    const unsigned carried =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, continuation))) >> 14;
    const __m256i first = _mm256_cvtepu8_epi16(bytes);
    const __m256i second = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
    const __m256i third = _mm256_cvtepu8_epi16(shifted);
    const __m256i six = _mm256_set1_epi16(0x3F);
    const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(first, _mm256_set1_epi16(0x1F)), 6),
                                        _mm256_and_si256(second, six));
    const __m256i three = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi16(first, 12), _mm256_slli_epi16(_mm256_and_si256(second, six), 6)),
        _mm256_and_si256(third, six));
    __m256i value = _mm256_blendv_epi8(two, three, _mm256_cmpgt_epi16(first, _mm256_set1_epi16(0xDF)));
    value = _mm256_blendv_epi8(value, first, _mm256_cmpgt_epi16(_mm256_set1_epi16(0x80), first));
    const unsigned low = trailing & 0xFF, high = trailing >> 8;
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kLanePacks.shuffle[low]))),
        _mm_load_si128(reinterpret_cast<const __m128i *>(kLanePacks.shuffle[high])), 1);
    const __m256i packed = _mm256_shuffle_epi8(value, shuffle);
    const __m128i lowHalf = _mm256_castsi256_si128(packed);
    const __m128i highHalf = _mm256_extracti128_si256(packed, 1);
    const size_t lowUnits = 8 - static_cast<size_t>(__builtin_popcount(low));
    if constexpr (sizeof(Unit) == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(lowHalf, lowHalf));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + lowUnits), _mm_packus_epi16(highHalf, highHalf));
    } else if constexpr (sizeof(Unit) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), lowHalf);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + lowUnits), highHalf);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_cvtepu16_epi32(lowHalf));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + lowUnits), _mm256_cvtepu16_epi32(highHalf));
    }
    *units = lowUnits + 8 - static_cast<size_t>(__builtin_popcount(high));
    return 16 + (carried == 3 ? 2 : carried & 1);
}

template <typename Unit>
inline void putOneCharacter(Bytes &p, Unit *&out) {
    if (*p < 0x80) *out++ = *p++;
    else *out++ = static_cast<Unit>(takeWellFormed(p));
}

// As writeUnitsPlain, with the characters of mixed text taken sixteen bytes
// at a time (eight before a four-byte character in the second eight)
// wherever eighteen bytes of text are left to read and there is room for
// sixteen units; the rest, and four-byte characters with what comes before
// them in their first eight bytes, one character at a time.
template <typename Unit>
__attribute__((target("avx2"), noinline)) void writeUnitsAvx2(Bytes p, Bytes end, Unit *out, Unit *outEnd) {
    constexpr ptrdiff_t kReadable = kBlock + 2;
    while (end - p >= kReadable) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(bytes) == 0) {
            // Sixteen ASCII bytes are sixteen of the characters left.
            scan::widenBlock(out, bytes);
            p += kBlock;
            out += kBlock;
            continue;
        }
        const unsigned fourByte = fourByteLeads(bytes);
        if ((fourByte & 0xFF) == 0 && outEnd - out >= 2 * 8) {
            size_t units;
            p += fourByte == 0 ? putSixteenBytesOfUnits(p, bytes, out, &units)
                               : putEightBytesOfUnits(bytes, out, &units);
            out += units;
            continue;
        }
        const Bytes past = p + ((fourByte & 0xFF) != 0 ? __builtin_ctz(fourByte) + 1 : 1);
        do putOneCharacter(p, out);
        while (p < past);
    }
    while (p < end) putOneCharacter(p, out);
}
#endif

// As writeUnitsPlain, for text whose characters beyond ASCII are few, as in
// ASCII text with a name or a word of another script here and there: two
// blocks (then one) are widened and stored whole, of which the units before
// the first character beyond ASCII stand, and that character is taken on
// its own. That costs one step for each such character, less than
// assembling the characters of whole blocks. Blocks are stored only where
// they fit the str's units; the rest goes a character at a time.
template <typename Unit>
void writeSparseUnits(Bytes p, Bytes end, Unit *out, Unit *outEnd) {
    const Bytes begin = p;
    Unit *const first = out;
    while (end - p >= 2 * kBlock && outEnd - out >= 2 * kBlock) {
        const scan::Block low = scan::loadBlock(p);
        const scan::Block high = scan::loadBlock(p + kBlock);
        scan::widenBlock(out, low);
        scan::widenBlock(out + kBlock, high);
        if (!scan::anyMarked(scan::highBytes(low) | scan::highBytes(high))) {
            p += 2 * kBlock;
            out += 2 * kBlock;
            continue;
        }
        const unsigned ascii = scan::anyMarked(scan::highBytes(low))
                                   ? scan::firstMarked(scan::highBytes(low))
                                   : static_cast<unsigned>(kBlock) + scan::firstMarked(scan::highBytes(high));
        p += ascii;
        out += ascii;
        *out++ = static_cast<Unit>(takeWellFormed(p));
    }
    while (end - p >= kBlock && outEnd - out >= kBlock) {
        const scan::Block block = scan::loadBlock(p);
        const scan::Block marks = scan::highBytes(block);
        scan::widenBlock(out, block);
        if (!scan::anyMarked(marks)) {
            p += kBlock;
            out += kBlock;
            continue;
        }
        const unsigned ascii = scan::firstMarked(marks);
        p += ascii;
        out += ascii;
        *out++ = static_cast<Unit>(takeWellFormed(p));
    }
    // Fewer than a block of units is left. Text that ends in a block of
    // ASCII ends in the same units: that block goes whole to the str's last
    // units, over those of it already written.
    if (p < end && end - begin >= kBlock && outEnd - first >= kBlock) {
        const scan::Block last = scan::loadBlock(end - kBlock);
        if (!scan::anyMarked(scan::highBytes(last))) {
            scan::widenBlock(outEnd - kBlock, last);
            return;
        }
    }
    while (p < end) {
        if (*p < 0x80) *out++ = *p++;
        else *out++ = static_cast<Unit>(takeWellFormed(p));
    }
}

// Text with at most about one character beyond ASCII to a block (each such
// character has one to three continuation bytes) is sparse.
inline bool fewBeyondAscii(Bytes p, Bytes end, size_t characters) {
    const size_t length = static_cast<size_t>(end - p);
    return (length - characters) * static_cast<size_t>(kBlock) <= length;
}

template <typename Unit>
void writeUnits(Bytes p, Bytes end, Unit *out, size_t count) {
    if (fewBeyondAscii(p, end, count)) return writeSparseUnits(p, end, out, out + count);
#if QUARL_SCAN_AVX2
    if (hasAvx2) return writeUnitsAvx2(p, end, out, out + count);
#endif
    writeUnitsPlain(p, end, out);
}

// The str of `characters` characters, none above `widest`, from well-formed
// UTF-8 text.
PyObject *strOfWellFormed(Bytes begin, Bytes end, size_t characters, Py_UCS4 widest) {
    PyObject *result = newCompactStr(static_cast<Py_ssize_t>(characters), widest);
    if (result == nullptr) return nullptr;
    switch (PyUnicode_KIND(result)) {
    case PyUnicode_1BYTE_KIND:
        if (widest < 0x80) std::memcpy(PyUnicode_1BYTE_DATA(result), begin, characters);
        else writeUnits(begin, end, PyUnicode_1BYTE_DATA(result), characters);
        break;
    case PyUnicode_2BYTE_KIND: writeUnits(begin, end, PyUnicode_2BYTE_DATA(result), characters); break;
    default: writeUnits(begin, end, PyUnicode_4BYTE_DATA(result), characters); break;
    }
    return result;
}

}  // namespace

char *utf8BlockOfStr(PyObject *text, size_t *size) {
    return withUnits(text, [size](const auto *units, size_t count) { return utf8Block(units, count, size); });
}

size_t utf8RoomOfStr(PyObject *text) {
    return withUnits(text, [](const auto *units, size_t count) { return utf8Room(units, count); });
}

char *writeUtf8OfStr(PyObject *text, char *out) {
    return withUnits(text, [out](const auto *units, size_t count) { return writeUtf8(units, count, out); });
}

PyObject *strFromStrsUtf8(const char *text, size_t length, size_t characters, Py_UCS4 widest) {
    const Bytes begin = reinterpret_cast<Bytes>(text);
    return strOfWellFormed(begin, begin + length, characters, widest);
}

PyObject *strFromUtf8(const char *text, size_t length) {
    const Bytes begin = reinterpret_cast<Bytes>(text);
    const Bytes end = begin + length;
    size_t characters = 0;
    unsigned char highestLead = 0;
    if (!measure(begin, end, &characters, &highestLead)) {
        // Malformed: the interpreter's decoder raises its own error for it.
        return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "strict");
    }
    return strOfWellFormed(begin, end, characters, widestForLead(highestLead));
}

}  // namespace quarl
