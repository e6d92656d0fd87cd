// The decode entries: decode (also named loads) turns a str or bytes holding
// one JSON document into Python objects; load takes the text from a file's
// read method and hands it on to decode.
#include "module/builder.h"

namespace quarl {
namespace {

constexpr const char expectedTextMessage[] = "Expected String or Unicode";
constexpr const char expectedFileMessage[] = "expected file";

// The document as UTF-8 bytes with a NUL just after them, as the engine
// needs, and the bytes object made for it (null when the caller's object
// holds the bytes itself).
struct DecodeInput {
    const char *data;
    Py_ssize_t size;
    PyObject *converted;
};

// Returns false with an exception set.
bool takeInput(PyObject *obj, DecodeInput *input) {
    input->converted = nullptr;
    if (PyBytes_Check(obj)) {
        // A bytes object always keeps a NUL after its data: decoded in place.
        input->data = PyBytes_AS_STRING(obj);
        input->size = PyBytes_GET_SIZE(obj);
        return true;
    }
    if (PyUnicode_Check(obj)) {
        if (PyUnicode_IS_COMPACT_ASCII(obj)) {
            // ASCII text is already UTF-8, and a compact str ends in a NUL.
            input->data = static_cast<const char *>(PyUnicode_DATA(obj));
            input->size = PyUnicode_GET_LENGTH(obj);
            return true;
        }
        // Lone surrogates make this fail with the codec's exception.
        PyObject *bytes = PyUnicode_AsUTF8String(obj);
        if (bytes == nullptr) {
            return false;
        }
        input->data = PyBytes_AS_STRING(bytes);
        input->size = PyBytes_GET_SIZE(bytes);
        input->converted = bytes;
        return true;
    }
    PyErr_SetString(PyExc_TypeError, expectedTextMessage);
    return false;
}

// Every way a decode can end without a value. The first error decides: a
// failed insertion came before anything the engine noticed later, and a
// builder slot that returned null left its exception pending already.
__attribute__((noinline, cold)) PyObject *failDecode(const DecoderHooks &hooks, BuildState *state,
                                                     DecodedValue result) {
    Py_XDECREF(static_cast<PyObject *>(result));
    if (insertionFailed(state)) {
        raiseHeldError(state);
    } else if (hooks.errorText != nullptr) {
        // Through "%s" so that the engine's text is taken literally.
        PyErr_Format(PyExc_ValueError, "%s", hooks.errorText);
    }
    return nullptr;
}

// The file's callable read attribute as a new reference, or null with an
// exception set. One lookup only, so a read property runs once; an
// exception other than AttributeError from that lookup propagates.
PyObject *fileReader(PyObject *file) {
    PyObject *read = PyObject_GetAttrString(file, "read");
    if (read == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return nullptr;
        }
        PyErr_Clear();
    } else if (PyCallable_Check(read)) {
        return read;
    } else {
        Py_DECREF(read);
    }
    PyErr_SetString(PyExc_TypeError, expectedFileMessage);
    return nullptr;
}

}  // namespace

PyObject *decodeEntry(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"obj", "precise_float", nullptr};
    PyObject *obj = nullptr;
    PyObject *preciseFloat = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O", const_cast<char **>(keywords), &obj, &preciseFloat)) {
        return nullptr;
    }

    int32_t preciseDoubles = 0;
    if (preciseFloat != nullptr) {
        int truth = PyObject_IsTrue(preciseFloat);
        if (truth < 0) {
            return nullptr;
        }
        preciseDoubles = truth;
    }

    DecodeInput input;
    if (!takeInput(obj, &input)) {
        return nullptr;
    }

    DecoderHooks hooks;
    BuildState state;
    fillBuilderSlots(&hooks, &state);
    hooks.allocate = PyObject_Malloc;
    hooks.deallocate = PyObject_Free;
    hooks.reallocate = PyObject_Realloc;
    hooks.errorText = nullptr;
    hooks.errorAt = nullptr;
    hooks.preciseDoubles = preciseDoubles;

    DecodedValue result = decodeDocument(&hooks, input.data, static_cast<size_t>(input.size));
    Py_XDECREF(input.converted);
    if (result == nullptr || hooks.errorText != nullptr || insertionFailed(&state)) {
        return failDecode(hooks, &state, result);
    }
    return static_cast<PyObject *>(result);
}

PyObject *loadEntry(PyObject *self, PyObject *args, PyObject *kwargs) {
    PyObject *file = nullptr;
    if (!PyArg_ParseTuple(args, "O", &file)) {
        return nullptr;
    }
    PyObject *read = fileReader(file);
    if (read == nullptr) {
        return nullptr;
    }
    // The whole text comes from one call of read.
    PyObject *text = PyObject_CallObject(read, nullptr);
    Py_DECREF(read);
    if (text == nullptr) {
        return nullptr;
    }
    PyObject *decodeArgs = PyTuple_Pack(1, text);
    Py_DECREF(text);
    if (decodeArgs == nullptr) {
        return nullptr;
    }
    // The keyword arguments go to decode unchanged, precise_float among them.
    PyObject *result = decodeEntry(self, decodeArgs, kwargs);
    Py_DECREF(decodeArgs);
    return result;
}

}  // namespace quarl
