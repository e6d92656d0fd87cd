// The value builder: thin wrappers over the CPython API that the decoding
// engine calls to make, fill and release Python objects.
#include "module/builder.h"

#include <cstdlib>
#include <cstring>

#include "engine/attributes.h"
#include "engine/block_scan.h"
#include "engine/decode/document_reader.h"
#include "module/str_hash.h"

namespace quarl {
namespace {

// The engine's code points go to PyUnicode_FromWideChar unchanged, which
// takes one wchar_t per code point only where wchar_t is 32 bits wide.
static_assert(sizeof(wchar_t) == sizeof(uint32_t), "wchar_t must hold one 32-bit code point");

inline PyObject *asObject(DecodedValue value) { return static_cast<PyObject *>(value); }

inline BuildState *asState(void *userData) { return static_cast<BuildState *>(userData); }

// Takes the pending exception of a failed insertion out of the way. Only the
// first one is kept: the first error decides, later ones are dropped.
QUARL_COLD void holdInsertionError(BuildState *state) {
    if (insertionFailed(state)) {
        PyErr_Clear();
        return;
    }
    holdPending(&state->heldError);
}

// A code point above U+10FFFF (the engine passes up to 0x1FFFFF) makes the
// interpreter refuse the conversion with its own ValueError.
DecodedValue makeString(void *, const uint32_t *begin, const uint32_t *end) {
    return PyUnicode_FromWideChar(reinterpret_cast<const wchar_t *>(begin), end - begin);
}

// One or no character: the interpreter's shared strings, as
// PyUnicode_FromWideChar gives them.
[[gnu::noinline]] PyObject *makeTinyString(const uint32_t *begin, Py_ssize_t length) {
    return length == 0 ? PyUnicode_New(0, 0) : PyUnicode_FromOrdinal(static_cast<int>(*begin));
}

// The same str that PyUnicode_FromWideChar makes (the narrowest kind that
// holds every code point), without its scan of the code points: the OR of
// their bits falls in the same kind as the largest of them. Above U+10FFFF
// the OR may lie even when the largest does not, so those go to makeString,
// which tells the two apart (and raises for a code point out of range).
DecodedValue makeStringWithBits(void *, const uint32_t *begin, const uint32_t *end, uint32_t bits) {
    const Py_ssize_t length = end - begin;
    if (bits > 0x10FFFF) return makeString(nullptr, begin, end);
    if (length <= 1) return makeTinyString(begin, length);
    PyObject *text = PyUnicode_New(length, static_cast<Py_UCS4>(bits));
    if (text == nullptr) return nullptr;
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: {
        Py_UCS1 *out = PyUnicode_1BYTE_DATA(text);
        for (Py_ssize_t i = 0; i < length; ++i) out[i] = static_cast<Py_UCS1>(begin[i]);
        break;
    }
    case PyUnicode_2BYTE_KIND: {
        Py_UCS2 *out = PyUnicode_2BYTE_DATA(text);
        for (Py_ssize_t i = 0; i < length; ++i) out[i] = static_cast<Py_UCS2>(begin[i]);
        break;
    }
    default:
        std::memcpy(PyUnicode_4BYTE_DATA(text), begin, static_cast<size_t>(length) * sizeof(Py_UCS4));
        break;
    }
    return text;
}

// The code points of text of plain bytes and two-byte UTF-8 sequences
// (see makeTwoByteString) stored as Unit, one for each.
template <typename Unit>
inline void storeTwoByteText(Unit *out, const unsigned char *bytes, size_t length) {
    for (const unsigned char *p = bytes, *end = bytes + length; p != end; ++out) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            *out = static_cast<Unit>(lead);
            ++p;
        } else {
            *out = static_cast<Unit>((lead & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
        }
    }
}

// The str of text of plain bytes and two-byte UTF-8 sequences, count code
// points, the OR of whose bits is covered by `bits` (at most 0x7FF): the
// same str as makeStringWithBits of those code points.
DecodedValue makeTwoByteString(void *, const char *text, size_t length, size_t count, uint32_t bits) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    if (count == 1) {
        // One code point, of two bytes: the interpreter's shared strings.
        uint32_t only;
        storeTwoByteText(&only, bytes, length);
        return makeTinyString(&only, 1);
    }
    PyObject *made = PyUnicode_New(static_cast<Py_ssize_t>(count), static_cast<Py_UCS4>(bits));
    if (made == nullptr) return nullptr;
    if (PyUnicode_KIND(made) == PyUnicode_1BYTE_KIND) {
        storeTwoByteText(PyUnicode_1BYTE_DATA(made), bytes, length);
    } else {
        storeTwoByteText(PyUnicode_2BYTE_DATA(made), bytes, length);
    }
    return made;
}

// The characters of a str made by newAsciiString: compact ASCII, so they
// follow its header, and no test of its kind is needed (a cache hit reads
// them before anything else of the str).
inline char *asciiCharacters(PyObject *text) {
    return reinterpret_cast<char *>(reinterpret_cast<PyASCIIObject *>(text) + 1);
}

using scan::loadWord;
using scan::storeWord;

// memcpy of 2 or more bytes, those up to sixteen (most keys and short
// values) by two overlapping words read and written inside the ranges.
inline void copyShortBytes(char *to, const char *from, size_t length) {
    if (length > 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        const uint64_t head = loadWord<uint64_t>(from), tail = loadWord<uint64_t>(from + length - 8);
        storeWord(to, head);
        storeWord(to + length - 8, tail);
    } else if (length >= 4) {
        const uint32_t head = loadWord<uint32_t>(from), tail = loadWord<uint32_t>(from + length - 4);
        storeWord(to, head);
        storeWord(to + length - 4, tail);
    } else {
        const uint16_t head = loadWord<uint16_t>(from);
        const char last = from[length - 1];
        storeWord(to, head);
        to[length - 1] = last;
    }
}

// A str of ASCII bytes, each one character.
[[gnu::noinline]] PyObject *newAsciiString(const char *bytes, size_t length) {
    if (length <= 1) {
        const uint32_t only = length ? static_cast<unsigned char>(bytes[0]) : 0;
        return makeTinyString(&only, static_cast<Py_ssize_t>(length));
    }
    PyObject *text = newCompactStr(static_cast<Py_ssize_t>(length), 0x7F);
    if (text == nullptr) return nullptr;
    copyShortBytes(asciiCharacters(text), bytes, length);
    return text;
}

// memcmp of 1 to kKeyCacheMaxLength bytes, by whole words (the last one
// overlapping the one before) and without a call.
inline bool sameShortBytes(const char *a, const char *b, size_t length) {
    if (length >= 8) {
        uint64_t differ = loadWord<uint64_t>(a + length - 8) ^ loadWord<uint64_t>(b + length - 8);
        for (size_t i = 0; i + 8 < length; i += 8) differ |= loadWord<uint64_t>(a + i) ^ loadWord<uint64_t>(b + i);
        return differ == 0;
    }
    if (length >= 4) {
        const uint32_t head = loadWord<uint32_t>(a) ^ loadWord<uint32_t>(b);
        return (head | (loadWord<uint32_t>(a + length - 4) ^ loadWord<uint32_t>(b + length - 4))) == 0;
    }
    return a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1];
}

// Multipliers of the cache hash: odd 64-bit constants with well-spread bits
// (the golden-ratio one and the two of splitmix64).
constexpr uint64_t kHashMultiplier1 = 0x9E3779B97F4A7C15u;
constexpr uint64_t kHashMultiplier2 = 0xBF58476D1CE4E5B9u;
constexpr uint64_t kHashMultiplier3 = 0x94D049BB133111EBu;

// The words that the cache hash reads: the first and last bytes (overlapping
// when short).
struct KeyWords {
    uint64_t head;
    uint64_t tail;
};

inline KeyWords keyWords(const char *bytes, size_t length) {
    if (length >= 8) return {loadWord<uint64_t>(bytes), loadWord<uint64_t>(bytes + length - 8)};
    if (length >= 4) return {uint64_t{loadWord<uint32_t>(bytes)} << 32 | loadWord<uint32_t>(bytes + length - 4), 0};
    // Positions 0, length / 2 and length - 1 cover two or three bytes.
    return {static_cast<uint64_t>(static_cast<unsigned char>(bytes[0]) |
                                  static_cast<unsigned char>(bytes[length / 2]) << 8 |
                                  static_cast<unsigned char>(bytes[length - 1]) << 16),
            0};
}

// A cheap hash of the key words (and, past sixteen bytes, a middle word):
// one product per word, side by side rather than in a chain, so that a
// hit waits for one multiplication. The top bits, which choose the set,
// depend on every bit of the words; the tag's lower ones only filter.
inline uint64_t keyCacheHash(const char *bytes, size_t length, KeyWords words) {
    uint64_t mixed = ((words.head ^ length) * kHashMultiplier1) ^ (words.tail * kHashMultiplier2);
    if (length > 16) mixed ^= loadWord<uint64_t>(bytes + length / 2 - 4) * kHashMultiplier3;
    return mixed;
}

// Short strings (keys mostly) go through the cache. A hit returns another
// reference to the cached str, and a hit in a set's second slot moves it to
// the first; a miss makes the str and keeps it in the first slot, the one
// there moving to the second in place of whatever stood there. The slot's
// tag settles most misses without reading the str; a hit compares the bytes.
inline bool holds(const KeyCacheSlot &slot, uint64_t tag, const char *bytes, size_t length) {
    return slot.tag == tag &&
           sameShortBytes(asciiCharacters(slot.text), bytes, length);
}

// A miss, out of line so that a hit saves few registers: the new str goes
// to the set's first slot, the one there to the second.
[[gnu::noinline]] PyObject *admitAsciiString(KeyCacheSlot *ways, uint64_t tag, const char *bytes, size_t length) {
    PyObject *text = newAsciiString(bytes, length);
    if (text == nullptr) return nullptr;
    Py_INCREF(text);
    Py_XDECREF(ways[1].text);
    ways[1] = ways[0];
    ways[0] = {text, tag};
    return text;
}

DecodedValue makeAsciiString(void *userData, const char *bytes, size_t length) {
    BuildState *state = asState(userData);
    if (state->caches == nullptr || length <= 1 || length > kKeyCacheMaxLength) {
        return newAsciiString(bytes, length);
    }
    const uint64_t hash = keyCacheHash(bytes, length, keyWords(bytes, length));
    KeyCacheSlot *ways = &state->caches->keyCache[(hash >> (64 - kKeyCacheSlotBits)) & ~(kKeyCacheWays - 1)];
    // The length in the low byte, the hash's low bits above it.
    const uint64_t tag = hash << 8 | length;
    if (holds(ways[0], tag, bytes, length)) {
        Py_INCREF(ways[0].text);
        return ways[0].text;
    }
    if (holds(ways[1], tag, bytes, length)) {
        const KeyCacheSlot found = ways[1];
        ways[1] = ways[0];
        ways[0] = found;
        Py_INCREF(found.text);
        return found.text;
    }
    return admitAsciiString(ways, tag, bytes, length);
}

void addMember(void *userData, DecodedValue object, DecodedValue key, DecodedValue value) {
    storeNewKeyHash(asObject(key));
    int result = PyDict_SetItem(asObject(object), asObject(key), asObject(value));
    if (result != 0) {
        holdInsertionError(asState(userData));
    }
    // The dict holds its own references now (or none, after a failure).
    Py_DECREF(asObject(key));
    Py_DECREF(asObject(value));
}

// The dict with room for its members from the start, filled in document
// order as addMember would (a later equal key replaces the value). Takes
// every key and value over, also on failure.
DecodedValue makeObjectOf(void *userData, DecodedValue *members, size_t count) {
    // Small documents only: in larger ones the keys come from the cache,
    // hashed when first inserted. Before the dict, whose failure would leave
    // an exception pending.
    if (asState(userData)->caches == nullptr) {
        storeNewKeyHashes(reinterpret_cast<PyObject *const *>(members), count);
    }
    PyObject *dict = newDictWithRoom(static_cast<Py_ssize_t>(count));
    for (size_t i = 0; i < 2 * count; i += 2) {
        PyObject *key = asObject(members[i]), *value = asObject(members[i + 1]);
        if (dict != nullptr && PyDict_SetItem(dict, key, value) != 0) holdInsertionError(asState(userData));
        Py_DECREF(key);
        Py_DECREF(value);
    }
    return dict;
}

void addElement(void *userData, DecodedValue array, DecodedValue element) {
    int result = PyList_Append(asObject(array), asObject(element));
    if (result != 0) {
        holdInsertionError(asState(userData));
    }
    Py_DECREF(asObject(element));
}

DecodedValue makeTrue(void *) {
    Py_INCREF(Py_True);
    return Py_True;
}

DecodedValue makeFalse(void *) {
    Py_INCREF(Py_False);
    return Py_False;
}

DecodedValue makeNull(void *) {
    Py_INCREF(Py_None);
    return Py_None;
}

DecodedValue makeObject(void *) { return PyDict_New(); }

DecodedValue makeArray(void *) { return PyList_New(0); }

// The list at its final size, its items the engine's elements: no growth,
// no append call per element. Takes the elements over on failure too.
DecodedValue makeArrayOf(void *, DecodedValue *elements, size_t count) {
    PyObject *list = newListOf(reinterpret_cast<PyObject *const *>(elements), static_cast<Py_ssize_t>(count));
    if (list == nullptr) {
        for (size_t i = 0; i < count; ++i) Py_DECREF(asObject(elements[i]));
    }
    return list;
}

// The interpreter's own shared ints.
constexpr int64_t kSmallIntLow = -5;
constexpr int64_t kSmallIntHigh = 256;

inline bool isSmallInt(int64_t value) { return value >= kSmallIntLow && value <= kSmallIntHigh; }

// A hit returns another reference to the cached int; a miss makes the int
// and keeps it in the slot, in place of whatever stood there.
PyObject *cachedInt(BuildState *state, int64_t value) {
    IntCacheSlot &slot =
        state->caches->intCache[(static_cast<uint64_t>(value) * kHashMultiplier1) >> (64 - kIntCacheSlotBits)];
    if (slot.value == value) {
        Py_INCREF(slot.number);
        return slot.number;
    }
    PyObject *number = PyLong_FromLongLong(static_cast<long long>(value));
    if (number == nullptr) return nullptr;
    Py_INCREF(number);
    Py_XSETREF(slot.number, number);
    slot.value = value;
    return number;
}

DecodedValue makeInt32(void *userData, int32_t value) {
    BuildState *state = asState(userData);
    if (state->caches == nullptr || isSmallInt(value)) return PyLong_FromLong(static_cast<long>(value));
    return cachedInt(state, value);
}

DecodedValue makeInt64(void *userData, int64_t value) {
    BuildState *state = asState(userData);
    if (state->caches == nullptr || isSmallInt(value)) return PyLong_FromLongLong(static_cast<long long>(value));
    return cachedInt(state, value);
}

DecodedValue makeUInt64(void *, uint64_t value) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
}

DecodedValue makeDouble(void *, double value) { return PyFloat_FromDouble(value); }

// Releasing a container releases all it holds: one call disposes of a
// partly built subtree.
void dropValue(void *, DecodedValue value) { Py_DECREF(asObject(value)); }

// The builder's hot slots called directly by the readers, the same functions
// that fillBuilderSlots puts in the record.
struct PythonSlots {
    static constexpr bool kTwoByteStrings = true;
    static constexpr bool quickStrings(const ParserState *) { return true; }
    static constexpr bool wholeArrays(const ParserState *) { return true; }
    static constexpr bool wholeObjects(const ParserState *) { return true; }

    static DecodedValue makeAsciiString(ParserState *state, const char *bytes, size_t length) {
        return quarl::makeAsciiString(state->userData, bytes, length);
    }
    static DecodedValue makeTwoByteString(ParserState *state, const char *bytes, size_t length, size_t count,
                                          uint32_t bits) {
        return quarl::makeTwoByteString(state->userData, bytes, length, count, bits);
    }
    static DecodedValue makeInt32(ParserState *state, int32_t value) {
        return quarl::makeInt32(state->userData, value);
    }
    static DecodedValue makeInt64(ParserState *state, int64_t value) {
        return quarl::makeInt64(state->userData, value);
    }
    static DecodedValue makeUInt64(ParserState *state, uint64_t value) {
        return quarl::makeUInt64(state->userData, value);
    }
    static DecodedValue makeDouble(ParserState *state, double value) {
        return quarl::makeDouble(state->userData, value);
    }
    static DecodedValue makeTrue(ParserState *state) { return quarl::makeTrue(state->userData); }
    static DecodedValue makeFalse(ParserState *state) { return quarl::makeFalse(state->userData); }
    static DecodedValue makeNull(ParserState *state) { return quarl::makeNull(state->userData); }
    static DecodedValue makeArrayOf(ParserState *state, DecodedValue *elements, size_t count) {
        return quarl::makeArrayOf(state->userData, elements, count);
    }
    static DecodedValue makeObjectOf(ParserState *state, DecodedValue *members, size_t count) {
        return quarl::makeObjectOf(state->userData, members, count);
    }
};

// ---- The caches' block ---------------------------------------------------

// One zeroed block a thread keeps between its decodes (null until its first
// large one, and while a decode holds it: a decode nested in another, from a
// finaliser, takes a block of its own). It is plain malloc memory, so that
// the thread can give it back at its exit without the interpreter.
struct SpareCaches {
    BuildCaches *block = nullptr;
    ~SpareCaches() { std::free(block); }
};

thread_local SpareCaches spareCaches;

[[gnu::noinline]] BuildCaches *makeCaches() {
    void *block = std::aligned_alloc(alignof(BuildCaches), sizeof(BuildCaches));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, sizeof(BuildCaches));
    return static_cast<BuildCaches *>(block);
}

BuildCaches *takeCaches() {
    SpareCaches &spare = spareCaches;
    BuildCaches *caches = spare.block;
    if (caches == nullptr) return makeCaches();
    spare.block = nullptr;
    return caches;
}

// Takes an emptied block back.
void giveBackCaches(BuildCaches *caches) {
    SpareCaches &spare = spareCaches;
    if (spare.block == nullptr) {
        spare.block = caches;
    } else {
        std::free(caches);
    }
}

}  // namespace

void fillBuilderSlots(DecoderHooks *hooks) {
    hooks->makeAsciiString = makeAsciiString;
    hooks->makeStringWithBits = makeStringWithBits;
    hooks->makeString = makeString;
    hooks->addMember = addMember;
    hooks->addElement = addElement;
    hooks->makeTrue = makeTrue;
    hooks->makeFalse = makeFalse;
    hooks->makeNull = makeNull;
    hooks->makeObject = makeObject;
    hooks->makeArray = makeArray;
    hooks->makeArrayOf = makeArrayOf;
    hooks->makeObjectOf = makeObjectOf;
    hooks->makeInt32 = makeInt32;
    hooks->makeInt64 = makeInt64;
    hooks->makeUInt64 = makeUInt64;
    hooks->makeDouble = makeDouble;
    hooks->dropValue = dropValue;
}

DecodedValue decodeWithBuilder(DecoderHooks *hooks, const char *data, size_t length) {
    return decodeDocumentWith<PythonSlots>(hooks, data, length);
}

void beginBuildState(BuildState *state, size_t inputSize) {
    clearHeld(&state->heldError);
    state->caches = inputSize >= kKeyCacheFromSize ? takeCaches() : nullptr;
}

void releaseBuildState(BuildState *state) {
    BuildCaches *caches = state->caches;
    if (caches == nullptr) return;
    state->caches = nullptr;
    // Emptied while released, so that the block is zeroed for the next
    // decode without a pass of its own.
    for (KeyCacheSlot &cached : caches->keyCache) {
        Py_XDECREF(cached.text);
        cached = KeyCacheSlot{};
    }
    for (IntCacheSlot &cached : caches->intCache) {
        Py_XDECREF(cached.number);
        cached = IntCacheSlot{};
    }
    giveBackCaches(caches);
}

void raiseHeldError(BuildState *state) {
    raiseHeld(&state->heldError);
}

}  // namespace quarl
