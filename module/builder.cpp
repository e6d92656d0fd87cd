// The value builder: thin wrappers over the CPython API that the decoding
// engine calls to make, fill and release Python objects.
#include "module/builder.h"

namespace quarl {
namespace {

// The engine's code points go to PyUnicode_FromWideChar unchanged, which
// takes one wchar_t per code point only where wchar_t is 32 bits wide.
static_assert(sizeof(wchar_t) == sizeof(uint32_t), "wchar_t must hold one 32-bit code point");

inline PyObject *asObject(DecodedValue value) { return static_cast<PyObject *>(value); }

inline BuildState *asState(void *userData) { return static_cast<BuildState *>(userData); }

// Takes the pending exception of a failed insertion out of the way. Only the
// first one is kept: the first error decides, later ones are dropped.
__attribute__((noinline, cold)) void holdInsertionError(BuildState *state) {
    if (insertionFailed(state)) {
        PyErr_Clear();
        return;
    }
#if PY_VERSION_HEX >= 0x030C0000
    state->heldError = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&state->heldType, &state->heldValue, &state->heldTraceback);
#endif
}

// A code point above U+10FFFF (the engine passes up to 0x1FFFFF) makes the
// interpreter refuse the conversion with its own ValueError.
DecodedValue makeString(void *, const uint32_t *begin, const uint32_t *end) {
    return PyUnicode_FromWideChar(reinterpret_cast<const wchar_t *>(begin), end - begin);
}

void addMember(void *userData, DecodedValue object, DecodedValue key, DecodedValue value) {
    int result = PyDict_SetItem(asObject(object), asObject(key), asObject(value));
    if (result != 0) {
        holdInsertionError(asState(userData));
    }
    // The dict holds its own references now (or none, after a failure).
    Py_DECREF(asObject(key));
    Py_DECREF(asObject(value));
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

DecodedValue makeInt32(void *, int32_t value) { return PyLong_FromLong(static_cast<long>(value)); }

DecodedValue makeInt64(void *, int64_t value) { return PyLong_FromLongLong(static_cast<long long>(value)); }

DecodedValue makeUInt64(void *, uint64_t value) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
}

DecodedValue makeDouble(void *, double value) { return PyFloat_FromDouble(value); }

// Releasing a container releases all it holds: one call disposes of a
// partly built subtree.
void dropValue(void *, DecodedValue value) { Py_DECREF(asObject(value)); }

}  // namespace

void fillBuilderSlots(DecoderHooks *hooks, BuildState *state) {
    *state = BuildState{};
    hooks->makeString = makeString;
    hooks->addMember = addMember;
    hooks->addElement = addElement;
    hooks->makeTrue = makeTrue;
    hooks->makeFalse = makeFalse;
    hooks->makeNull = makeNull;
    hooks->makeObject = makeObject;
    hooks->makeArray = makeArray;
    hooks->makeInt32 = makeInt32;
    hooks->makeInt64 = makeInt64;
    hooks->makeUInt64 = makeUInt64;
    hooks->makeDouble = makeDouble;
    hooks->dropValue = dropValue;
    hooks->userData = state;
}

void raiseHeldError(BuildState *state) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(state->heldError);
    state->heldError = nullptr;
#else
    PyErr_Restore(state->heldType, state->heldValue, state->heldTraceback);
    state->heldType = nullptr;
    state->heldValue = nullptr;
    state->heldTraceback = nullptr;
#endif
}

}  // namespace quarl
