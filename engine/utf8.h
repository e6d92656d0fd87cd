// Code points and UTF-8: the arithmetic of a sequence, written once for the
// engines (and the module, which includes it too). The checks a reader makes
// differ by reader (the decoder's, the escaper's and the strict one of
// strFromUtf8), so each keeps its own order of tests and messages and takes
// only the parts from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl {

// The smallest code point that takes 2, 3 and 4 bytes; below each, a longer
// form is overlong.
constexpr uint32_t kFirstTwoByte = 0x80;
constexpr uint32_t kFirstThreeByte = 0x800;
constexpr uint32_t kFirstFourByte = 0x10000;
constexpr uint32_t kFirstSupplementary = kFirstFourByte;

constexpr uint32_t kHighSurrogateBase = 0xD800;
constexpr uint32_t kLowSurrogateBase = 0xDC00;
constexpr uint32_t kSurrogateCount = 0x800;  // D800 to DFFF
constexpr uint32_t kHalfSurrogateCount = 0x400;

// MARK: surrogates

inline bool isSurrogate(uint32_t point) { return point - kHighSurrogateBase < kSurrogateCount; }
inline bool isHighSurrogate(uint32_t unit) { return unit - kHighSurrogateBase < kHalfSurrogateCount; }
inline bool isLowSurrogate(uint32_t unit) { return unit - kLowSurrogateBase < kHalfSurrogateCount; }

// The code point of a high and a low surrogate.
inline uint32_t joinSurrogates(uint32_t high, uint32_t low) {
    return ((high - kHighSurrogateBase) << 10) + (low - kLowSurrogateBase) + kFirstSupplementary;
}

// The halves of a code point from U+10000 on. Nothing checks the upper
// bound: values past U+10FFFF take the same arithmetic.
inline uint32_t highSurrogateOf(uint32_t point) { return kHighSurrogateBase + ((point - kFirstSupplementary) >> 10); }
inline uint32_t lowSurrogateOf(uint32_t point) { return kLowSurrogateBase + ((point - kFirstSupplementary) & 0x3FF); }

// MARK: writing

// The UTF-8 of one code point of U+0080 and above (surrogates too: the
// caller decides about them); returns the end. A Unit of one byte never
// needs three bytes and one of two never four, so those tests go.
template <typename Unit>
inline char *writeMultiByte(char *out, uint32_t point) {
    if (sizeof(Unit) == 1 || point < kFirstThreeByte) {
        out[0] = static_cast<char>(0xC0 | (point >> 6));
        out[1] = static_cast<char>(0x80 | (point & 0x3F));
        return out + 2;
    }
    if (sizeof(Unit) == 2 || point < kFirstFourByte) {
        out[0] = static_cast<char>(0xE0 | (point >> 12));
        out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (point & 0x3F));
        return out + 3;
    }
    out[0] = static_cast<char>(0xF0 | (point >> 18));
    out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (point & 0x3F));
    return out + 4;
}

// The bytes writeMultiByte (or a single byte, below U+0080) takes.
inline size_t utf8Length(uint32_t point) {
    return point < kFirstTwoByte ? 1 : point < kFirstThreeByte ? 2 : point < kFirstFourByte ? 3 : 4;
}

// MARK: reading

// The value of a 2-, 3- or 4-byte sequence from its lead byte's payload and
// the low six bits of each byte after it; nothing is checked.
inline uint32_t assembleTwo(const unsigned char *p) { return (uint32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3Fu); }

inline uint32_t assembleThree(const unsigned char *p) {
    return (uint32_t{p[0]} & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3Fu);
}

inline uint32_t assembleFour(const unsigned char *p) {
    return (uint32_t{p[0]} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 | (uint32_t{p[2]} & 0x3F) << 6 |
           (p[3] & 0x3Fu);
}

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at p (lead byte 0x80 and above),
// or 0, by the strict rules (no overlong forms, no surrogates, nothing past
// U+10FFFF), reading nothing at or past end.
inline ptrdiff_t wellFormedLength(const unsigned char *p, const unsigned char *end) {
    const unsigned char lead = p[0];
    const ptrdiff_t left = end - p;
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return 0;
        if (lead == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (lead == 0xED && p[1] > 0x9F) return 0;  // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
        if (lead == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (lead == 0xF4 && p[1] > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

// The code point of a sequence that wellFormedLength accepted; p moves past
// it.
inline uint32_t takeWellFormed(const unsigned char *&p) {
    const unsigned char lead = p[0];
    if (lead < 0xE0) {
        const uint32_t value = assembleTwo(p);
        p += 2;
        return value;
    }
    if (lead < 0xF0) {
        const uint32_t value = assembleThree(p);
        p += 3;
        return value;
    }
    const uint32_t value = assembleFour(p);
    p += 4;
    return value;
}

}  // namespace quarl
