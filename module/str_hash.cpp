// The interpreter's str hash computed here for new keys (see str_hash.h).
#include "module/str_hash.h"

#include <atomic>
#include <cstring>

#include "engine/attributes.h"
#include "engine/block_scan.h"

namespace quarl {
namespace {

using scan::loadWord;

// SipHash's initial state is the key XOR these words ("somepseudorandomly
// generatedbytes").
constexpr uint64_t kSipInit0 = 0x736f6d6570736575u;
constexpr uint64_t kSipInit1 = 0x646f72616e646f6du;
constexpr uint64_t kSipInit2 = 0x6c7967656e657261u;
constexpr uint64_t kSipInit3 = 0x7465646279746573u;

inline uint64_t rotate(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
};

inline void sipRound(SipState &s) {
    s.v0 += s.v1;
    s.v1 = rotate(s.v1, 13) ^ s.v0;
    s.v0 = rotate(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = rotate(s.v3, 16) ^ s.v2;
    s.v0 += s.v3;
    s.v3 = rotate(s.v3, 21) ^ s.v0;
    s.v2 += s.v1;
    s.v1 = rotate(s.v1, 17) ^ s.v2;
    s.v2 = rotate(s.v2, 32);
}

template <int kRounds>
inline void sipRounds(SipState &s) {
    for (int i = 0; i < kRounds; ++i) sipRound(s);
}

// The last `rest` (0 to 7) bytes before `end` as a little-endian word, read
// in whole words that stay inside the text, whose length is `length`.
inline uint64_t tailWord(const unsigned char *end, size_t rest, size_t length) {
    if (rest == 0) return 0;
    if (length >= 8) return loadWord<uint64_t>(end - 8) >> (8 * (8 - rest));
    const unsigned char *in = end - rest;
    if (rest >= 4) return loadWord<uint32_t>(in) | uint64_t{loadWord<uint32_t>(end - 4)} << (8 * (rest - 4));
    if (rest >= 2) return loadWord<uint16_t>(in) | uint64_t{end[-1]} << (8 * (rest - 1));
    return in[0];
}

// SipHash-c-d of bytes[0 .. length) (little-endian words, the length in the
// last byte of the final one).
template <int kCompression, int kFinal>
[[gnu::always_inline]] inline uint64_t sipHash(uint64_t k0, uint64_t k1, const unsigned char *bytes, size_t length) {
    SipState s{k0 ^ kSipInit0, k1 ^ kSipInit1, k0 ^ kSipInit2, k1 ^ kSipInit3};
    const unsigned char *in = bytes;
    for (size_t left = length; left >= 8; left -= 8, in += 8) {
        const uint64_t word = loadWord<uint64_t>(in);
        s.v3 ^= word;
        sipRounds<kCompression>(s);
        s.v0 ^= word;
    }
    const uint64_t last = uint64_t{length} << 56 | tailWord(bytes + length, length & 7, length);
    s.v3 ^= last;
    sipRounds<kCompression>(s);
    s.v0 ^= last;
    s.v2 ^= 0xff;
    sipRounds<kFinal>(s);
    return (s.v0 ^ s.v1) ^ (s.v2 ^ s.v3);
}

// Which hash the interpreter's strs have: not known yet, none of ours, or
// one of the two SipHash variants.
enum HashForm : int { kFormUnknown, kFormOther, kFormSip13, kFormSip24 };

std::atomic<int> hashForm{kFormUnknown};
// The key, read once the form is known.
uint64_t hashKey0 = 0;
uint64_t hashKey1 = 0;

// The str hash of a text of `length` bytes in the given form, as the
// interpreter's (an empty one is 0, and -1 is kept for "not computed").
[[gnu::always_inline]] inline Py_hash_t textHash(int form, const unsigned char *bytes, size_t length) {
    if (length == 0) return 0;
    const uint64_t hash = form == kFormSip13 ? sipHash<1, 3>(hashKey0, hashKey1, bytes, length)
                                             : sipHash<2, 4>(hashKey0, hashKey1, bytes, length);
    const Py_hash_t value = static_cast<Py_hash_t>(hash);
    return value == -1 ? -2 : value;
}

// The probe texts: every length from 0 to this, each a slice of one text.
constexpr size_t kProbeLengths = 40;
constexpr char kProbeText[] = "a probe of the str hash: \x01\x7f~ 0123456789 Zz";
static_assert(sizeof kProbeText > kProbeLengths, "a probe text of each length");

// The form this interpreter's hash takes, checked against its own hash of
// the probes: kFormUnknown again when a probe could not be made.
QUARL_COLD int findHashForm() {
    uint64_t k0, k1;
    const char *name = strHashName();
    if (name == nullptr || !strHashKey(&k0, &k1)) return kFormOther;
    int form;
    if (std::strcmp(name, "siphash13") == 0) {
        form = kFormSip13;
    } else if (std::strcmp(name, "siphash24") == 0) {
        form = kFormSip24;
    } else {
        return kFormOther;
    }
    hashKey0 = k0;
    hashKey1 = k1;
    for (size_t length = 0; length <= kProbeLengths; ++length) {
        PyObject *probe = PyUnicode_FromStringAndSize(kProbeText, static_cast<Py_ssize_t>(length));
        if (probe == nullptr) {
            PyErr_Clear();
            return kFormUnknown;
        }
        const Py_hash_t expected = PyObject_Hash(probe);
        Py_DECREF(probe);
        if (expected == -1) {
            PyErr_Clear();
            return kFormUnknown;
        }
        if (textHash(form, reinterpret_cast<const unsigned char *>(kProbeText), length) != expected) {
            return kFormOther;
        }
    }
    return form;
}

}  // namespace

namespace {

// The form, found on the first call (kFormUnknown until a probe could be
// made).
inline int currentHashForm() {
    int form = hashForm.load(std::memory_order_acquire);
    if (form == kFormUnknown) [[unlikely]] {
        form = findHashForm();
        hashForm.store(form, std::memory_order_release);
    }
    return form;
}

// Stores the hash of a str whose hash is not known, in a form of ours.
[[gnu::always_inline]] inline void storeHash(int form, PyObject *key) {
    const size_t length = static_cast<size_t>(PyUnicode_GET_LENGTH(key));
    if (PyUnicode_IS_COMPACT_ASCII(key)) {
        // The usual key: its characters follow the header.
        setStrHash(key, textHash(form, reinterpret_cast<const unsigned char *>(
                                           reinterpret_cast<const PyASCIIObject *>(key) + 1), length));
        return;
    }
    setStrHash(key, textHash(form, static_cast<const unsigned char *>(PyUnicode_DATA(key)),
                             length * PyUnicode_KIND(key)));
}

}  // namespace

void storeKeyHash(PyObject *key) {
    const int form = currentHashForm();
    if (form >= kFormSip13) storeHash(form, key);
}

void storeKeyHashes(PyObject *const *members, size_t count) {
    const int form = currentHashForm();
    if (form < kFormSip13) return;
    // No call inside: the hashes of successive keys, each a chain of
    // dependent steps, overlap.
    for (size_t i = 0; i < count; ++i) {
        PyObject *key = members[2 * i];
        if (!strHashKnown(key)) storeHash(form, key);
    }
}

}  // namespace quarl
