// The scan layer: the block loads and byte predicates with which every
// scanner passes over runs of bytes that need no look one by one. Each comes
// in two forms side by side: SSE2 blocks of sixteen bytes, and the portable
// word form, blocks of eight bytes in a word (words of four and eight bytes
// also serve for tails, in both builds). A build takes SSE2 where the
// compiler targets it, unless QUARL_PORTABLE_SCAN asks for the portable form
// everywhere, which the tests build too so that it cannot rot. Scanners are
// written once against these names and never test the form themselves.
//
// A predicate gives marks: the top bit of each byte says whether that byte
// matched; the other bits mean nothing. Marks of several predicates combine
// with | (a GNU vector type for SSE2, a plain integer for words). In the word
// form only the lowest mark is sure (a borrow out of a byte that matched may
// mark the bytes above it), so scanners ask only whether any byte matched and
// where the first one is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUARL_PORTABLE_SCAN)
#define QUARL_SCAN_SSE2 1
#include <emmintrin.h>
#else
#define QUARL_SCAN_SSE2 0
#endif

// AVX2 is no baseline of a build: code for it is compiled with a target
// attribute and taken only where the processor has it, found at run time
// (module/str_utf8.cpp). The portable build leaves it out too.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUARL_PORTABLE_SCAN)
#define QUARL_SCAN_AVX2 1
#else
#define QUARL_SCAN_AVX2 0
#endif

namespace quarl {
namespace scan {

// The engines' one byte-order rule: the first byte in memory is the lowest
// of a word. Word scans, digit runs and digit writing all count on it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte in memory must be the lowest of a word");

constexpr uint64_t kEveryByte = 0x0101010101010101ull;  // 1 in each byte
constexpr uint64_t kTopBits = 0x8080808080808080ull;    // the top bit of each byte

// MARK: words (both builds)

template <typename Word>
constexpr Word everyByte(unsigned char byte) {
    return static_cast<Word>(static_cast<Word>(kEveryByte) * byte);
}

template <typename Word>
inline Word loadWord(const void *at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

template <typename Word>
inline void storeWord(void *at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

// The bytes equal to `byte`.
template <typename Word>
inline Word equalBytes(Word word, unsigned char byte) {
    const Word differ = word ^ everyByte<Word>(byte);
    return static_cast<Word>((differ - everyByte<Word>(1)) & ~differ);
}

// The bytes other than `byte`; exact for every byte, not just the lowest.
template <typename Word>
inline Word otherBytes(Word word, unsigned char byte) {
    const Word low = static_cast<Word>(~kTopBits);
    const Word differ = word ^ everyByte<Word>(byte);
    return static_cast<Word>(((differ & low) + low) | differ);
}

// The bytes below `limit` (1 to 0x80).
template <typename Word>
inline Word bytesBelow(Word word, unsigned char limit) {
    return static_cast<Word>((word - everyByte<Word>(limit)) & ~word);
}

// The bytes below `limit` (1 to 0x7F) and those of 0x80 and above: the bytes
// below `limit` taken as signed.
template <typename Word>
inline Word signedBytesBelow(Word word, unsigned char limit) {
    return static_cast<Word>((word - everyByte<Word>(limit)) | word);
}

// The bytes of 0x80 and above: a byte's top bit is its own mark.
template <typename Word>
inline Word highBytes(Word word) {
    return word;
}

// The bytes from 0x80 to 0xBF (UTF-8 continuation bytes): top bit set, the
// next clear. Exact for every byte, not just the lowest.
template <typename Word>
inline Word continuationBytes(Word word) {
    return static_cast<Word>(word & ~(word << 1));
}

template <typename Word>
inline bool anyMarked(Word marks) {
    return (marks & static_cast<Word>(kTopBits)) != 0;
}

// The position of the first marked byte; some byte must be marked.
template <typename Word>
inline unsigned firstMarked(Word marks) {
    return static_cast<unsigned>(__builtin_ctzll(marks & static_cast<Word>(kTopBits))) / 8;
}

// MARK: blocks
//
// Block, kBlockBytes, loadBlock and storeBlock, the predicates above for a
// block, WordPair (two words of eight bytes tested at once), and the
// stores of the code-unit scans: narrowUnits and storeNarrowed (eight units
// of a str as eight bytes, each unit of 0x80 and above made a byte that
// signedBytesBelow marks) and widenBlock (a block of bytes as units of 1, 2
// or 4 bytes); and the tallies of countMarkedBlocks.

#if QUARL_SCAN_SSE2
using Block = __m128i;
constexpr size_t kBlockBytes = 16;

inline Block loadBlock(const void *at) { return _mm_loadu_si128(static_cast<const __m128i *>(at)); }

inline void storeBlock(void *at, Block block) { _mm_storeu_si128(static_cast<__m128i *>(at), block); }

inline Block everyByteOf(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

inline Block equalBytes(Block block, unsigned char byte) { return _mm_cmpeq_epi8(block, everyByteOf(byte)); }

inline Block otherBytes(Block block, unsigned char byte) {
    return _mm_xor_si128(equalBytes(block, byte), _mm_set1_epi32(-1));
}

// Unsigned: x < limit exactly when min(x, limit - 1) == x (two operations;
// a signed compare needs a third to take out the bytes of 0x80 and above).
inline Block bytesBelow(Block block, unsigned char limit) {
    return _mm_cmpeq_epi8(_mm_min_epu8(block, everyByteOf(static_cast<unsigned char>(limit - 1))), block);
}

inline Block signedBytesBelow(Block block, unsigned char limit) { return _mm_cmplt_epi8(block, everyByteOf(limit)); }

inline Block highBytes(Block block) { return block; }

// Signed, 0x80 to 0xBF are the bytes below -64 (0xC0).
inline Block continuationBytes(Block block) { return _mm_cmplt_epi8(block, everyByteOf(0xC0)); }

inline bool anyMarked(Block marks) { return _mm_movemask_epi8(marks) != 0; }

inline unsigned firstMarked(Block marks) {
    return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(marks))));
}

// Tallies of an exact predicate's marks (whole bytes here: 0 or 0xFF), one
// count per byte lane.
using Tally = Block;

inline Tally addToTally(Tally tally, Block marks) { return _mm_sub_epi8(tally, marks); }

// Two sums of eight lanes, each at most 8 * 255.
inline size_t tallySum(Tally tally) {
    const Block sums = _mm_sad_epu8(tally, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
}

constexpr size_t kNarrowedUnits = 8;

// The upper half of the block repeats the lower, so its marks never come
// first. Saturation keeps a unit of 0x80 and above at 0xFF (units up to
// 0x7FFF, and 4-byte units through the signed step) or 0 (2-byte units from
// 0x8000).
template <typename Unit>
inline Block narrowUnits(const Unit *units) {
    if (sizeof(Unit) == 2) {
        const Block eight = loadBlock(units);
        return _mm_packus_epi16(eight, eight);
    }
    const Block halves = _mm_packs_epi32(loadBlock(units), loadBlock(units + 4));
    return _mm_packus_epi16(halves, halves);
}

inline void storeNarrowed(void *at, Block block) { _mm_storel_epi64(static_cast<__m128i *>(at), block); }

// Two words of eight bytes side by side, tested as one block.
using WordPair = Block;

inline WordPair loadWordPair(const void *first, const void *second) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i *>(first)),
                              _mm_loadl_epi64(static_cast<const __m128i *>(second)));
}

inline void storeWordPair(void *first, void *second, WordPair pair) {
    _mm_storel_epi64(static_cast<__m128i *>(first), pair);
    _mm_storel_epi64(static_cast<__m128i *>(second), _mm_unpackhi_epi64(pair, pair));
}

// Whether `marks` (a predicate of the scan layer) marks a byte of either
// word.
template <typename Marks>
inline bool anyMarkedInPair(WordPair pair, Marks marks) {
    return anyMarked(marks(pair));
}

template <typename Unit>
inline void widenBlock(Unit *out, Block block) {
    if constexpr (sizeof(Unit) == 1) {
        storeBlock(out, block);
    } else {
        const Block zero = _mm_setzero_si128();
        const Block low = _mm_unpacklo_epi8(block, zero);
        const Block high = _mm_unpackhi_epi8(block, zero);
        if constexpr (sizeof(Unit) == 2) {
            storeBlock(out, low);
            storeBlock(out + 8, high);
        } else {
            storeBlock(out, _mm_unpacklo_epi16(low, zero));
            storeBlock(out + 4, _mm_unpackhi_epi16(low, zero));
            storeBlock(out + 8, _mm_unpacklo_epi16(high, zero));
            storeBlock(out + 12, _mm_unpackhi_epi16(high, zero));
        }
    }
}
#else
using Block = uint64_t;
constexpr size_t kBlockBytes = 8;

inline Block loadBlock(const void *at) { return loadWord<Block>(at); }

inline void storeBlock(void *at, Block block) { storeWord(at, block); }

constexpr size_t kNarrowedUnits = 8;

template <typename Unit>
inline Block narrowUnits(const Unit *units) {
    Block bytes = 0;
    for (size_t i = 0; i < kNarrowedUnits; ++i) {
        const Block byte = units[i] < 0x80 ? units[i] : 0xFF;
        bytes |= byte << (8 * i);
    }
    return bytes;
}

inline void storeNarrowed(void *at, Block block) { storeWord(at, block); }

using Tally = uint64_t;

inline Tally addToTally(Tally tally, Block marks) { return tally + ((marks >> 7) & kEveryByte); }

inline size_t tallySum(Tally tally) {
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    const uint64_t pairs = (tally & kEvenBytes) + ((tally >> 8) & kEvenBytes);
    return static_cast<size_t>((pairs * 0x0001000100010001ull) >> 48);
}

struct WordPair {
    uint64_t first, second;
};

inline WordPair loadWordPair(const void *first, const void *second) {
    return WordPair{loadWord<uint64_t>(first), loadWord<uint64_t>(second)};
}

inline void storeWordPair(void *first, void *second, WordPair pair) {
    storeWord(first, pair.first);
    storeWord(second, pair.second);
}

template <typename Marks>
inline bool anyMarkedInPair(WordPair pair, Marks marks) {
    return anyMarked(marks(pair.first) | marks(pair.second));
}

template <typename Unit>
inline void widenBlock(Unit *out, Block block) {
    for (size_t i = 0; i < kBlockBytes; ++i) out[i] = static_cast<Unit>(block >> (8 * i) & 0xFF);
}
#endif

// MARK: counting

constexpr int kBlocksPerTally = 255;

// How many bytes of the whole blocks from p on (while one fits before end)
// `marks`, a predicate exact for every byte (otherBytes, continuationBytes),
// marks; p moves past those blocks. The counts go up in byte lanes, summed
// every 255 blocks before a lane can overflow: no popcount per block, which
// without the POPCNT instruction (not in the x86-64 baseline) is a library
// call.
template <typename Marks>
inline size_t countMarkedBlocks(const unsigned char *&p, const unsigned char *end, Marks marks) {
    size_t count = 0;
    while (static_cast<size_t>(end - p) >= kBlockBytes) {
        Tally tally{};
        for (int blocks = 0; blocks < kBlocksPerTally && static_cast<size_t>(end - p) >= kBlockBytes; ++blocks) {
            tally = addToTally(tally, marks(loadBlock(p)));
            p += kBlockBytes;
        }
        count += tallySum(tally);
    }
    return count;
}

}  // namespace scan
}  // namespace quarl
