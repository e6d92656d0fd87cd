// The six container walks that the classifier installs in a WalkState.
#pragma once

#include "module/walk_state.h"

namespace quarl {

// Installs the dict walk, or the sorted one when the record asks for ordered
// keys. dictObject takes over the caller's reference to the dict.
void setupDictWalk(PyObject *dict, WalkState *state, const EncoderHooks *hooks);
void installListWalk(WalkState *state, PyObject *list);
void installTupleWalk(WalkState *state, PyObject *tuple);
// state->iterator must already hold the iterator.
void installIteratorWalk(WalkState *state);
// state->attributeNames must already hold the listing.
void installAttributeWalk(WalkState *state);

}  // namespace quarl
