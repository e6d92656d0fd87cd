// The decoding engine: a single-pass, recursive-descent JSON reader over a
// NUL-terminated UTF-8 buffer. It knows nothing of the values it makes; every
// value is an opaque pointer-sized handle made by the caller's builder slots,
// and null means that no value was made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/value_kind.h"

namespace quarl {

typedef void *DecodedValue;

// The caller's record. Every builder slot takes userData first.
//
// Ownership: a value returned by a builder slot belongs to the engine until
// it is handed to addMember or addElement (which take it over), returned to
// the caller of decodeDocument, or passed to dropValue; each value goes
// exactly one of these ways. The container passed to addMember and
// addElement stays the engine's. A builder slot that returns null makes the
// read end with no message (errorText stays null).
struct DecoderHooks {
    // A string from the code points in [begin, end). Surrogate pairs from \u
    // escapes are already combined; no range test is made on the values.
    DecodedValue (*makeString)(void *userData, const uint32_t *begin, const uint32_t *end);
    // Adds a member to an object; takes over key and value.
    void (*addMember)(void *userData, DecodedValue object, DecodedValue key, DecodedValue value);
    // Appends to an array; takes over the element.
    void (*addElement)(void *userData, DecodedValue array, DecodedValue element);
    DecodedValue (*makeTrue)(void *userData);
    DecodedValue (*makeFalse)(void *userData);
    DecodedValue (*makeNull)(void *userData);
    // A new empty object / array.
    DecodedValue (*makeObject)(void *userData);
    DecodedValue (*makeArray)(void *userData);
    DecodedValue (*makeInt32)(void *userData, int32_t value);
    DecodedValue (*makeInt64)(void *userData, int64_t value);
    DecodedValue (*makeUInt64)(void *userData, uint64_t value);
    // A number with a fraction or exponent.
    DecodedValue (*makeDouble)(void *userData, double value);
    // Releases a value that will not be handed on.
    void (*dropValue)(void *userData, DecodedValue value);

    // Scratch memory (only for strings longer than the scratch; see
    // scratchUnits).
    void *(*allocate)(size_t size);
    void (*deallocate)(void *block);
    void *(*reallocate)(void *block, size_t size);

    // Output: null, or the fixed static message of the first error.
    const char *errorText;
    // Output: where the error was noticed; may point one before the buffer,
    // so it is only ever compared, never read through.
    const char *errorAt;

    // Option: nonzero reads numbers with a fraction or exponent correctly
    // rounded, as a C strtod in the C locale would.
    int32_t preciseDoubles;
    void *userData;

    // Optional speed-ups, after the documented fields so that a caller that
    // leaves them null gets exactly the behaviour described above.
    //
    // makeAsciiString: a string none of whose bytes needed decoding: every
    // byte of bytes[0 .. length) is 0x01..0x7F (neither '"' nor '\'), and
    // each is one code point. bytes points into the input, which is not
    // NUL-terminated after the string. Once set, the reader hands every such
    // string here without touching the scratch, and takes the scratch only
    // when a string needs code points, so a "Could not reserve memory block"
    // can no longer come from a string that needs none. The scratch is then
    // sized by that string (its bytes up to the closing quote or the NUL,
    // plus a few units of slack, at most the input left) instead of by the
    // input left, so short strings in a long document take none.
    DecodedValue (*makeAsciiString)(void *userData, const char *bytes, size_t length);
    // makeStringWithBits: as makeString, with the bitwise OR of the code
    // points, where the low seven bits may be set as well once any code
    // point lies in 0x01..0x7F (0 for an empty range). So it is at least the
    // largest code point, and for every power of two from 0x80 on all the
    // code points lie below it exactly when this value does. Used instead of
    // makeString when set.
    DecodedValue (*makeStringWithBits)(void *userData, const uint32_t *begin, const uint32_t *end,
                                       uint32_t codePointBits);

    // scratchUnits: the caller's scratch for code points, scratchUnitCount
    // of them, used in place of the engine's built-in 32768 (which then
    // take none of the stack). It stays the caller's: the engine never
    // releases it, and strings that need more move to a block of allocate
    // as they would past the built-in scratch. Null: the built-in scratch.
    uint32_t *scratchUnits;
    size_t scratchUnitCount;

    // makeArrayOf: an array of elements[0 .. count), in document order, made
    // when the array closes; it takes over the elements whether it succeeds
    // or not (null). Once set, makeArray is no longer called: the engine
    // keeps the elements of the open arrays in a block of allocate (growing
    // by doubling) and releases them with dropValue when the array fails.
    // When that block cannot grow, the array is made of the elements so far
    // and the rest are handed to addElement, so running short of memory
    // leaves every failure to the builder.
    DecodedValue (*makeArrayOf)(void *userData, DecodedValue *elements, size_t count);
    // makeObjectOf: the same for objects: an object of count members, whose
    // key and value stand in turn in members[0 .. 2 * count), in document
    // order (a later equal key replaces the earlier one's value, as with
    // addMember); it takes them all over, also when it fails. Once set,
    // makeObject is no longer called; when the stack cannot grow, the object
    // is made of the members so far and the rest go to addMember.
    DecodedValue (*makeObjectOf)(void *userData, DecodedValue *members, size_t count);
};

// Reads one document from data[0 .. length); data[length] must be readable
// and NUL. Returns the top value, which then belongs to the caller, or null.
// After a null result a non-null errorText means malformed JSON; a null
// errorText means that a builder slot failed.
DecodedValue decodeDocument(DecoderHooks *hooks, const char *data, size_t length);

}  // namespace quarl
