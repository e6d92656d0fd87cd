// Runs of decimal digits read eight bytes at a time.
#pragma once

#include <cstdint>
#include <cstring>

// The first digit is taken as the lowest byte: the byte order the scan layer
// settles.
#include "engine/block_scan.h"

namespace quarl {

// 10^n for n = 0 to 8: what a run of n digits shifts the earlier ones by.
constexpr uint64_t kRunScales[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

struct DigitRun {
    unsigned count;  // 0 to 8
    uint64_t value;  // of those digits, the first the most significant
};

// The characters '0'..'9' of a word as the values 0..9.
constexpr uint64_t kDigitZeros = 0x3030303030303030u;

// The value of the first `count` (1 to 8) digits of a word whose bytes are
// already digit values (the word ^ kDigitZeros): the digits moved to the top
// bytes (the zero bytes below stand for leading zeros), then combined: pairs,
// groups of four, all eight, each step one multiply-add on all lanes.
inline uint64_t digitWordValue(uint64_t values, unsigned count) {
    uint64_t v = values << (64 - 8 * count);
    v = v * 10 + (v >> 8);
    const uint64_t pairs = 0x000000FF000000FFu;
    return ((v & pairs) * (100 + (1000000ull << 32)) + ((v >> 16) & pairs) * (1 + (10000ull << 32))) >> 32;
}

// The digits at the start of p[0 .. 8), which must all be readable.
inline DigitRun readDigitRun(const char *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // A digit byte becomes 0..9: its high half 0, and 6 more does not carry
    // into the high half. Above the first other byte carries may mix the
    // marks, but only the first mark is used.
    const uint64_t values = word ^ kDigitZeros;
    const uint64_t marks = (values | (values + 0x0606060606060606u)) & 0xF0F0F0F0F0F0F0F0u;
    const unsigned count = marks ? static_cast<unsigned>(__builtin_ctzll(marks)) >> 3 : 8;
    if (count == 0) return {0, 0};
    return {count, digitWordValue(values, count)};
}

}  // namespace quarl
