// The six container walks that the classifier installs in a WalkState, and
// the forwarders of the container slots.
#pragma once

#include "engine/attributes.h"
#include "module/walk_state.h"

namespace quarl {

// MARK: the list and dict steps, inline for the engine's item loop

// Each marks the call failing when it leaves an exception pending
// (noteRaised).
QUARL_COLD int32_t dictChangedSize(EncodeCall *call);
QUARL_COLD int32_t convertDictKey(EncodeCall *call, WalkState *state, PyObject *key, PyObject *value);

const char *noName(PyObject *, ValueInfo *, size_t *);
PyObject *currentValueOf(PyObject *, ValueInfo *info);
void endNothing(PyObject *, ValueInfo *);
const char *dictNameOf(PyObject *, ValueInfo *info, size_t *length);

inline void dictEnd(PyObject *, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    state->currentValue = nullptr;
    if (state->heldValue != nullptr) [[unlikely]] {
        Py_CLEAR(state->currentName);
        Py_CLEAR(state->heldValue);
    }
    Py_CLEAR(state->dictObject);
}

// The list step. It ends on errorText, which stands for a pending exception
// too (kExceptionPending): the items are borrowed, so an early end leaves
// nothing open.
inline int32_t listStep(PyObject *list, WalkState *state, const EncoderHooks *hooks) {
    // The length is read anew each time: code run by an earlier item may
    // have shortened the list. count keeps a growing list from running on.
    if (state->index >= state->count || state->index >= PyList_GET_SIZE(list) || hooks->errorText != nullptr) {
        return 0;
    }
    // Borrowed: see walkers.cpp.
    state->currentValue = PyList_GET_ITEM(list, state->index);
    state->index += 1;
    return 1;
}

inline int32_t listNext(PyObject *list, ValueInfo *info) {
    return listStep(list, walkStateOf(info), &encodeCallOf(info)->hooks);
}

// The dict step; like the list step it ends on errorText.
inline int32_t dictStep(WalkState *state, EncoderHooks *hooks) {
    // heldValue is set whenever currentName is (convertDictKey).
    if (state->heldValue != nullptr) [[unlikely]] {
        Py_CLEAR(state->currentName);
        Py_CLEAR(state->heldValue);
    }
    if (hooks->errorText != nullptr) {
        return 0;
    }
    // Code run by an earlier member may have added or removed entries; the
    // walk would then skip or repeat members, so the call fails instead.
    if (PyDict_GET_SIZE(state->dictObject) != state->count) [[unlikely]] {
        return dictChangedSize(reinterpret_cast<EncodeCall *>(hooks));
    }
    Py_ssize_t position = static_cast<Py_ssize_t>(state->index);
    PyObject *key;
    PyObject *value;
    if (!nextDictItem(state->dictObject, &position, &key, &value)) {
        return 0;
    }
    state->index = position;
    // Borrowed, as the key: the name is written before any code can run.
    state->currentValue = value;
    if (PyUnicode_CheckExact(key) && PyUnicode_IS_COMPACT_ASCII(key)) [[likely]] {
        // Its storage is its UTF-8, followed by a zero byte.
        state->nameText = static_cast<const char *>(PyUnicode_DATA(key));
        state->nameLength = static_cast<size_t>(PyUnicode_GET_LENGTH(key));
        return 1;
    }
    return convertDictKey(reinterpret_cast<EncodeCall *>(hooks), state, key, value);
}

inline int32_t dictNext(PyObject *, ValueInfo *info) {
    return dictStep(walkStateOf(info), &encodeCallOf(info)->hooks);
}

// Installs the dict walk, or the sorted one when the record asks for ordered
// keys. dictObject takes over the caller's reference to the dict.
void setupDictWalk(PyObject *dict, WalkState *state, const EncoderHooks *hooks);
void installListWalk(WalkState *state, PyObject *list);
void installTupleWalk(WalkState *state, PyObject *tuple);
// state->iterator must already hold the iterator.
void installIteratorWalk(WalkState *state);
// state->attributeNames must already hold the listing.
void installAttributeWalk(WalkState *state);

// The container slots of the record, passed on to the walk installed in the
// value's WalkState.
int32_t forwardNextItem(EncodedValue value, ValueInfo *info);
void forwardEndItems(EncodedValue value, ValueInfo *info);
EncodedValue forwardItemValue(EncodedValue value, ValueInfo *info);
const char *forwardItemName(EncodedValue value, ValueInfo *info, size_t *length);
// nextItem, itemValue and itemName in one call.
int32_t forwardNextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name,
                         size_t *nameLength);

}  // namespace quarl
