// Classification of Python objects for the encoding engine, the scalar
// readers it installs, and the forwarders that pass the engine's calls on to
// them and to the container walks.
#include "module/classifier.h"

#include <cstring>

#include "module/walk_state.h"
#include "module/walkers.h"

namespace quarl {

namespace {

#define QUARL_COLD __attribute__((noinline, cold))

// MARK: scalar readers

const char *readInt64(PyObject *, ValueInfo *info, void *number, size_t *) {
    *static_cast<int64_t *>(number) = walkStateOf(info)->integerValue.asSigned;
    return nullptr;
}

const char *readUInt64(PyObject *, ValueInfo *info, void *number, size_t *) {
    *static_cast<uint64_t *>(number) = walkStateOf(info)->integerValue.asUnsigned;
    return nullptr;
}

const char *readBytes(PyObject *object, ValueInfo *, void *, size_t *length) {
    // The object's own bytes, NUL-terminated like every bytes object.
    *length = static_cast<size_t>(PyBytes_GET_SIZE(object));
    return PyBytes_AS_STRING(object);
}

QUARL_COLD const char *readWideStr(PyObject *object, WalkState *state, size_t *length) {
    PyObject *bytes = PyUnicode_AsUTF8String(object);
    if (bytes == nullptr) {
        // Lone surrogates: UnicodeEncodeError stays pending.
        return nullptr;
    }
    state->heldObject = bytes;
    *length = static_cast<size_t>(PyBytes_GET_SIZE(bytes));
    return PyBytes_AS_STRING(bytes);
}

const char *readStr(PyObject *object, ValueInfo *info, void *, size_t *length) {
    if (PyUnicode_IS_COMPACT_ASCII(object)) {
        // The UTF-8 form of a compact ASCII str is its own storage.
        Py_ssize_t size;
        const char *text = PyUnicode_AsUTF8AndSize(object, &size);
        *length = static_cast<size_t>(size);
        return text;
    }
    return readWideStr(object, walkStateOf(info), length);
}

const char *readFloat(PyObject *object, ValueInfo *, void *number, size_t *) {
    // A conversion that raises gives -1.0 and leaves its exception pending.
    *static_cast<double *>(number) = PyFloat_AsDouble(object);
    return nullptr;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar:
// the date type's own ordinal less 719163, counted by eras of 400 years
// (146097 days each), so that no date object need be made.
int64_t daysSinceEpoch(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

const char *readDate(PyObject *object, ValueInfo *, void *number, size_t *) {
    const int64_t days =
        daysSinceEpoch(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object));
    *static_cast<int64_t *>(number) = days * 86400;
    return nullptr;
}

const char *readDateTime(PyObject *object, ValueInfo *, void *number, size_t *) {
    // Microseconds and tzinfo are not used: an aware datetime gives the same
    // number as a naive one with the same fields.
    const int64_t days =
        daysSinceEpoch(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object));
    const int64_t hours = days * 24 + PyDateTime_DATE_GET_HOUR(object);
    const int64_t minutes = hours * 60 + PyDateTime_DATE_GET_MINUTE(object);
    *static_cast<int64_t *>(number) = minutes * 60 + PyDateTime_DATE_GET_SECOND(object);
    return nullptr;
}

// MARK: classification

void reportInvalid(ValueInfo *info, WalkState *state) {
    PyObject_Free(state);
    info->walker = nullptr;
    info->kind = KindInvalid;
}

// An int beyond the signed range: the unsigned one, or the OverflowError of
// the conversion (negative ints below -2^63 included).
QUARL_COLD void classifyWideInt(PyObject *object, ValueInfo *info, WalkState *state) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        reportInvalid(info, state);
        return;
    }
    state->integerValue.asUnsigned = value;
    state->readScalar = readUInt64;
    info->kind = KindUInt64;
}

void classifyInt(PyObject *object, ValueInfo *info, WalkState *state) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0) {
        classifyWideInt(object, info, state);
        return;
    }
    state->integerValue.asSigned = value;
    state->readScalar = readInt64;
    info->kind = KindInt64;
}

// Steps taken by objects that are none of the builtin kinds: toDict, then
// iteration, then the public attributes. No exception is pending on entry,
// so what is cleared here was raised by these steps themselves.
QUARL_COLD void classifyOther(PyObject *object, ValueInfo *info, WalkState *state, EncoderHooks *hooks) {
    PyObject *toDict = PyObject_GetAttrString(object, "toDict");
    if (toDict != nullptr) {
        PyObject *arguments = PyTuple_New(0);
        PyObject *result = arguments == nullptr ? nullptr : PyObject_Call(toDict, arguments, nullptr);
        Py_XDECREF(arguments);
        Py_DECREF(toDict);
        if (result == nullptr) {
            PyErr_Clear();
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
    PyErr_Clear();

    PyObject *iterator = PyObject_GetIter(object);
    if (iterator != nullptr) {
        state->iterator = iterator;
        installIteratorWalk(state);
        info->kind = KindArray;
        return;
    }
    PyErr_Clear();

    PyObject *names = PyObject_Dir(object);
    if (names != nullptr && PyList_Check(names)) {
        state->attributeNames = names;
        installAttributeWalk(state);
        info->kind = KindObject;
        return;
    }
    // Nothing to write for this value, and the call goes on.
    Py_XDECREF(names);
    PyErr_Clear();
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

// The tests that follow str in the order of classification: float and
// Decimal, datetime, date, None, the containers, then the rest.
void classifyFurther(PyObject *object, PyTypeObject *type, ValueInfo *info, WalkState *state, EncoderHooks *hooks) {
    if (type == &PyFloat_Type || PyType_IsSubtype(type, &PyFloat_Type)) {
        state->readScalar = readFloat;
        info->kind = KindDouble;
        return;
    }
    if (decimalClass != nullptr) {
        const int isDecimal = PyObject_IsInstance(object, decimalClass);
        if (isDecimal != 0) {
            if (isDecimal < 0) {
                // The check raised; reading the value would run more code.
                reportInvalid(info, state);
                return;
            }
            state->readScalar = readFloat;
            info->kind = KindDouble;
            return;
        }
    }
    if (datetimeApi != nullptr) {
        if (PyType_IsSubtype(type, datetimeApi->DateTimeType)) {
            state->readScalar = readDateTime;
            info->kind = KindInt64;
            return;
        }
        if (PyType_IsSubtype(type, datetimeApi->DateType)) {
            state->readScalar = readDate;
            info->kind = KindInt64;
            return;
        }
    }
    if (object == Py_None) {
        info->kind = KindNull;
        return;
    }
    classifyContainer(object, type, info, state, hooks);
}

// Iterators are walked as such whatever they derive from.
bool isIterator(PyTypeObject *type) {
    return type->tp_iternext != nullptr && type->tp_iternext != &_PyObject_NextNotImplemented;
}

}  // namespace

void classifyObject(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
    PyObject *object = static_cast<PyObject *>(value);
    if (object == nullptr) {
        info->kind = KindInvalid;
        return;
    }
    // A pending exception is the call's outcome: nothing more of the
    // caller's objects is looked at, and nothing may clear it.
    if (PyErr_Occurred()) {
        info->kind = KindInvalid;
        info->walker = nullptr;
        return;
    }
    WalkState *state = static_cast<WalkState *>(PyObject_Malloc(sizeof(WalkState)));
    if (state == nullptr) {
        info->kind = KindInvalid;
        info->walker = nullptr;
        PyErr_NoMemory();
        return;
    }
    info->walker = state;
    state->heldObject = nullptr;
    state->dictObject = nullptr;
    state->index = 0;
    state->count = 0;
    state->currentValue = nullptr;
    state->currentName = nullptr;
    state->attributeNames = nullptr;
    state->iterator = nullptr;
    state->integerValue.asSigned = 0;

    PyTypeObject *type = Py_TYPE(object);
    if (isIterator(type)) {
        // Straight to the containers: an iterator is never a scalar.
        classifyContainer(object, type, info, state, hooks);
        return;
    }
    if (type == &PyBool_Type) {
        info->kind = object == Py_True ? KindTrue : KindFalse;
        return;
    }
    const unsigned long flags = PyType_GetFlags(type);
    if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
        classifyInt(object, info, state);
        return;
    }
    if (flags & Py_TPFLAGS_BYTES_SUBCLASS) {
        state->readScalar = readBytes;
        info->kind = KindText;
        return;
    }
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
        state->readScalar = readStr;
        info->kind = KindText;
        return;
    }
    // None and the exact builtin containers can match none of the tests
    // between str and theirs (float, Decimal, the dates), so they skip them.
    if (object == Py_None) {
        info->kind = KindNull;
        return;
    }
    if (type == &PyDict_Type || type == &PyList_Type || type == &PyTuple_Type) {
        classifyContainer(object, type, info, state, hooks);
        return;
    }
    classifyFurther(object, type, info, state, hooks);
}

void releaseWalkState(EncodedValue, ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    if (state == nullptr) {
        return;
    }
    Py_CLEAR(state->heldObject);
    PyObject_Free(state);
    info->walker = nullptr;
}

void dropReference(EncodedValue value) {
    Py_DECREF(static_cast<PyObject *>(value));
}

// MARK: forwarders

const char *forwardGetText(EncodedValue value, ValueInfo *info, size_t *length) {
    return walkStateOf(info)->readScalar(static_cast<PyObject *>(value), info, nullptr, length);
}

int64_t forwardGetInt64(EncodedValue value, ValueInfo *info) {
    int64_t number = 0;
    walkStateOf(info)->readScalar(static_cast<PyObject *>(value), info, &number, nullptr);
    return number;
}

uint64_t forwardGetUInt64(EncodedValue value, ValueInfo *info) {
    uint64_t number = 0;
    walkStateOf(info)->readScalar(static_cast<PyObject *>(value), info, &number, nullptr);
    return number;
}

int32_t forwardGetInt32(EncodedValue value, ValueInfo *info) {
    int32_t number = 0;
    walkStateOf(info)->readScalar(static_cast<PyObject *>(value), info, &number, nullptr);
    return number;
}

double forwardGetDouble(EncodedValue value, ValueInfo *info) {
    double number = 0.0;
    walkStateOf(info)->readScalar(static_cast<PyObject *>(value), info, &number, nullptr);
    return number;
}

int32_t forwardNextItem(EncodedValue value, ValueInfo *info) {
    return walkStateOf(info)->walkNext(static_cast<PyObject *>(value), info);
}

void forwardEndItems(EncodedValue value, ValueInfo *info) {
    walkStateOf(info)->walkEnd(static_cast<PyObject *>(value), info);
}

EncodedValue forwardItemValue(EncodedValue value, ValueInfo *info) {
    return walkStateOf(info)->walkValue(static_cast<PyObject *>(value), info);
}

const char *forwardItemName(EncodedValue value, ValueInfo *info, size_t *length) {
    return walkStateOf(info)->walkName(static_cast<PyObject *>(value), info, length);
}

}  // namespace quarl
