// quarl.JSONDecodeError: a subclass of json.JSONDecodeError (and so of
// ValueError) whose str() is the reader's message alone, with msg, doc, pos,
// lineno and colno as json's exception has them.
//
// The class is made on first use (the first decode error, or the first
// lookup of quarl.JSONDecodeError through the module's __getattr__), not at
// import: json.decoder brings the re module along, which would more than
// double the time of `import quarl`.
#include "module/decode_error.h"

#include <cstring>

#include "engine/attributes.h"
#include "engine/utf8.h"

namespace quarl {
namespace {

// Strong reference to the class once made; never released.
PyObject *decodeErrorClass = nullptr;

constexpr const char *kClassName = "JSONDecodeError";

constexpr const char *kClassDoc =
    "Malformed JSON, as quarl's decode, loads and load report it.\n\n"
    "A subclass of json.JSONDecodeError and ValueError; str() is the message alone.\n"
    "msg: the message; doc: the document; pos: where the error was found, in\n"
    "characters for a str document and in bytes for bytes; lineno, colno: the\n"
    "line and column of pos, counted from 1.";

// The line (counted from 1) of position pos, and the column, pos less the
// index of the last newline before it, as json.JSONDecodeError counts them.
bool linePosition(PyObject *doc, Py_ssize_t pos, Py_ssize_t *line, Py_ssize_t *column) {
    Py_ssize_t newlines = 0;
    Py_ssize_t lastNewline = -1;
    if (PyUnicode_Check(doc)) {
        if (!makeStrReady(doc)) return false;
        const Py_ssize_t end = pos < 0 ? 0 : pos < PyUnicode_GET_LENGTH(doc) ? pos : PyUnicode_GET_LENGTH(doc);
        const int kind = PyUnicode_KIND(doc);
        const void *data = PyUnicode_DATA(doc);
        for (Py_ssize_t i = 0; i < end; ++i) {
            if (PyUnicode_READ(kind, data, i) == '\n') {
                ++newlines;
                lastNewline = i;
            }
        }
    } else if (PyBytes_Check(doc)) {
        const Py_ssize_t end = pos < 0 ? 0 : pos < PyBytes_GET_SIZE(doc) ? pos : PyBytes_GET_SIZE(doc);
        const char *data = PyBytes_AS_STRING(doc);
        for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', data + end - p))) != nullptr;
             ++p) {
            ++newlines;
            lastNewline = p - data;
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "JSONDecodeError: doc must be a str or bytes");
        return false;
    }
    *line = newlines + 1;
    *column = pos - lastNewline;
    return true;
}

bool setAttribute(PyObject *self, const char *name, PyObject *value) {
    if (value == nullptr) return false;
    const int failed = PyObject_SetAttrString(self, name, value);
    Py_DECREF(value);
    return failed == 0;
}

// JSONDecodeError.__init__(self, msg, doc, pos), the signature of json's,
// which its __reduce__ (and so pickle and copy) calls again.
PyObject *initDecodeError(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"", "msg", "doc", "pos", nullptr};
    PyObject *self = nullptr;
    PyObject *msg = nullptr;
    PyObject *doc = nullptr;
    Py_ssize_t pos = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOn:JSONDecodeError", const_cast<char **>(keywords), &self,
                                     &msg, &doc, &pos)) {
        return nullptr;
    }
    Py_ssize_t line = 0;
    Py_ssize_t column = 0;
    if (!linePosition(doc, pos, &line, &column)) return nullptr;
    Py_INCREF(msg);
    Py_INCREF(doc);
    // args of one item: str() is the message alone.
    if (!setAttribute(self, "args", PyTuple_Pack(1, msg)) || !setAttribute(self, "msg", msg) ||
        !setAttribute(self, "doc", doc) || !setAttribute(self, "pos", PyLong_FromSsize_t(pos)) ||
        !setAttribute(self, "lineno", PyLong_FromSsize_t(line)) ||
        !setAttribute(self, "colno", PyLong_FromSsize_t(column))) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef initDefinition = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(initDecodeError)),
                              METH_VARARGS | METH_KEYWORDS, nullptr};

// json.decoder.JSONDecodeError, or ValueError alone in an interpreter whose
// json cannot be imported. A new reference, or null with an exception set.
PyObject *baseClass() {
    PyObject *decoder = PyImport_ImportModule("json.decoder");
    PyObject *base = nullptr;
    if (decoder != nullptr) {
        base = PyObject_GetAttrString(decoder, "JSONDecodeError");
        Py_DECREF(decoder);
    }
    if (base != nullptr && PyType_Check(base) &&
        PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(base), reinterpret_cast<PyTypeObject *>(PyExc_ValueError))) {
        return base;
    }
    Py_XDECREF(base);
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_ImportError) &&
        !PyErr_ExceptionMatches(PyExc_AttributeError)) {
        return nullptr;
    }
    PyErr_Clear();
    Py_INCREF(PyExc_ValueError);
    return PyExc_ValueError;
}

// The class (borrowed), made on the first call; null with an exception set.
QUARL_COLD PyObject *decodeErrorType() {
    if (decodeErrorClass != nullptr) return decodeErrorClass;
    PyObject *base = baseClass();
    if (base == nullptr) return nullptr;
    PyObject *made = nullptr;
    PyObject *function = PyCFunction_New(&initDefinition, nullptr);
    // An instancemethod binds like a Python function: self comes first.
    PyObject *method = function == nullptr ? nullptr : PyInstanceMethod_New(function);
    Py_XDECREF(function);
    if (method != nullptr) {
        PyObject *namespaceDict =
            Py_BuildValue("{s:s,s:s,s:O}", "__module__", "quarl", "__doc__", kClassDoc, "__init__", method);
        Py_DECREF(method);
        if (namespaceDict != nullptr) {
            made = PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "s(O)O", kClassName, base,
                                         namespaceDict);
            Py_DECREF(namespaceDict);
        }
    }
    Py_DECREF(base);
    // Python code run above (an import) may have made the class already.
    if (made != nullptr && decodeErrorClass == nullptr) {
        decodeErrorClass = made;
    } else {
        Py_XDECREF(made);
    }
    return decodeErrorClass;
}

// The engine's messages whose errorAt is the byte before the offending one
// (the cursor had not reached it yet). For the others errorAt is the byte
// itself: the separator that is not one, the last byte of a key that is no
// string, the opening quote of a malformed string.
constexpr const char *kByteBeforeMessages[] = {
    "Expected object or value",
    "Unexpected character found when decoding 'true'",
    "Unexpected character found when decoding 'false'",
    "Unexpected character found when decoding 'null'",
    "Reached object decoding depth limit",
    "Unexpected character found when decoding array value (1)",
    "Trailing data",
    "Value is too big!",
    "Value is too small",
    "Range error when decoding numeric as double",
};

bool errorAtIsByteBefore(const char *message) {
    for (const char *text : kByteBeforeMessages) {
        if (std::strcmp(message, text) == 0) return true;
    }
    return false;
}

// The character index of the UTF-8 byte offset in a str: the number of
// characters whose UTF-8 starts before it.
Py_ssize_t characterIndex(PyObject *text, size_t byteOffset) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_IS_ASCII(text)) {
        return byteOffset < static_cast<size_t>(length) ? static_cast<Py_ssize_t>(byteOffset) : length;
    }
    const int kind = PyUnicode_KIND(text);
    const void *data = PyUnicode_DATA(text);
    size_t bytes = 0;
    Py_ssize_t index = 0;
    while (index < length && bytes < byteOffset) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, index);
        bytes += utf8Length(c);
        ++index;
    }
    return index;
}

PyObject *moduleGetattr(PyObject *module, PyObject *name) {
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, kClassName) == 0) {
        PyObject *type = decodeErrorType();
        // In the module's dict from now on: later lookups are plain ones.
        if (type == nullptr || PyObject_SetAttr(module, name, type) < 0) return nullptr;
        Py_INCREF(type);
        return type;
    }
    PyErr_Format(PyExc_AttributeError, "module 'quarl' has no attribute '%U'", name);
    return nullptr;
}

PyObject *moduleDir(PyObject *module, PyObject *) {
    PyObject *names = PyDict_Keys(PyModule_GetDict(module));
    if (names == nullptr) return nullptr;
    PyObject *name = PyUnicode_FromString(kClassName);
    const int present = name == nullptr ? -1 : PySequence_Contains(names, name);
    if (present < 0 || (present == 0 && PyList_Append(names, name) < 0)) {
        Py_XDECREF(name);
        Py_DECREF(names);
        return nullptr;
    }
    Py_DECREF(name);
    return names;
}

PyMethodDef attributeFunctions[] = {
    {"__getattr__", moduleGetattr, METH_O, nullptr},
    {"__dir__", moduleDir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject *raiseDecodeError(PyObject *doc, const char *message, Py_ssize_t errorAt) {
    const Py_ssize_t offset = errorAt + (errorAtIsByteBefore(message) ? 1 : 0);
    const size_t byteOffset = offset < 0 ? 0 : static_cast<size_t>(offset);
    Py_ssize_t pos;
    if (PyUnicode_Check(doc)) {
        pos = characterIndex(doc, byteOffset);
    } else {
        const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(doc));
        pos = static_cast<Py_ssize_t>(byteOffset < size ? byteOffset : size);
    }
    PyObject *type = decodeErrorType();
    if (type == nullptr) return nullptr;
    PyObject *error = PyObject_CallFunction(type, "sOn", message, doc, pos);
    if (error != nullptr) {
        PyErr_SetObject(type, error);
        Py_DECREF(error);
    }
    return nullptr;
}

int addDecodeErrorAttribute(PyObject *module) { return PyModule_AddFunctions(module, attributeFunctions); }

}  // namespace quarl
