// The value builder: the decoder's builder slots, backed by the CPython API.
//
// JSON objects become dicts, arrays lists, strings str, integers int, other
// numbers float, and the three literals the singletons True, False and None.
// Every make slot returns a new reference, or null with the interpreter's
// exception set; addMember and addElement take over the references to the
// key and the value; dropValue consumes one reference.
#pragma once

#include "engine/decode/decoder.h"
#include "module/entries.h"

namespace quarl {

// Short ASCII strings (keys mostly, and short values such as names of
// types) are looked up in a per-decode cache of pairs of slots, chosen by a
// hash of their bytes: a repeated one then costs no allocation and no new
// hash (a str keeps its hash), and equal strings of one decode may be one
// object. Two ways to a set keep two frequent keys that share one from
// evicting each other on every object.
// Only documents of at least kKeyCacheFromSize bytes use it, so that a small
// decode does not pay for emptying it.
constexpr size_t kKeyCacheSlotBits = 10;
constexpr size_t kKeyCacheSlots = size_t{1} << kKeyCacheSlotBits;
constexpr size_t kKeyCacheWays = 2;
constexpr size_t kKeyCacheMaxLength = 64;
constexpr size_t kKeyCacheFromSize = 4096;

// Integers outside the interpreter's own small ones (-5 to 256) are cached
// the same way, direct-mapped by their value: catalogues repeat ids and
// amounts, and a repeated one then costs no allocation, and its one object
// costs one release when the result goes.
constexpr size_t kIntCacheSlotBits = 10;
constexpr size_t kIntCacheSlots = size_t{1} << kIntCacheSlotBits;

// A cached int (a strong reference, or null with value 0, which never
// looks up a slot: it is a small int) and its value.
struct IntCacheSlot {
    PyObject *number;
    int64_t value;
};

// A cached str (a strong reference, or null with tag 0) and its tag: its
// length in the low byte and low bits of its cache hash above it, so that
// most misses need not read the str.
struct KeyCacheSlot {
    PyObject *text;
    uint64_t tag;
};

// The caches of one decode, zeroed: a block off the stack (it is 48 KiB),
// which a thread keeps for its next decode once the first one has made it.
struct BuildCaches {
    // A set's two slots share a cache line.
    alignas(64) KeyCacheSlot keyCache[kKeyCacheSlots];
    IntCacheSlot intCache[kIntCacheSlots];
};

// Per-decode state behind the hooks' userData. The insertion slots cannot
// report a failure to the engine, so the first failed insertion's exception
// is held here (nothing stays pending while the engine goes on) until the
// decode entry raises it.
struct BuildState {
    HeldException heldError;
    // Null for a small document, and when no block could be had: the
    // values are then made without caches.
    BuildCaches *caches;
};

// Points the builder slots of the record (the thirteen documented ones and
// the optional quick ones) at the builder; the other fields are left alone.
void fillBuilderSlots(DecoderHooks *hooks);

// decodeDocument over a record filled by fillBuilderSlots, with the builder's
// hot slots called directly rather than through the record, so that they
// inline into the readers. The result is the same as decodeDocument's.
DecodedValue decodeWithBuilder(DecoderHooks *hooks, const char *data, size_t length);

// Readies the state for one decode, whose userData it must be. inputSize,
// the document's size in bytes, decides whether the caches are used.
void beginBuildState(BuildState *state, size_t inputSize);

// Releases what the state holds besides a held error (the caches and their
// references); called once after decodeDocument, on every path.
void releaseBuildState(BuildState *state);

// True when an insertion failed during the decode.
inline bool insertionFailed(const BuildState *state) {
    return isHeld(&state->heldError);
}

// Makes the held exception the pending one again; the state is then empty.
void raiseHeldError(BuildState *state);

}  // namespace quarl
