// The str of the encoder's UTF-8 output in two quick passes: one that checks
// the text and measures it (its characters and its widest one, which fix the
// str's size and kind), one that writes the characters. The interpreter's
// own decoder widens as it goes and takes mostly-ASCII text that holds a
// few wide characters one character at a time.
#include "module/utf8_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarl {
namespace {

typedef const unsigned char *Bytes;

constexpr ptrdiff_t kBlock = 16;

#if defined(__SSE2__)
// One bit per byte of the sixteen from p, set where the byte is not ASCII.
inline unsigned highBytes(Bytes p) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
}
#else
inline unsigned highBytes(Bytes p) {
    unsigned marks = 0;
    for (int i = 0; i < kBlock; ++i) marks |= static_cast<unsigned>(p[i] >> 7) << i;
    return marks;
}
#endif

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at p (lead byte 0x80 and above),
// or 0: the strict rules (no overlong forms, no surrogates, nothing past
// U+10FFFF), reading nothing past end.
inline ptrdiff_t sequenceLength(Bytes p, Bytes end) {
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

// The code point of the sequence at p, which measure accepted; p moves past
// it.
inline uint32_t takeCodePoint(Bytes &p) {
    const uint32_t lead = p[0];
    if (lead < 0xE0) {
        const uint32_t value = (lead & 0x1F) << 6 | (p[1] & 0x3F);
        p += 2;
        return value;
    }
    if (lead < 0xF0) {
        const uint32_t value = (lead & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
        p += 3;
        return value;
    }
    const uint32_t value =
        (lead & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 | (uint32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    p += 4;
    return value;
}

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
        while (end - p >= 4 * kBlock && (highBytes(p) | highBytes(p + kBlock) | highBytes(p + 2 * kBlock) |
                                         highBytes(p + 3 * kBlock)) == 0) {
            p += 4 * kBlock;
        }
        if (end - p >= kBlock) {
            const unsigned marks = highBytes(p);
            if (marks == 0) {
                p += kBlock;
                continue;
            }
            p += __builtin_ctz(marks);
        } else if (*p < 0x80) {
            ++p;
            continue;
        }
        do {
            const ptrdiff_t n = sequenceLength(p, end);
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

#if defined(__SSE2__)
// Sixteen ASCII bytes as sixteen units.
inline void putBlock(Bytes p, Py_UCS1 *out) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
inline void putBlock(Bytes p, Py_UCS2 *out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
}
inline void putBlock(Bytes p, Py_UCS4 *out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(low, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpacklo_epi16(high, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12), _mm_unpackhi_epi16(high, zero));
}
#else
template <typename Unit>
inline void putBlock(Bytes p, Unit *out) {
    for (int i = 0; i < kBlock; ++i) out[i] = p[i];
}
#endif

// Writes the characters of text that measure accepted, as units of the
// str's kind.
template <typename Unit>
void writeUnits(Bytes p, Bytes end, Unit *out) {
    while (p < end) {
        if (end - p >= kBlock) {
            const unsigned marks = highBytes(p);
            if (marks == 0) {
                putBlock(p, out);
                p += kBlock;
                out += kBlock;
                continue;
            }
            // The ASCII bytes before the first other one, one by one: a
            // whole block could write past the str's last unit.
            for (Bytes stop = p + __builtin_ctz(marks); p != stop;) *out++ = *p++;
        } else if (*p < 0x80) {
            *out++ = *p++;
            continue;
        }
        do {
            *out++ = static_cast<Unit>(takeCodePoint(p));
        } while (p < end && *p >= 0x80);
    }
}

}  // namespace

PyObject *strFromStrsUtf8(const char *text, size_t length, Py_UCS4 widest) {
    const Bytes begin = reinterpret_cast<Bytes>(text);
    const Bytes end = begin + length;
    // Characters: the bytes that are not continuation bytes.
    size_t continuations = 0;
    Bytes p = begin;
#if defined(__SSE2__)
    // A continuation byte, 0x80 to 0xBF, is below -64 as a signed byte.
    const __m128i limit = _mm_set1_epi8(-64);
    for (; end - p >= kBlock; p += kBlock) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        continuations += static_cast<size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, limit)))));
    }
#endif
    for (; p < end; ++p) continuations += isContinuation(*p);
    PyObject *result = PyUnicode_New(static_cast<Py_ssize_t>(length - continuations), widest);
    if (result == nullptr) return nullptr;
    switch (PyUnicode_KIND(result)) {
    case PyUnicode_1BYTE_KIND: writeUnits(begin, end, PyUnicode_1BYTE_DATA(result)); break;
    case PyUnicode_2BYTE_KIND: writeUnits(begin, end, PyUnicode_2BYTE_DATA(result)); break;
    default: writeUnits(begin, end, PyUnicode_4BYTE_DATA(result)); break;
    }
    return result;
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
    PyObject *result = PyUnicode_New(static_cast<Py_ssize_t>(characters), widestForLead(highestLead));
    if (result == nullptr) return nullptr;
    switch (PyUnicode_KIND(result)) {
    case PyUnicode_1BYTE_KIND:
        if (highestLead == 0) std::memcpy(PyUnicode_1BYTE_DATA(result), text, length);
        else writeUnits(begin, end, PyUnicode_1BYTE_DATA(result));
        break;
    case PyUnicode_2BYTE_KIND: writeUnits(begin, end, PyUnicode_2BYTE_DATA(result)); break;
    default: writeUnits(begin, end, PyUnicode_4BYTE_DATA(result)); break;
    }
    return result;
}

}  // namespace quarl
