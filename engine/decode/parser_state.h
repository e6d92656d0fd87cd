// The decoder's per-call state and the readers that share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/decode/decoder.h"
#include "engine/depth_limit.h"
#include "engine/value_kind.h"

namespace quarl {

// Code points the built-in scratch holds, used when the caller gives none;
// past its scratch a document's strings move to the heap.
constexpr size_t kInlineUnitCount = 32768;
// Values the value stack holds before it moves to a block (512 bytes).
constexpr size_t kInlineValueCount = 64;

struct ParserState {
    const char *cursor;    // the next byte to read
    const char *end;       // where the NUL terminator stands
    uint32_t *unitsBegin;  // scratch for readString's code points
    uint32_t *unitsEnd;
    uint32_t *firstUnits;  // the scratch the read began with, never released by it
    size_t firstUnitCount;
    int32_t unitsOnHeap;   // 1 once the scratch came from allocate
    ValueKind lastKind;    // kind of the last value completed
    uint32_t depth;        // arrays and objects open now
    void *userData;
    DecoderHooks *hooks;
    // Elements of the open arrays and members of the open objects (key and
    // value in turn), when the builder makes each container whole
    // (makeArrayOf, makeObjectOf): inlineValues first, then a block of
    // allocate.
    DecodedValue *valuesBegin;
    DecodedValue *valuesTop;
    DecodedValue *valuesEnd;
    // Enough for small documents, so that they take no block for the stack.
    DecodedValue inlineValues[kInlineValueCount];
};

// Sets up a state over data[0 .. length) with the scratch in
// units[0 .. unitCount), which stays the caller's.
void initParserState(ParserState *state, DecoderHooks *hooks, const char *data, size_t length, uint32_t *units,
                     size_t unitCount);

// Token readers, entered with the cursor on the token's first byte. On
// success the cursor stands past the token; on a malformed token they set
// errorText and errorAt and return null; when a builder slot returns null
// they return null and leave errorText null.
DecodedValue readString(ParserState *state);
DecodedValue readNumber(ParserState *state);

// Makes room for at least one more value on the value stack; false when
// memory runs out (the stack is then as it was).
bool growValues(ParserState *state);
// Gives the value stack's block back; the driver calls it once.
void releaseValues(ParserState *state);

// Gives a scratch block taken by readString back; the driver calls it once.
void releaseUnits(ParserState *state);

// The byte before `position`. The result may lie one before the buffer, so it
// is formed as an address and never read through.
inline const char *positionBefore(const char *position) {
    return reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(position) - 1);
}

// Records the first error of the call; every reader returns null after it.
inline void setError(ParserState *state, const char *message, const char *at) {
    state->hooks->errorText = message;
    state->hooks->errorAt = at;
}

}  // namespace quarl
