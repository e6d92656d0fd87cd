// The container walks. Each hands the engine one item at a time through the
// WalkState. Python code of the caller's objects runs between and during
// the items (toDict, properties, key conversion, iterators), and it may
// change the container being walked. The tuple, list and dict walks hand
// their items out borrowed all the same: a scalar is written before any
// code can run, and any other value takes a reference to itself when it is
// classified, which it keeps until it is closed. Items that only the walk
// holds (iterator items, attribute values) are owned by the walk.
//
// A walk whose call is already failing (a Python exception pending) ends at
// its next step: the exception is the call's outcome, and no more of the
// caller's code should run. The walks that run the caller's code also end
// on an error of the engine's own (callFailing).
#include "module/walkers.h"

#include "engine/attributes.h"

namespace quarl {

const char kExceptionPending[] = "a Python exception is pending";

namespace {

// MARK: member names

QUARL_COLD PyObject *memberNameFromOther(PyObject *key) {
    // The conversion runs the key's own code, which may drop the key from
    // its container: hold it meanwhile.
    Py_INCREF(key);
    PyObject *text = PyObject_Str(key);
    Py_DECREF(key);
    if (text == nullptr || PyUnicode_IS_COMPACT_ASCII(text)) {
        return text;
    }
    PyObject *name = PyUnicode_AsUTF8String(text);
    Py_DECREF(text);
    return name;
}

// A new reference to a dict key's member name, or null with an exception
// set: a str stored compactly as ASCII stands for itself (its storage is its
// UTF-8, followed by a zero byte); anything else becomes a bytes object.
PyObject *memberName(PyObject *key) {
    if (PyUnicode_Check(key)) {
        if (PyUnicode_IS_COMPACT_ASCII(key)) [[likely]] {
            Py_INCREF(key);
            return key;
        }
        return PyUnicode_AsUTF8String(key);
    }
    if (PyBytes_Check(key)) {
        Py_INCREF(key);
        return key;
    }
    return memberNameFromOther(key);
}

// A member name is a bytes object or a compact ASCII str (memberName).
const char *nameOfCurrent(WalkState *state, size_t *length) {
    PyObject *name = state->currentName;
    if (name == nullptr) {
        *length = 0;
        return nullptr;
    }
    if (PyUnicode_Check(name)) [[likely]] {
        *length = static_cast<size_t>(PyUnicode_GET_LENGTH(name));
        return compactAsciiText(name);
    }
    *length = static_cast<size_t>(PyBytes_GET_SIZE(name));
    return PyBytes_AS_STRING(name);
}

const char *currentNameOf(PyObject *, ValueInfo *info, size_t *length) {
    return nameOfCurrent(walkStateOf(info), length);
}

void installWalk(WalkState *state, int32_t (*next)(PyObject *, ValueInfo *),
                 const char *(*name)(PyObject *, ValueInfo *, size_t *), void (*end)(PyObject *, ValueInfo *)) {
    state->walkNext = next;
    state->walkName = name;
    state->walkValue = currentValueOf;
    state->walkEnd = end;
}

// MARK: tuple walk

int32_t tupleNext(PyObject *tuple, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    if (state->index >= state->count || exceptionPending(encodeCallOf(info))) {
        return 0;
    }
    // Borrowed: a tuple never lets go of its items while it lives.
    state->currentValue = PyTuple_GET_ITEM(tuple, state->index);
    state->index += 1;
    return 1;
}

// MARK: sorted dict walk

QUARL_COLD void raiseMissingKey(PyObject *key) {
    // Packed in a tuple so that a tuple key is not taken for the arguments.
    PyObject *arguments = PyTuple_Pack(1, key);
    if (arguments != nullptr) {
        PyErr_SetObject(PyExc_KeyError, arguments);
        Py_DECREF(arguments);
    }
}

// The sorted keys of the dict, in a list that no one else holds; null with
// an exception set.
PyObject *sortedKeys(PyObject *dict) {
    PyObject *keys = PyMapping_Keys(dict);
    if (keys == nullptr) {
        return nullptr;
    }
    if (!PyList_Check(keys)) {
        Py_DECREF(keys);
        PyErr_SetString(PyExc_ValueError, "keys must return list");
        return nullptr;
    }
    // A keys method may hand out a list that its owner keeps; the walk
    // sorts and rewrites the list, so it must be the walk's own.
    if (!PyList_CheckExact(keys) || Py_REFCNT(keys) != 1) {
        PyObject *copy = PyList_GetSlice(keys, 0, PyList_GET_SIZE(keys));
        Py_DECREF(keys);
        if (copy == nullptr) {
            return nullptr;
        }
        keys = copy;
    }
    if (PyList_Sort(keys) < 0) {
        Py_DECREF(keys);
        return nullptr;
    }
    return keys;
}

// Replaces every key of the list by the pair (member name, value); 0 with an
// exception set when a pair cannot be made.
int buildPairs(PyObject *dict, PyObject *list) {
    // The list is the walk's own, so its length and items hold still while
    // the keys' code runs.
    Py_ssize_t length = PyList_GET_SIZE(list);
    for (Py_ssize_t position = 0; position < length; ++position) {
        PyObject *key = PyList_GET_ITEM(list, position);
        PyObject *value = PyDict_GetItemWithError(dict, key);
        if (value == nullptr) {
            if (!PyErr_Occurred()) {
                raiseMissingKey(key);
            }
            return 0;
        }
        // Held: the name's conversion may drop the value from the dict.
        Py_INCREF(value);
        PyObject *name = memberName(key);
        if (name == nullptr) {
            Py_DECREF(value);
            return 0;
        }
        PyObject *pair = PyTuple_Pack(2, name, value);
        Py_DECREF(name);
        Py_DECREF(value);
        if (pair == nullptr) {
            return 0;
        }
        PyList_SET_ITEM(list, position, pair);
        Py_DECREF(key);
    }
    return 1;
}

QUARL_COLD int32_t startSortedWalk(WalkState *state) {
    PyObject *list = sortedKeys(state->dictObject);
    if (list == nullptr) {
        return 0;
    }
    if (!buildPairs(state->dictObject, list)) {
        Py_DECREF(list);
        return 0;
    }
    state->heldObject = list;
    state->count = PyList_GET_SIZE(list);
    return 1;
}

int32_t sortedDictNext(PyObject *, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    if (exceptionPending(encodeCallOf(info))) {
        return 0;
    }
    if (state->heldObject == nullptr && !startSortedWalk(state)) {
        return 0;
    }
    if (state->index >= state->count) {
        return 0;
    }
    // Borrowed from the pair, which the walk's own list holds.
    PyObject *pair = PyList_GET_ITEM(state->heldObject, state->index);
    state->currentName = PyTuple_GET_ITEM(pair, 0);
    state->currentValue = PyTuple_GET_ITEM(pair, 1);
    state->index += 1;
    return 1;
}

void sortedDictEnd(PyObject *, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    state->currentName = nullptr;
    state->currentValue = nullptr;
    Py_CLEAR(state->heldObject);
    Py_CLEAR(state->dictObject);
}

// MARK: iterator walk

int32_t iteratorNext(PyObject *, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    Py_CLEAR(state->currentValue);
    if (state->iterator == nullptr || callFailing(encodeCallOf(info))) {
        return 0;
    }
    // Null: exhausted, or the iterator raised and its exception stands.
    state->currentValue = PyIter_Next(state->iterator);
    return state->currentValue != nullptr;
}

void iteratorEnd(PyObject *, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    Py_CLEAR(state->currentValue);
    Py_CLEAR(state->iterator);
}

// MARK: attribute walk

int32_t attributeNext(PyObject *object, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    Py_CLEAR(state->currentValue);
    Py_CLEAR(state->currentName);
    if (callFailing(encodeCallOf(info))) {
        return 0;
    }
    // No exception was pending on entry, so whatever is cleared below was
    // raised by this entry's own name or lookup.
    for (; state->index < state->count; state->index += 1) {
        PyObject *entry = PyList_GET_ITEM(state->attributeNames, state->index);
        PyObject *text = PyUnicode_AsUTF8String(entry);
        if (text == nullptr) {
            if (!clearOrdinaryException()) {
                return 0;
            }
            continue;
        }
        if (PyBytes_AS_STRING(text)[0] == '_') {
            Py_DECREF(text);
            continue;
        }
        PyObject *attribute = PyObject_GetAttr(object, entry);
        if (attribute == nullptr) {
            Py_DECREF(text);
            if (!clearOrdinaryException()) {
                return 0;
            }
            continue;
        }
        if (PyCallable_Check(attribute)) {
            Py_DECREF(attribute);
            Py_DECREF(text);
            continue;
        }
        state->currentName = text;
        state->currentValue = attribute;
        state->index += 1;
        return 1;
    }
    return 0;
}

void attributeEnd(PyObject *, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    Py_CLEAR(state->currentValue);
    Py_CLEAR(state->currentName);
    Py_CLEAR(state->attributeNames);
}

}  // namespace

// MARK: list and dict walks

// Their steps are inline in walkers.h; here what they call out of line.

int32_t dictChangedSize(EncodeCall *call) {
    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
    noteRaised(call);
    return 0;
}

// A key that is not a compact ASCII str: its conversion may run code (or
// make garbage collection run), so the value is held meanwhile and until the
// next step.
int32_t convertDictKey(EncodeCall *call, WalkState *state, PyObject *key, PyObject *value) {
    Py_INCREF(value);
    state->heldValue = value;
    // Null with the exception pending: the member goes without a name and
    // the call fails with the conversion's exception.
    state->currentName = memberName(key);
    state->nameText = nameOfCurrent(state, &state->nameLength);
    noteRaised(call);
    return 1;
}

// MARK: the functions of the inline walks that the engine's source compares

const char *noName(PyObject *, ValueInfo *, size_t *) {
    return nullptr;
}

PyObject *currentValueOf(PyObject *, ValueInfo *info) {
    return walkStateOf(info)->currentValue;
}

void endNothing(PyObject *, ValueInfo *) {}

const char *dictNameOf(PyObject *, ValueInfo *info, size_t *length) {
    WalkState *state = walkStateOf(info);
    *length = state->nameLength;
    return state->nameText;
}

// MARK: installation

void setupDictWalk(PyObject *dict, WalkState *state, const EncoderHooks *hooks) {
    state->dictObject = dict;
    state->index = 0;
    if (hooks->orderKeys) {
        installWalk(state, sortedDictNext, currentNameOf, sortedDictEnd);
    } else {
        // The size at the start, to tell when the dict changes under the walk.
        state->count = PyDict_GET_SIZE(dict);
        installWalk(state, dictNext, dictNameOf, dictEnd);
    }
}

void installListWalk(WalkState *state, PyObject *list) {
    state->index = 0;
    state->count = PyList_GET_SIZE(list);
    installWalk(state, listNext, noName, endNothing);
}

void installTupleWalk(WalkState *state, PyObject *tuple) {
    state->index = 0;
    state->count = PyTuple_GET_SIZE(tuple);
    installWalk(state, tupleNext, noName, endNothing);
}

void installIteratorWalk(WalkState *state) {
    installWalk(state, iteratorNext, noName, iteratorEnd);
}

void installAttributeWalk(WalkState *state) {
    state->index = 0;
    state->count = PyList_GET_SIZE(state->attributeNames);
    installWalk(state, attributeNext, currentNameOf, attributeEnd);
}

// MARK: forwarders of the container slots

// Each calls the installed walk function; the hot walks are called directly
// when they are the installed ones, which spares an indirect call and lets
// them be inlined. The effect is the same either way.

int32_t forwardNextItem(EncodedValue value, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    PyObject *object = static_cast<PyObject *>(value);
    if (state->walkNext == dictNext) {
        return dictNext(object, info);
    }
    if (state->walkNext == listNext) {
        return listNext(object, info);
    }
    return state->walkNext(object, info);
}

namespace {

// The other walks' step, out of line so that the list step needs no frame.
[[gnu::noinline]] int32_t nextEntryOfOtherWalk(PyObject *object, ValueInfo *info, EncodedValue *item,
                                               const char **name, size_t *nameLength) {
    WalkState *state = walkStateOf(info);
    if (state->walkNext == dictNext) [[likely]] {
        if (!dictNext(object, info)) {
            return 0;
        }
        *item = state->currentValue;
        *name = state->nameText;
        *nameLength = state->nameLength;
        return 1;
    }
    const int32_t more = state->walkNext(object, info);
    if (!more) {
        return 0;
    }
    *item = state->walkValue(object, info);
    *name = state->walkName(object, info, nameLength);
    return more;
}

}  // namespace

// nextItem, itemValue and itemName in one call.
int32_t forwardNextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name,
                         size_t *nameLength) {
    WalkState *state = walkStateOf(info);
    PyObject *object = static_cast<PyObject *>(value);
    if (state->walkNext == listNext) {
        if (!listNext(object, info)) {
            return 0;
        }
        *item = state->currentValue;
        return 1;
    }
    return nextEntryOfOtherWalk(object, info, item, name, nameLength);
}

void forwardEndItems(EncodedValue value, ValueInfo *info) {
    walkStateOf(info)->walkEnd(static_cast<PyObject *>(value), info);
}

EncodedValue forwardItemValue(EncodedValue value, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    if (state->walkValue == currentValueOf) [[likely]] {
        return state->currentValue;
    }
    return state->walkValue(static_cast<PyObject *>(value), info);
}

const char *forwardItemName(EncodedValue value, ValueInfo *info, size_t *length) {
    WalkState *state = walkStateOf(info);
    if (state->walkName == dictNameOf) [[likely]] {
        *length = state->nameLength;
        return state->nameText;
    }
    return state->walkName(static_cast<PyObject *>(value), info, length);
}

}  // namespace quarl
