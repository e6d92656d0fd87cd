// The scan layer's predicates, in whichever form this build takes, against
// a byte-by-byte account: whether any byte is marked and which is first, in
// words of four and eight bytes and in blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/block_scan.h"

namespace quarl_test {
namespace {

using namespace quarl::scan;

// One predicate: its scan form for words and blocks, and what it says of one
// byte.
struct Predicate {
    // Printed only when a check fails, to tell which row of the table was being tested.
    const char *name;
    uint32_t (*word32)(uint32_t);
    uint64_t (*word64)(uint64_t);
    Block (*block)(Block);
    // The reference answer for a single byte value; expectMarks finds the expected first mark with
    // it alone, so a mistake here shows up as a failure of the scan forms.
    bool (*byte)(unsigned char);
};

// Each row states one predicate four times. The lambdas capture nothing, so they convert to the
// plain function pointers of Predicate, and the parameter type picks the overload under test. In
// the signed rows, bytes from 0x80 up count as negative (0x80 is -128, 0xFF is -1) and so lie
// below any positive limit, which is why their byte form adds c >= 0x80.
const Predicate kPredicates[] = {
    {"equal NUL", [](uint32_t w) { return equalBytes(w, 0); }, [](uint64_t w) { return equalBytes(w, 0); },
     [](Block b) { return equalBytes(b, 0); }, [](unsigned char c) { return c == 0; }},
    {"equal quote", [](uint32_t w) { return equalBytes(w, '"'); }, [](uint64_t w) { return equalBytes(w, '"'); },
     [](Block b) { return equalBytes(b, '"'); }, [](unsigned char c) { return c == '"'; }},
    {"equal 0xFF", [](uint32_t w) { return equalBytes(w, 0xFF); }, [](uint64_t w) { return equalBytes(w, 0xFF); },
     [](Block b) { return equalBytes(b, 0xFF); }, [](unsigned char c) { return c == 0xFF; }},
    {"other than space", [](uint32_t w) { return otherBytes(w, ' '); }, [](uint64_t w) { return otherBytes(w, ' '); },
     [](Block b) { return otherBytes(b, ' '); }, [](unsigned char c) { return c != ' '; }},
    {"below 0x20", [](uint32_t w) { return bytesBelow(w, 0x20); }, [](uint64_t w) { return bytesBelow(w, 0x20); },
     [](Block b) { return bytesBelow(b, 0x20); }, [](unsigned char c) { return c < 0x20; }},
    {"below 0x80", [](uint32_t w) { return bytesBelow(w, 0x80); }, [](uint64_t w) { return bytesBelow(w, 0x80); },
     [](Block b) { return bytesBelow(b, 0x80); }, [](unsigned char c) { return c < 0x80; }},
    {"below 1", [](uint32_t w) { return bytesBelow(w, 1); }, [](uint64_t w) { return bytesBelow(w, 1); },
     [](Block b) { return bytesBelow(b, 1); }, [](unsigned char c) { return c < 1; }},
    {"signed below 0x7F", [](uint32_t w) { return signedBytesBelow(w, 0x7F); },
     [](uint64_t w) { return signedBytesBelow(w, 0x7F); }, [](Block b) { return signedBytesBelow(b, 0x7F); },
     [](unsigned char c) { return c < 0x7F || c >= 0x80; }},
    {"signed below 0x20", [](uint32_t w) { return signedBytesBelow(w, 0x20); },
     [](uint64_t w) { return signedBytesBelow(w, 0x20); }, [](Block b) { return signedBytesBelow(b, 0x20); },
     [](unsigned char c) { return c < 0x20 || c >= 0x80; }},
    {"continuation", [](uint32_t w) { return continuationBytes(w); },
     [](uint64_t w) { return continuationBytes(w); }, [](Block b) { return continuationBytes(b); },
     [](unsigned char c) { return c >= 0x80 && c <= 0xBF; }},
    {"high", [](uint32_t w) { return highBytes(w); }, [](uint64_t w) { return highBytes(w); },
     [](Block b) { return highBytes(b); }, [](unsigned char c) { return c >= 0x80; }},
    // Marks of several predicates combine with |.
    {"quote or backslash or high", [](uint32_t w) { return equalBytes(w, '"') | equalBytes(w, '\\') | highBytes(w); },
     [](uint64_t w) { return equalBytes(w, '"') | equalBytes(w, '\\') | highBytes(w); },
     [](Block b) { return equalBytes(b, '"') | equalBytes(b, '\\') | highBytes(b); },
     [](unsigned char c) { return c == '"' || c == '\\' || c >= 0x80; }},
};

// Bytes at the edges of every predicate above, where borrows and signed
// compares go wrong.
const unsigned char kEdgeBytes[] = {0x00, 0x01, 0x02, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x5B,
                                    0x5C, 0x5D, 0x7E, 0x7F, 0x80, 0x81, 0xC0, 0xFE, 0xFF, 'a'};

// Checks the form of a `size`-byte word or block on the bytes at `bytes`.
template <typename Form>
void expectMarks(const Predicate &predicate, Form (*marksOf)(Form), const unsigned char *bytes,
                 size_t size) {
    // `size` must equal sizeof(Form), or the copy would leave part of the value unset or run past
    // it. memcpy also spares `bytes` any alignment need.
    Form value;
    std::memcpy(&value, bytes, size);
    // `size` stands for "no byte matches". Positions count in memory order, so firstMarked must
    // give the offset from the lowest address.
    size_t first = size;
    for (size_t i = 0; i < size && first == size; ++i) {
        if (predicate.byte(bytes[i])) first = i;
    }
    const Form marks = marksOf(value);
    const bool marked = anyMarked(marks);
    // Only the yes or no and the first position are compared; a stray mark above the first true
    // one passes. firstMarked is asked only when something is marked.
    if (marked == (first != size) && (!marked || firstMarked(marks) == first)) return;
    // The failure is not fatal, so the remaining patterns still run. An expected value equal to
    // the size means no mark was due.
    ADD_FAILURE() << predicate.name << " on " << ::testing::PrintToString(std::vector<int>(bytes, bytes + size))
                  << ": marked " << marked << ", first " << (marked ? firstMarked(marks) : 0) << ", expected "
                  << first;
}

template <typename Form>
void expectMarksEverywhere(const Predicate &predicate, Form (*marksOf)(Form), size_t size) {
    // Room for the largest form tested; a `size` above 16 would overrun it.
    unsigned char bytes[16];
    // Every byte at every position, alone in a background of each edge byte.
    for (const unsigned char background : kEdgeBytes) {
        for (size_t at = 0; at < size; ++at) {
            // An int counter, since an unsigned char would wrap from 255 to 0 and never end the
            // loop.
            for (int byte = 0; byte < 256; ++byte) {
                // The refill also wipes the byte set in the round before, so just one position
                // differs from the background.
                std::memset(bytes, background, size);
                bytes[at] = static_cast<unsigned char>(byte);
                expectMarks(predicate, marksOf, bytes, size);
            }
        }
    }
    // Mixtures of edge bytes, for the marks above the first.
    uint64_t state = 0x9E3779B97F4A7C15u;
    // The generator starts from a fixed state, so a failing mixture comes back on every run.
    for (int round = 0; round < 20000; ++round) {
        for (size_t i = 0; i < size; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            // The upper bits pick the byte because the low bits of a generator modulo 2^64 repeat
            // after short periods.
            bytes[i] = kEdgeBytes[(state >> 33) % sizeof kEdgeBytes];
        }
        expectMarks(predicate, marksOf, bytes, size);
    }
}

TEST(BlockScan, PredicatesMarkTheFirstMatchingByte) {
    for (const Predicate &predicate : kPredicates) {
        expectMarksEverywhere<uint32_t>(predicate, predicate.word32, 4);
        expectMarksEverywhere<uint64_t>(predicate, predicate.word64, 8);
        expectMarksEverywhere<Block>(predicate, predicate.block, kBlockBytes);
    }
}

// The exact predicates' counts, over runs that end at a whole block, part
// of one, and past the tally's rounds of 255 blocks.
TEST(BlockScan, ExactPredicatesCountEveryMark) {
    // The generic parameter leaves it to countMarkedBlocks which form it passes in.
    const auto continuations = [](auto bytes) { return continuationBytes(bytes); };
    const auto others = [](auto bytes) { return otherBytes(bytes, ' '); };
    uint64_t state = 0x2545F4914F6CDD1Du;
    for (const size_t length : {size_t{0}, size_t{7}, kBlockBytes, 3 * kBlockBytes + 5, 255 * kBlockBytes,
                                256 * kBlockBytes + 1, 600 * kBlockBytes}) {
        for (int fill = 0; fill < 3; ++fill) {
            std::vector<unsigned char> bytes(length);
            for (unsigned char &byte : bytes) {
                state = state * 6364136223846793005u + 1442695040888963407u;
                // Random bytes; all continuation bytes; edge bytes.
                byte = fill == 0 ? static_cast<unsigned char>(state >> 56)
                       : fill == 1 ? static_cast<unsigned char>(0x80 + (state >> 58))
                                   : kEdgeBytes[(state >> 33) % sizeof kEdgeBytes];
            }
            // Only whole blocks are counted. With 16-byte blocks, a length of 3 * 16 + 5 = 53
            // rounds down to 48, and the last 5 bytes stay out of both expected sums.
            const size_t counted = length / kBlockBytes * kBlockBytes;
            size_t expectContinuations = 0, expectOthers = 0;
            for (size_t i = 0; i < counted; ++i) {
                expectContinuations += bytes[i] >= 0x80 && bytes[i] <= 0xBF;
                expectOthers += bytes[i] != ' ';
            }
            // countMarkedBlocks moves `p` forward to the first byte it did not count, which the
            // check below pins to the end of the last whole block. It therefore has to be reset
            // before the second count.
            const unsigned char *p = bytes.data();
            EXPECT_EQ(countMarkedBlocks(p, bytes.data() + length, continuations), expectContinuations) << length;
            EXPECT_EQ(p, bytes.data() + counted) << length;
            p = bytes.data();
            EXPECT_EQ(countMarkedBlocks(p, bytes.data() + length, others), expectOthers) << length;
        }
    }
}

TEST(BlockScan, PairOfWordsIsTestedAsOne) {
    const auto quotes = [](auto bytes) { return equalBytes(bytes, '"'); };
    char text[17] = "abcdefghijklmnop";
    char copy[17] = {};
    // The round at -1 has no quote and must report none; 0 to 7 put it in the first word, 8 to 15
    // in the second.
    for (int at = -1; at < 16; ++at) {
        // Removes the quote left by the previous round.
        std::memcpy(text, "abcdefghijklmnop", 16);
        if (at >= 0) text[at] = '"';
        const WordPair words = loadWordPair(text, text + 8);
        EXPECT_EQ(anyMarkedInPair(words, quotes), at >= 0) << at;
        // Both halves must come back in their own places, so a swapped or skipped store shows in
        // the comparison.
        storeWordPair(copy, copy + 8, words);
        EXPECT_EQ(std::memcmp(copy, text, 16), 0) << at;
    }
}

template <typename Unit>
void expectWidened() {
    unsigned char bytes[kBlockBytes];
    for (size_t start = 0; start < 256; start += kBlockBytes) {
        // The step of 7 makes neighbours differ, and the cast wraps the sum: with 16-byte blocks,
        // 240 + 15 * 7 = 345 becomes 89. All 256 values then occur over the 16 starts.
        for (size_t i = 0; i < kBlockBytes; ++i) bytes[i] = static_cast<unsigned char>(start + i * 7);
        Unit units[kBlockBytes + 1] = {};
        widenBlock(units, loadBlock(bytes));
        // Bytes from 0x80 up must widen with zeros, 0x80 to 0x0080 and not 0xFF80. A failed ASSERT
        // leaves only this helper, so the caller goes on to the next unit type.
        for (size_t i = 0; i < kBlockBytes; ++i) ASSERT_EQ(units[i], bytes[i]) << start << " " << i;
        ASSERT_EQ(units[kBlockBytes], 0u);  // nothing past the block is written
    }
}

TEST(BlockScan, WidenedBlockHoldsEachByte) {
    expectWidened<uint8_t>();
    expectWidened<uint16_t>();
    expectWidened<uint32_t>();
}

// ASCII units come out as themselves, any other as a byte that the
// ASCII-only stops (below 0x20 taken as signed) mark.
template <typename Unit>
void expectNarrowed(const std::vector<uint32_t> &values) {
    // The window slides by one unit, so a value far enough from both ends of the list passes
    // through every position. A list shorter than kNarrowedUnits would test nothing.
    for (size_t start = 0; start + kNarrowedUnits <= values.size(); ++start) {
        Unit units[kNarrowedUnits];
        for (size_t i = 0; i < kNarrowedUnits; ++i) units[i] = static_cast<Unit>(values[start + i]);
        unsigned char bytes[kNarrowedUnits];
        storeNarrowed(bytes, narrowUnits(units));
        for (size_t i = 0; i < kNarrowedUnits; ++i) {
            if (units[i] < 0x80) {
                ASSERT_EQ(bytes[i], units[i]) << start << " " << i;
            } else {
                // Either side of the ASCII stops is accepted, so the exact byte is left open.
                // Merely dropping the high bits would not do: 0x0141 would turn into 0x41, an
                // ordinary letter.
                ASSERT_TRUE(bytes[i] < 0x20 || bytes[i] >= 0x80) << std::hex << units[i];
            }
        }
        // The expected stop comes from the wide units, not from the narrowed bytes, so an error in
        // narrowing cannot hide itself.
        size_t first = kNarrowedUnits;
        for (size_t i = 0; i < kNarrowedUnits && first == kNarrowedUnits; ++i) {
            if (units[i] >= 0x80 || units[i] < 0x20) first = i;
        }
        // One signed compare finds both kinds of stop, since bytes from 0x80 up are negative and
        // so below 0x20.
        const Block marks = signedBytesBelow(narrowUnits(units), 0x20);
        ASSERT_EQ(anyMarked(marks), first != kNarrowedUnits) << start;
        if (first != kNarrowedUnits) {
            ASSERT_EQ(firstMarked(marks), first) << start;
        }
    }
}

TEST(BlockScan, NarrowedUnitsKeepEveryOtherUnitAStop) {
    // The values straddle the limits: 0x1F and ' ', 0x7F and 0x80, and 0x7FFF and 0x8000, where a
    // 16-bit unit turns negative if read as signed.
    const std::vector<uint32_t> values = {'a', 'b',    0x7F,   'c',    0x80,   'd',     0xFF,    'e',      'f',
                                          'g', 0x100,  'h',    0x7FFF, 'i',    0x8000,  'j',     0xFFFF,   'k',
                                          ' ', 'l',    0x1F,   'm',    'n',    'o',     'p',     'q',      'r',
                                          's', 't',    'u',    'v',    'w',    'x',     'y',     'z',      '0'};
    expectNarrowed<uint16_t>(values);
    std::vector<uint32_t> wide = values;
    // These matter only at 32 bits: 0x10000 has an all-zero low half, and 0xFF80 is positive here
    // though its low half alone would read as -128.
    for (const uint32_t unit : {0x10000u, 0x10FFFFu, 0x1F600u, 0xFF80u}) {
        // Each unit goes in near the front, pushing the earlier ones right, and again at the very
        // end, where it reaches the last position of a window.
        wide.insert(wide.begin() + 5, unit);
        wide.push_back(unit);
    }
    expectNarrowed<uint32_t>(wide);
}

}  // namespace
}  // namespace quarl_test
