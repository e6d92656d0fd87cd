// Classification of Python objects for the encoding engine, the scalar
// readers it installs, and the forwarders that pass the engine's scalar
// calls on to them (the container walks and their forwarders are in
// walkers.cpp, the date readers in dates.cpp).
#include "module/classifier.h"

#include "engine/attributes.h"
#include "module/dates.h"
#include "module/ready_values.h"
#include "module/str_utf8.h"
#include "module/walk_state.h"
#include "module/walkers.h"

namespace quarl {

namespace {

// MARK: scalar readers

// The UTF-8 of a str through the interpreter's own codec: a bytes object,
// or null with the codec's exception (UnicodeEncodeError for lone
// surrogates) pending.
QUARL_COLD const char *readStrAsBytes(PyObject *object, WalkState *state, size_t *length) {
    PyObject *bytes = PyUnicode_AsUTF8String(object);
    if (bytes == nullptr) {
        return nullptr;
    }
    state->heldObject = bytes;
    *length = static_cast<size_t>(PyBytes_GET_SIZE(bytes));
    return PyBytes_AS_STRING(bytes);
}

// The UTF-8 of a ready str, which has no state to hold it: the call keeps
// it until the next such text or the end of the call. For a str with lone
// surrogates this is null with the codec's UnicodeEncodeError pending.
QUARL_COLD const char *readReadyStrAsBytes(PyObject *object, ValueInfo *info, size_t *length) {
    PyObject *bytes = PyUnicode_AsUTF8String(object);
    if (bytes == nullptr) {
        return nullptr;
    }
    EncodeCall *call = encodeCallOf(info);
    Py_XSETREF(call->fallbackText, bytes);
    *length = static_cast<size_t>(PyBytes_GET_SIZE(bytes));
    return PyBytes_AS_STRING(bytes);
}

// Room for `needed` bytes in the call's text buffer; null with MemoryError.
QUARL_COLD char *growTextBuffer(EncodeCall *call, size_t needed) {
    char *block = static_cast<char *>(PyObject_Malloc(needed));
    if (block == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    if (call->textBuffer != call->frameText) {
        PyObject_Free(call->textBuffer);
    }
    call->textBuffer = block;
    call->textCapacity = needed;
    return block;
}

// A str with non-ASCII characters: its UTF-8 goes into the call's text
// buffer, which no other value uses before this one is closed. Lone
// surrogates go to the interpreter's codec, which raises for them.
const char *readWideStr(PyObject *object, ValueInfo *info, size_t *length) {
    if (!makeStrReady(object)) {
        return nullptr;
    }
    EncodeCall *call = encodeCallOf(info);
    const size_t needed = utf8RoomOfStr(object);
    char *buffer = call->textBuffer;
    if (needed > call->textCapacity) {
        buffer = growTextBuffer(call, needed);
        if (buffer == nullptr) {
            return nullptr;
        }
    }
    char *end = writeUtf8OfStr(object, buffer);
    if (end == nullptr) {
        return readStrAsBytes(object, walkStateOf(info), length);
    }
    *length = static_cast<size_t>(end - buffer);
    return buffer;
}

const char *readStr(PyObject *object, ValueInfo *info, size_t *length) {
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
        // The UTF-8 form of a compact ASCII str is its own storage, followed
        // by a zero byte.
        *length = static_cast<size_t>(PyUnicode_GET_LENGTH(object));
        return compactAsciiText(object);
    }
    return readWideStr(object, info, length);
}

double readFloat(PyObject *object, ValueInfo *) {
    // A conversion that raises gives -1.0 and leaves its exception pending.
    return PyFloat_AsDouble(object);
}

// MARK: classification

void reportInvalid(ValueInfo *info, WalkState *state) {
    // The state is its level's slot and stays for the next value there.
    Py_CLEAR(state->ownObject);
    info->walker = nullptr;
    info->kind = KindInvalid;
}

// An int beyond the signed range: the unsigned one, or the OverflowError of
// the conversion (negative ints below -2^63 included).
QUARL_COLD void classifyWideInt(PyObject *object, ValueInfo *info) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        info->kind = KindInvalid;
        return;
    }
    handOverUInt64(info, value);
}

// Ints are converted here, once, and handed over ready: nothing is held.
void classifyInt(PyObject *object, ValueInfo *info) {
    int64_t small;
    if (readSmallInt(object, &small)) [[likely]] {
        handOverInt64(info, small);
        return;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0) {
        classifyWideInt(object, info);
        return;
    }
    handOverInt64(info, value);
}

// A str in compact form is handed over ready, as its own storage: the UTF-8
// of an ASCII str, the code units of any other (each followed by a zero
// unit). Other forms go through readStr and a state.
inline bool classifyCompactStr(PyObject *object, ValueInfo *info) {
    int32_t form;
    if (PyUnicode_IS_COMPACT_ASCII(object)) [[likely]] {
        form = TextUtf8;
    } else if (PyUnicode_IS_COMPACT(object)) {
        // The kinds are the unit sizes: 1, 2 and 4 bytes.
        static_assert(int{PyUnicode_1BYTE_KIND} == int{TextUnits1} && int{PyUnicode_2BYTE_KIND} == int{TextUnits2} &&
                          int{PyUnicode_4BYTE_KIND} == int{TextUnits4},
                      "str kinds must match the text forms");
        form = static_cast<int32_t>(PyUnicode_KIND(object));
    } else {
        return false;
    }
    handOverText(info, form, PyUnicode_DATA(object), static_cast<size_t>(PyUnicode_GET_LENGTH(object)));
    return true;
}

inline void classifyBytes(PyObject *object, ValueInfo *info) {
    // The object's own bytes, NUL-terminated like every bytes object.
    handOverText(info, TextUtf8, PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object)));
}

// Steps taken by objects that are none of the builtin kinds: toDict, then
// iteration, then the public attributes. No exception is pending on entry,
// so what is cleared here was raised by these steps themselves; only
// ordinary exceptions are cleared (clearOrdinaryException), anything else
// ends the call.
QUARL_COLD void classifyOther(PyObject *object, ValueInfo *info, WalkState *state, EncoderHooks *hooks) {
    PyObject *toDict = PyObject_GetAttrString(object, "toDict");
    if (toDict != nullptr) {
        PyObject *arguments = PyTuple_New(0);
        PyObject *result = arguments == nullptr ? nullptr : PyObject_Call(toDict, arguments, nullptr);
        Py_XDECREF(arguments);
        Py_DECREF(toDict);
        if (result == nullptr) {
            // A raising toDict gives null; an interrupt or a lack of memory
            // is the call's outcome.
            if (!clearOrdinaryException()) {
                reportInvalid(info, state);
                return;
            }
            info->kind = KindNull;
        } else if (PyDict_Check(result)) {
            info->kind = KindObject;
            setupDictWalk(result, state, hooks);
        } else {
            Py_DECREF(result);
            info->kind = KindNull;
        }
        return;
    }
    if (!clearOrdinaryException()) {
        reportInvalid(info, state);
        return;
    }

    PyObject *iterator = PyObject_GetIter(object);
    if (iterator != nullptr) {
        state->iterator = iterator;
        installIteratorWalk(state);
        info->kind = KindArray;
        return;
    }
    if (!clearOrdinaryException()) {
        reportInvalid(info, state);
        return;
    }

    // A listing that cannot be had (dir() raising, a raising __dict__, names
    // that do not sort) fails the call with its exception: there is nothing
    // true to write for the object.
    PyObject *names = PyObject_Dir(object);
    if (names != nullptr && PyList_Check(names)) {
        state->attributeNames = names;
        installAttributeWalk(state);
        info->kind = KindObject;
        return;
    }
    if (names != nullptr) {
        Py_DECREF(names);
        PyErr_SetString(PyExc_TypeError, "dir() must return a list");
    }
    reportInvalid(info, state);
}

// The containers, then the rest: dicts, lists and tuples are walked
// directly.
void classifyContainer(PyObject *object, PyTypeObject *type, ValueInfo *info, WalkState *state,
                       EncoderHooks *hooks) {
    const unsigned long flags = PyType_GetFlags(type);
    if (flags & Py_TPFLAGS_DICT_SUBCLASS) {
        Py_INCREF(object);
        setupDictWalk(object, state, hooks);
        info->kind = KindObject;
    } else if (flags & Py_TPFLAGS_LIST_SUBCLASS) {
        installListWalk(state, object);
        info->kind = KindArray;
    } else if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) {
        installTupleWalk(state, object);
        info->kind = KindArray;
    } else {
        classifyOther(object, info, state, hooks);
    }
}

// The Decimal class of the calling interpreter. decimalClass is that of the
// interpreter that loaded the module; other interpreters may each have a
// class of their own (a subinterpreter of 3.12 and later with a decimal
// module of its own), which is looked up in that interpreter's modules once
// per call, when the first object that could be one is classified. Null:
// no Decimal in this interpreter.
QUARL_COLD PyObject *lookUpDecimalType(EncodeCall *call) {
    call->decimalLooked = true;
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) == decimalInterpreterId) {
        call->decimalType = decimalClass;
        return decimalClass;
    }
    PyObject *name = PyUnicode_FromString("decimal");
    if (name == nullptr) {
        return nullptr;
    }
    // Only a module already imported: no import runs in the middle of a
    // call, and without the module there can be no Decimal of its own.
    PyObject *module = PyImport_GetModule(name);
    Py_DECREF(name);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject *type = PyObject_GetAttrString(module, "Decimal");
    Py_DECREF(module);
    if (type == nullptr) {
        return nullptr;
    }
    if (!PyType_Check(type)) {
        Py_DECREF(type);
        return nullptr;
    }
    call->ownDecimalType = type;
    call->decimalType = type;
    return type;
}

// Null with an exception pending when the lookup failed for want of
// memory; null without one when there is no Decimal.
inline PyObject *decimalTypeOf(EncodeCall *call) {
    if (call->decimalLooked) [[likely]] {
        return call->decimalType;
    }
    PyObject *type = lookUpDecimalType(call);
    if (type == nullptr && PyErr_Occurred()) {
        // An ordinary failure of the lookup means no Decimal; anything else
        // is the call's outcome, which the classifier then reports.
        clearOrdinaryException();
    }
    return type;
}

// The tests that follow str in the order of classification: float and
// Decimal, datetime, date, None, the containers, then the rest.
void classifyFurther(PyObject *object, PyTypeObject *type, ValueInfo *info, WalkState *state, EncoderHooks *hooks) {
    if (type == &PyFloat_Type || PyType_IsSubtype(type, &PyFloat_Type)) {
        state->readScalar.real = readFloat;
        info->kind = KindDouble;
        return;
    }
    EncodeCall *call = reinterpret_cast<EncodeCall *>(hooks);
    PyObject *decimal = decimalTypeOf(call);
    if (decimal == nullptr && exceptionPending(call)) [[unlikely]] {
        reportInvalid(info, state);
        return;
    }
    if (decimal != nullptr) {
        const int isDecimal = PyObject_IsInstance(object, decimal);
        if (isDecimal != 0) {
            if (isDecimal < 0) {
                // The check raised; reading the value would run more code.
                reportInvalid(info, state);
                return;
            }
            state->readScalar.real = readFloat;
            info->kind = KindDouble;
            return;
        }
    }
    if (datetimeApi != nullptr) {
        if (PyType_IsSubtype(type, datetimeApi->DateTimeType)) {
            state->readScalar.integer = readDateTime;
            info->kind = KindInt64;
            return;
        }
        if (PyType_IsSubtype(type, datetimeApi->DateType)) {
            state->readScalar.integer = readDate;
            info->kind = KindInt64;
            return;
        }
    }
    classifyContainer(object, type, info, state, hooks);
}

// MARK: the steps of classifyObject

// The exact builtin scalars, by their type alone, and the empty exact
// containers: none of them is an iterator, a bool or any kind tested before
// its own, so each gets the kind the full order would give it. They are
// handed over ready, with no state. False for any other value.
inline bool classifyReady(PyObject *object, PyTypeObject *type, ValueInfo *info) {
    if (type == &PyUnicode_Type && classifyCompactStr(object, info)) [[likely]] {
        return true;
    }
    if (type == &PyLong_Type) {
        classifyInt(object, info);
        return true;
    }
    if (type == &PyFloat_Type) {
        handOverDouble(info, PyFloat_AS_DOUBLE(object));
        return true;
    }
    if (type == &PyBool_Type || object == Py_None) {
        handOverLiteral(info, object == Py_None ? KindNull : object == Py_True ? KindTrue : KindFalse);
        return true;
    }
    // Empty exact lists, tuples and dicts are handed over whole: their walks
    // would run no code and find nothing.
    if ((type == &PyList_Type && PyList_GET_SIZE(object) == 0) ||
        (type == &PyDict_Type && PyDict_GET_SIZE(object) == 0) ||
        (type == &PyTuple_Type && PyTuple_GET_SIZE(object) == 0)) {
        info->kind = type == &PyDict_Type ? KindObject : KindArray;
        info->ready = kReadyEmpty;
        return true;
    }
    return false;
}

// The state slot of the value's level, emptied and attached to the value;
// null with MemoryError when a deeper chunk cannot be had.
inline WalkState *attachState(EncodeCall *call, ValueInfo *info, int32_t level) {
    WalkState *state = stateSlot(call, level);
    if (state == nullptr) {
        return nullptr;
    }
    info->walker = state;
    emptyWalkState(state);
    return state;
}

// The order of classification for a value that holds itself in ownObject:
// the exact list and str (one not in compact form) as the commonest, then
// the iterators, the int, bytes and str subclasses, and what follows str.
void classifyInOrder(PyObject *object, PyTypeObject *type, ValueInfo *info, WalkState *state, EncoderHooks *hooks) {
    if (type == &PyList_Type) {
        installListWalk(state, object);
        info->kind = KindArray;
        return;
    }
    if (type == &PyUnicode_Type) {
        state->readScalar.text = readStr;
        info->kind = KindText;
        return;
    }
    if (isIterator(object)) {
        // Straight to the containers: an iterator is never a scalar.
        classifyContainer(object, type, info, state, hooks);
        return;
    }
    const unsigned long flags = PyType_GetFlags(type);
    if (flags & (Py_TPFLAGS_LONG_SUBCLASS | Py_TPFLAGS_BYTES_SUBCLASS)) {
        // Handed over ready: nothing to hold.
        Py_CLEAR(state->ownObject);
        info->walker = nullptr;
        if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
            classifyInt(object, info);
        } else {
            classifyBytes(object, info);
        }
        return;
    }
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
        state->readScalar.text = readStr;
        info->kind = KindText;
        return;
    }
    // The exact builtin containers can match none of the tests between str
    // and theirs (float, Decimal, the dates), so they skip them.
    if (type == &PyDict_Type || type == &PyList_Type || type == &PyTuple_Type) {
        classifyContainer(object, type, info, state, hooks);
        return;
    }
    classifyFurther(object, type, info, state, hooks);
}

}  // namespace

// The state slot of a nesting level; null with MemoryError when a deeper
// chunk cannot be had.
WalkState *deepStateSlot(EncodeCall *call, int32_t level) {
    if (level < 0 || level >= kStateLevels) {
        // The engine's limit keeps levels in range; never index past it.
        PyErr_NoMemory();
        return nullptr;
    }
    const int32_t wanted = level / kStatesPerChunk;
    while (call->chunkCount <= wanted) {
        WalkState *chunk = static_cast<WalkState *>(PyObject_Malloc(sizeof(WalkState) * kStatesPerChunk));
        if (chunk == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        call->chunks[call->chunkCount++] = chunk;
    }
    WalkState *chunk = call->chunks[wanted];
    return &chunk[level % kStatesPerChunk];
}

void classifyObject(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
    PyObject *object = static_cast<PyObject *>(value);
    // The record is the first member of the call.
    EncodeCall *call = reinterpret_cast<EncodeCall *>(hooks);
    // A pending exception is the call's outcome: nothing more of the
    // caller's objects is looked at, and nothing may clear it.
    if (object == nullptr || exceptionPending(call)) {
        info->kind = KindInvalid;
        return;
    }
    PyTypeObject *type = Py_TYPE(object);
    if (classifyReady(object, type, info)) [[likely]] {
        return;
    }
    WalkState *state = attachState(call, info, hooks->depth);
    if (state == nullptr) {
        info->kind = KindInvalid;
        return;
    }
    // The walk that handed this value out borrowed it; from here on Python
    // code may run, so the value holds itself until it is closed. A dict's
    // own walk holds it in dictObject.
    Py_INCREF(object);
    if (type == &PyDict_Type) {
        setupDictWalk(object, state, hooks);
        info->kind = KindObject;
        return;
    }
    state->ownObject = object;
    classifyInOrder(object, type, info, state, hooks);
}

void releaseWalkState(EncodedValue, ValueInfo *info) {
    releaseState(info);
}

void dropReference(EncodedValue value) {
    Py_DECREF(static_cast<PyObject *>(value));
}

// MARK: forwarders of the scalar slots

// Each calls the installed reader; the common readers are called directly
// when they are the installed ones, which spares an indirect call and lets
// them be inlined. The effect is the same either way.

const char *forwardGetText(EncodedValue value, ValueInfo *info, size_t *length) {
    WalkState *state = walkStateOf(info);
    if (state == nullptr) {
        // A ready str whose units the engine refused (a surrogate).
        return readReadyStrAsBytes(static_cast<PyObject *>(value), info, length);
    }
    if (state->readScalar.text == readStr) [[likely]] {
        return readStr(static_cast<PyObject *>(value), info, length);
    }
    return state->readScalar.text(static_cast<PyObject *>(value), info, length);
}

int64_t forwardGetInt64(EncodedValue value, ValueInfo *info) {
    return walkStateOf(info)->readScalar.integer(static_cast<PyObject *>(value), info);
}

double forwardGetDouble(EncodedValue value, ValueInfo *info) {
    PyObject *object = static_cast<PyObject *>(value);
    WalkState *state = walkStateOf(info);
    if (state->readScalar.real == readFloat && PyFloat_CheckExact(object)) [[likely]] {
        return PyFloat_AS_DOUBLE(object);
    }
    return state->readScalar.real(object, info);
}

// No reader gives these kinds (ScalarReader), so the engine never asks for
// them: an unsigned int is handed over ready and KindInt32 is never
// reported. They answer from the ready number, where such a value stands.

uint64_t forwardGetUInt64(EncodedValue, ValueInfo *info) {
    return info->number.asUInt64;
}

int32_t forwardGetInt32(EncodedValue, ValueInfo *info) {
    return info->number.asInt32;
}

// The container forwarders live with the walks (walkers.cpp).

}  // namespace quarl
