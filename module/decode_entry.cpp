// The decode entries: decode (also named loads) turns a str or bytes holding
// one JSON document into Python objects; load takes the text from a file's
// read method and hands it on to decode.
#include "engine/attributes.h"
#include "module/arguments.h"
#include "module/builder.h"
#include "module/call_guard.h"
#include "module/decode_error.h"


#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUARL_UTF8_AVX2 1
#endif

namespace quarl {
namespace {

constexpr const char expectedTextMessage[] = "Expected String or Unicode";

// The code points of one string that the stack holds (4 KiB): a decode
// takes little stack, so that it runs in small threads.
constexpr size_t kScratchUnits = 1024;

// The record every decode starts from, made once: the builder's slots and
// the object allocator; no options, no scratch, no userData yet.
DecoderHooks makeDefaultHooks() {
    DecoderHooks hooks{};
    fillBuilderSlots(&hooks);
    hooks.allocate = PyObject_Malloc;
    hooks.deallocate = PyObject_Free;
    hooks.reallocate = PyObject_Realloc;
    return hooks;
}

const DecoderHooks kDefaultHooks = makeDefaultHooks();
constexpr const char expectedFileMessage[] = "expected file";

// The document as UTF-8 bytes with a NUL just after them, as the engine
// needs, and the bytes object made for it (null when the caller's object
// holds the bytes itself).
struct DecodeInput {
    const char *data;
    Py_ssize_t size;
    PyObject *converted;
    char *ownedText;  // a block of PyObject_Malloc holding a str's UTF-8, or null
};

// Gives back whatever takeInput made.
void releaseInput(DecodeInput *input) {
    Py_XDECREF(input->converted);
    PyObject_Free(input->ownedText);
}

// A str's UTF-8 in one pass over its characters, with runs of ASCII moved
// eight at a time, into a block that starts a quarter larger than the
// characters and grows when a text needs more. The bytes are those of
// PyUnicode_AsUTF8String, which is left the strs that hold a surrogate, for
// its exception.
//
// Room the loop keeps free: one step writes at most eight bytes, and the NUL
// follows the text.
constexpr size_t kStepRoom = 8 + 1;

// Writes one character of 0x80 and above.
inline char *putWide(char *out, uint32_t c) {
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return out + 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return out + 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return out + 4;
}

// Eight characters at a time: all eight are narrowed and stored, and the
// result says whether all of them are ASCII; if not, the caller keeps only
// the leading ASCII ones (see asciiPrefix) and rewrites the bytes past them.
// The SSE2 packs leave values below 0x80 unchanged.
#if defined(__SSE2__)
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

inline bool isSurrogate(uint32_t c) { return (c - 0xD800u) < 0x800u; }

#if defined(QUARL_UTF8_AVX2)
// Wider steps for strs of two and four bytes a character, in functions built
// for AVX2 and taken only on processors that have it (it is not the build's
// baseline). Each goes on over one run and says how far it got, so a run
// costs one call.
bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool hasAvx2 = cpuHasAvx2();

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

// Null when the text holds a surrogate or memory ran out (with MemoryError).
template <typename Unit>
char *encodeUtf8(const Unit *units, size_t count, size_t *size) {
    size_t capacity = count + count / 4 + kStepRoom;
    char *block = static_cast<char *>(PyObject_Malloc(capacity));
    if (block == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    char *out = block;
    char *roomEnd = block + capacity - kStepRoom;
    size_t i = 0;
    while (i < count) {
        if (out > roomEnd) {
            // Half as much again, and at least room for what is left at
            // this character's width.
            const size_t used = static_cast<size_t>(out - block);
            const size_t left = (count - i) * (sizeof(Unit) == 1 ? 2 : sizeof(Unit) == 2 ? 3 : 4);
            capacity = used + (left > capacity / 2 ? left : capacity / 2) + kStepRoom;
            char *grown = static_cast<char *>(PyObject_Realloc(block, capacity));
            if (grown == nullptr) {
                PyObject_Free(block);
                PyErr_NoMemory();
                return nullptr;
            }
            block = grown;
            out = block + used;
            roomEnd = block + capacity - kStepRoom;
        }
        // Blocks of eight as long as they are ASCII; every block stores at
        // most eight bytes, so this many need no room check.
        size_t blocks = (count - i) / 8;
        const size_t roomBlocks = static_cast<size_t>(roomEnd - out) / 8 + 1;
        if (blocks > roomBlocks) blocks = roomBlocks;
#if defined(QUARL_UTF8_AVX2)
        if constexpr (sizeof(Unit) > 1) {
            if (hasAvx2 && blocks >= 4) {
                const size_t done = putAsciiRunAvx2(units + i, blocks / 4, out);
                i += done * 32;
                out += done * 32;
                blocks -= done * 4;
            }
        }
#endif
        // Four blocks to a step while there are four: one test for all.
        for (; blocks >= 4; blocks -= 4) {
            if (!putThirtyTwoAscii(units + i, out)) break;
            i += 32;
            out += 32;
        }
        for (; blocks != 0; --blocks) {
            // Moving on by a constant keeps the next block's load from
            // waiting for this block's test.
            if (!putEightAscii(units + i, out)) {
                const unsigned ascii = asciiPrefix(units + i);
                i += ascii;
                out += ascii;
                break;
            }
            i += 8;
            out += 8;
        }
        if (i == count) break;
        if (out > roomEnd) continue;
        // One character; then the wide ones that follow it while room lasts.
        uint32_t c = units[i++];
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
#if defined(QUARL_UTF8_AVX2)
        if constexpr (sizeof(Unit) > 1) {
            if (hasAvx2 && count - i >= 8) {
                // A run of three-byte characters, from this one on.
                --i;
                i += putThreeByteRunAvx2(units + i, count - i, &out, block + capacity);
                if (i == count) break;
                if (out > roomEnd || units[i] < 0x80) continue;
                c = units[i++];
            }
        }
#endif
        for (;;) {
            if (sizeof(Unit) > 1 && isSurrogate(c)) {
                PyObject_Free(block);
                return nullptr;
            }
            out = putWide(out, c);
            if (i == count || out > roomEnd || units[i] < 0x80) break;
            c = units[i++];
        }
    }
    *out = '\0';
    *size = static_cast<size_t>(out - block);
    return block;
}

// A str that is not compact ASCII as UTF-8: false with the conversion's
// exception when it cannot be converted.
bool takeStrText(PyObject *text, DecodeInput *input) {
    if (!makeStrReady(text)) return false;
    const size_t count = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
    const void *data = PyUnicode_DATA(text);
    size_t size = 0;
    char *block;
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: block = encodeUtf8(static_cast<const Py_UCS1 *>(data), count, &size); break;
    case PyUnicode_2BYTE_KIND: block = encodeUtf8(static_cast<const Py_UCS2 *>(data), count, &size); break;
    default: block = encodeUtf8(static_cast<const Py_UCS4 *>(data), count, &size); break;
    }
    if (block != nullptr) {
        input->data = block;
        input->size = static_cast<Py_ssize_t>(size);
        input->ownedText = block;
        return true;
    }
    if (PyErr_Occurred()) return false;
    // A surrogate: the codec raises its own error for it.
    PyObject *bytes = PyUnicode_AsUTF8String(text);
    if (bytes == nullptr) return false;
    input->data = PyBytes_AS_STRING(bytes);
    input->size = PyBytes_GET_SIZE(bytes);
    input->converted = bytes;
    return true;
}

// Returns false with an exception set.
bool takeInput(PyObject *obj, DecodeInput *input) {
    input->converted = nullptr;
    input->ownedText = nullptr;
    if (PyBytes_Check(obj)) {
        // A bytes object always keeps a NUL after its data: decoded in place.
        input->data = PyBytes_AS_STRING(obj);
        input->size = PyBytes_GET_SIZE(obj);
        return true;
    }
    if (PyUnicode_Check(obj)) {
        if (PyUnicode_IS_COMPACT_ASCII(obj)) {
            // ASCII text is already UTF-8, and a compact str ends in a NUL.
            input->data = compactAsciiText(obj);
            input->size = PyUnicode_GET_LENGTH(obj);
            return true;
        }
        // Lone surrogates make this fail with the codec's exception.
        return takeStrText(obj, input);
    }
    PyErr_SetString(PyExc_TypeError, expectedTextMessage);
    return false;
}

// Every way a decode can end without a value. The first error decides: a
// failed insertion came before anything the engine noticed later, and a
// builder slot that returned null left its exception pending already.
QUARL_COLD PyObject *failDecode(const DecoderHooks &hooks, BuildState *state,
                                                     DecodedValue result, PyObject *doc, const char *data) {
    Py_XDECREF(static_cast<PyObject *>(result));
    if (insertionFailed(state)) {
        raiseHeldError(state);
    } else if (hooks.errorText != nullptr) {
        // The data may be released already: only the addresses are used.
        const intptr_t at = reinterpret_cast<intptr_t>(hooks.errorAt) - reinterpret_cast<intptr_t>(data);
        return raiseDecodeError(doc, hooks.errorText, static_cast<Py_ssize_t>(at));
    }
    return nullptr;
}

// The file's callable read attribute as a new reference, or null with an
// exception set. One lookup only, so a read property runs once; an
// exception other than AttributeError from that lookup propagates.
PyObject *fileReader(PyObject *file) {
    PyObject *read = PyObject_GetAttrString(file, "read");
    if (read == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return nullptr;
        }
        PyErr_Clear();
    } else if (PyCallable_Check(read)) {
        return read;
    } else {
        Py_DECREF(read);
    }
    PyErr_SetString(PyExc_TypeError, expectedFileMessage);
    return nullptr;
}

// One decode, from the arguments on: positional[0 .. positionalCount) and
// the keywords (values in keywordValues, names in keywordNames, null when
// none).
PyObject *decodeCall(PyObject *const *positional, Py_ssize_t positionalCount, PyObject *const *keywordValues,
                     PyObject *keywordNames) {
    DecoderHooks hooks = kDefaultHooks;
    CallArguments arguments;
    if (!takeArguments(kDecodeSignature, positional, positionalCount, keywordValues, keywordNames, &arguments,
                       &hooks) ||
        !applyTruthOptions(kDecodeSignature, arguments, &hooks)) {
        return nullptr;
    }
    PyObject *obj = arguments.object;

    DecodeInput input;
    if (!takeInput(obj, &input)) {
        return nullptr;
    }

    BuildState state;
    beginBuildState(&state, static_cast<size_t>(input.size));
    hooks.userData = &state;
    // Code points of strings that need decoding go here first; a longer
    // string's move to the heap costs little beside its decoding.
    uint32_t scratch[kScratchUnits];
    hooks.scratchUnits = scratch;
    hooks.scratchUnitCount = kScratchUnits;

    DecodedValue result = decodeDocument(&hooks, input.data, static_cast<size_t>(input.size));
    releaseBuildState(&state);
    releaseInput(&input);
    if (result == nullptr || hooks.errorText != nullptr || insertionFailed(&state)) {
        return failDecode(hooks, &state, result, obj, input.data);
    }
    return static_cast<PyObject *>(result);
}

}  // namespace

PyObject *decodeEntry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    CallScope scope;
    if (!scope.ok()) return nullptr;
    return decodeCall(args, nargs, args + nargs, kwnames);
}

PyObject *loadEntry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // The scope covers read too: a read that calls quarl is a nested call.
    CallScope scope;
    if (!scope.ok()) return nullptr;
    // The file by position; the keywords are decode's.
    if (!takeExactPositional(args, nargs, 1)) {
        return nullptr;
    }
    PyObject *read = fileReader(args[0]);
    if (read == nullptr) {
        return nullptr;
    }
    // The whole text comes from one call of read.
    PyObject *text = PyObject_CallNoArgs(read);
    Py_DECREF(read);
    if (text == nullptr) {
        return nullptr;
    }
    // The keyword arguments go to decode unchanged, precise_float among them.
    PyObject *result = decodeCall(&text, 1, args + nargs, kwnames);
    Py_DECREF(text);
    return result;
}

}  // namespace quarl
