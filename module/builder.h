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

// Per-decode state behind the hooks' userData. The insertion slots cannot
// report a failure to the engine, so the first failed insertion's exception
// is held here (nothing stays pending while the engine goes on) until the
// decode entry raises it.
struct BuildState {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *heldError;
#else
    PyObject *heldType;
    PyObject *heldValue;
    PyObject *heldTraceback;
#endif
};

// Empties the state and points the thirteen builder slots and userData of
// the record at the builder and that state; the other fields are left alone.
void fillBuilderSlots(DecoderHooks *hooks, BuildState *state);

// True when an insertion failed during the decode.
inline bool insertionFailed(const BuildState *state) {
#if PY_VERSION_HEX >= 0x030C0000
    return state->heldError != nullptr;
#else
    return state->heldType != nullptr;
#endif
}

// Makes the held exception the pending one again; the state is then empty.
void raiseHeldError(BuildState *state);

}  // namespace quarl
