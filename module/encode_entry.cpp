// The encoding functions: encode (also dumps) turns an object tree into a
// str of JSON text; dump hands that text to a file's write.
#include <cstring>

#include "module/classifier.h"
#include "module/entries.h"
#include "module/walk_state.h"

namespace quarl {

namespace {

// Ordinary texts fit here and need no heap memory; longer ones move into
// the engine's own growing area.
constexpr size_t outputAreaSize = 65536;

// Keyword names of encode, in the order of its positional arguments.
const char *encodeKeywords[] = {
    "obj", "ensure_ascii", "double_precision", "encode_html_chars", "escape_forward_slashes", "sort_keys", "indent",
    nullptr,
};

void fillHooks(EncoderHooks &hooks) {
    hooks = EncoderHooks{};
    hooks.openValue = classifyObject;
    hooks.closeValue = releaseWalkState;
    hooks.getText = forwardGetText;
    hooks.getInt64 = forwardGetInt64;
    hooks.getUInt64 = forwardGetUInt64;
    hooks.getInt32 = forwardGetInt32;
    hooks.getDouble = forwardGetDouble;
    hooks.nextItem = forwardNextItem;
    hooks.endItems = forwardEndItems;
    hooks.itemValue = forwardItemValue;
    hooks.itemName = forwardItemName;
    hooks.nextEntry = forwardNextEntry;
    hooks.dropObject = dropReference;
    hooks.allocate = PyObject_Malloc;
    hooks.reallocate = PyObject_Realloc;
    hooks.deallocate = PyObject_Free;
    hooks.maxDepth = -1;  // the engine's default limit
    hooks.fractionDigits = 10;
    hooks.asciiOnly = 1;
}

// Truth of an option that was given: 1, 0, or -1 with its exception set.
// An absent option keeps the default.
int optionTruth(PyObject *option, int32_t *field, int32_t whenTrue, int32_t whenFalse) {
    if (option == nullptr) {
        return 0;
    }
    const int truth = PyObject_IsTrue(option);
    if (truth < 0) {
        return -1;
    }
    *field = truth ? whenTrue : whenFalse;
    return 0;
}

// The str of the finished text. Text that the engine vouches for as ASCII
// is copied as it stands; anything else gets the strict UTF-8 decoding of
// any C string.
PyObject *makeResult(const char *text, size_t length, bool highBytes) {
    if (highBytes) {
        return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "strict");
    }
    PyObject *result = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (result != nullptr) {
        std::memcpy(PyUnicode_DATA(result), text, length);
    }
    return result;
}

__attribute__((noinline, cold)) PyObject *raiseEngineError(const char *message) {
    PyErr_Format(PyExc_OverflowError, "%s", message);
    return nullptr;
}

}  // namespace

PyObject *encodeEntry(PyObject *, PyObject *args, PyObject *kwargs) {
    // The record is the first part of the call's state; the walk states and
    // the text buffer are set up once the options have been read.
    EncodeCall call;
    EncoderHooks &hooks = call.hooks;
    fillHooks(hooks);
    PyObject *object = nullptr;
    PyObject *ensureAscii = nullptr;
    PyObject *encodeHtml = nullptr;
    PyObject *escapeSlash = nullptr;
    PyObject *sortKeys = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OiOOOi", const_cast<char **>(encodeKeywords), &object,
                                     &ensureAscii, &hooks.fractionDigits, &encodeHtml, &escapeSlash, &sortKeys,
                                     &hooks.indentWidth)) {
        return nullptr;
    }
    // A truth test that raises fails the call before anything is encoded.
    if (optionTruth(ensureAscii, &hooks.asciiOnly, 1, 0) < 0 || optionTruth(encodeHtml, &hooks.escapeHtml, 1, 0) < 0 ||
        optionTruth(escapeSlash, &hooks.escapeSlash, 1, 0) < 0 || optionTruth(sortKeys, &hooks.orderKeys, 1, 0) < 0) {
        return nullptr;
    }

    char outputArea[outputAreaSize];
    beginEncodeCall(&call);
    const char *text = encodeDocument(object, &hooks, outputArea, sizeof outputArea);

    // An exception raised in a callback wins over the text and over the
    // engine's own message.
    PyObject *result = nullptr;
    if (PyErr_Occurred()) {
        result = nullptr;
    } else if (hooks.errorText != nullptr) {
        result = raiseEngineError(hooks.errorText);
    } else if (text == nullptr) {
        // The engine promises a message with every failure; never fail
        // without an exception all the same.
        PyErr_SetString(PyExc_SystemError, "encoder failed without a message");
    } else {
        // The length is known: no need to search for the zero byte.
        const size_t length = static_cast<size_t>(hooks.outPos - hooks.outBegin) - 1;
        result = makeResult(text, length, hooks.outHighBytes != 0);
    }
    if (hooks.outOwned && hooks.outBegin != nullptr) {
        hooks.deallocate(hooks.outBegin);
    }
    endEncodeCall(&call);
    return result;
}

PyObject *dumpEntry(PyObject *self, PyObject *args, PyObject *kwargs) {
    PyObject *object;
    PyObject *file;
    if (!PyArg_ParseTuple(args, "OO", &object, &file)) {
        return nullptr;
    }
    // One lookup stands for "has it" and "fetch it": a property named write
    // runs once.
    PyObject *write = PyObject_GetAttrString(file, "write");
    if (write == nullptr || !PyCallable_Check(write)) {
        Py_XDECREF(write);
        PyErr_SetString(PyExc_TypeError, "expected file");
        return nullptr;
    }

    PyObject *result = nullptr;
    PyObject *text = nullptr;
    PyObject *writeArguments = nullptr;
    PyObject *encodeArguments = PyTuple_Pack(1, object);
    if (encodeArguments == nullptr) {
        goto done;
    }
    text = encodeEntry(self, encodeArguments, kwargs);
    Py_DECREF(encodeArguments);
    if (text == nullptr) {
        goto done;
    }
    writeArguments = PyTuple_Pack(1, text);
    if (writeArguments == nullptr) {
        goto done;
    }
    result = PyObject_CallObject(write, writeArguments);
    if (result != nullptr) {
        Py_DECREF(result);
        Py_INCREF(Py_None);
        result = Py_None;
    }

done:
    Py_XDECREF(writeArguments);
    Py_XDECREF(text);
    Py_DECREF(write);
    return result;
}

}  // namespace quarl
