// The encoding functions: encode (also dumps) turns an object tree into a
// str of JSON text; dump hands that text to a file's write.
#include <cstring>

#include "module/call_guard.h"
#include "module/classifier.h"
#include "module/python_source.h"
#include "module/entries.h"
#include "module/utf8_text.h"
#include "module/walk_state.h"

namespace quarl {

namespace {

// Short texts are written on the stack and copied into their str at the
// end; longer ones move into the str itself, so the stack holds little.
constexpr size_t outputAreaSize = 2048;

// Growth of the in-place str: doubling while it is small, then by a quarter,
// so that what the str holds beyond the text stays a small part of it.
constexpr size_t kDoublingLimit = 32 * 1024;

// Keyword names of encode, in the order of its positional arguments.
const char *encodeKeywords[] = {
    "obj", "ensure_ascii", "double_precision", "encode_html_chars", "escape_forward_slashes", "sort_keys", "indent",
    nullptr,
};

EncoderHooks makeDefaultHooks() {
    EncoderHooks hooks{};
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
    return hooks;
}

// The record every call starts from, made once: copying it is cheaper than
// clearing a record and filling it field by field.
const EncoderHooks kDefaultHooks = makeDefaultHooks();

void fillHooks(EncoderHooks &hooks) {
    hooks = kDefaultHooks;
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
// is copied as it stands; anything else gets the strict UTF-8 decoding.
PyObject *makeResult(const char *text, size_t length, bool highBytes) {
    if (highBytes) {
        return strFromUtf8(text, length);
    }
    PyObject *result = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (result != nullptr) {
        std::memcpy(PyUnicode_DATA(result), text, length);
    }
    return result;
}

// The in-place str, shrunk to the text; null with MemoryError.
PyObject *finishInPlace(EncodeCall *call, size_t length) {
    if (PyUnicode_Resize(&call->result, static_cast<Py_ssize_t>(length)) < 0) {
        return nullptr;
    }
    PyObject *result = call->result;
    call->result = nullptr;
    return result;
}

__attribute__((noinline, cold)) PyObject *raiseEngineError(const char *message) {
    PyErr_Format(PyExc_OverflowError, "%s", message);
    return nullptr;
}

// Names of the options that a keyword call may give, by length: each has a
// length of its own, so one comparison tells a name. The integer options are
// marked, since they are taken only as exact ints in range.
struct KeywordOption {
    const char *name;
    bool integer;
};

// Indexed by name length (made from encodeKeywords, less "obj"); null: no
// option has that length.
constexpr size_t kLongestKeyword = 22;
constexpr KeywordOption kKeywordsByLength[kLongestKeyword + 1] = {
    {nullptr, false}, {nullptr, false},        {nullptr, false},           {nullptr, false},
    {nullptr, false}, {nullptr, false},        {"indent", true},           {nullptr, false},
    {nullptr, false}, {"sort_keys", false},    {nullptr, false},           {nullptr, false},
    {"ensure_ascii", false}, {nullptr, false}, {nullptr, false},           {nullptr, false},
    {"double_precision", true}, {"encode_html_chars", false}, {nullptr, false}, {nullptr, false},
    {nullptr, false}, {nullptr, false},        {"escape_forward_slashes", false},
};

// The parsed arguments: the object, the four truth options (null when
// absent) and the integers, written straight into the record.
struct EncodeArguments {
    PyObject *object;
    PyObject *ensureAscii;
    PyObject *encodeHtml;
    PyObject *escapeSlash;
    PyObject *sortKeys;
};

// An int option given as an exact int that fits: what the parser would
// store, without running any code. False for anything else.
bool takeExactInt(PyObject *value, int32_t *field) {
    if (!PyLong_CheckExact(value)) {
        return false;
    }
    int overflow = 0;
    const long number = PyLong_AsLongAndOverflow(value, &overflow);
    if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    *field = static_cast<int32_t>(number);
    return true;
}

// The usual keyword call: the object by position and options by keyword,
// every key an exact ASCII str naming an option once. Stores what the
// parser would store and returns true; false (having stored nothing that
// matters) for anything else, which the parser then judges with its own
// messages. No Python code runs here.
bool parseUsualKeywords(PyObject *kwargs, EncodeArguments *arguments, EncoderHooks *hooks) {
    int32_t fractionDigits = hooks->fractionDigits;
    int32_t shortestDoubles = hooks->shortestDoubles;
    int32_t indentWidth = hooks->indentWidth;
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
        if (!PyUnicode_CheckExact(key) || !PyUnicode_IS_COMPACT_ASCII(key)) {
            return false;
        }
        const size_t length = static_cast<size_t>(PyUnicode_GET_LENGTH(key));
        if (length > kLongestKeyword || kKeywordsByLength[length].name == nullptr ||
            std::memcmp(PyUnicode_DATA(key), kKeywordsByLength[length].name, length) != 0) {
            return false;
        }
        // A dict holds each key once, so no option comes twice.
        switch (length) {
        case 6:
            if (!takeExactInt(value, &indentWidth)) return false;
            break;
        case 9:
            arguments->sortKeys = value;
            break;
        case 12:
            arguments->ensureAscii = value;
            break;
        case 16:
            if (value == Py_None) {
                shortestDoubles = 1;
            } else if (!takeExactInt(value, &fractionDigits)) {
                return false;
            }
            break;
        case 17:
            arguments->encodeHtml = value;
            break;
        default:
            arguments->escapeSlash = value;
            break;
        }
    }
    hooks->fractionDigits = fractionDigits;
    hooks->shortestDoubles = shortestDoubles;
    hooks->indentWidth = indentWidth;
    return true;
}

// double_precision for the parser's "O&": None asks for the shortest
// doubles that read back the same; anything else is read as the parser's
// "i" reads it, with its messages.
int readDoublePrecision(PyObject *value, void *hooks) {
    EncoderHooks *record = static_cast<EncoderHooks *>(hooks);
    if (value == Py_None) {
        record->shortestDoubles = 1;
        return 1;
    }
    return PyArg_Parse(value, "i", &record->fractionDigits);
}

// The arguments of encode: the one-object call and the usual keyword call
// are read directly; everything else goes through the parser, whose
// messages are thus the same for every bad call.
bool parseEncodeArguments(PyObject *args, PyObject *kwargs, EncodeArguments *arguments, EncoderHooks *hooks) {
    *arguments = EncodeArguments{};
    if (PyTuple_GET_SIZE(args) == 1) [[likely]] {
        if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) [[likely]] {
            arguments->object = PyTuple_GET_ITEM(args, 0);
            return true;
        }
        if (parseUsualKeywords(kwargs, arguments, hooks)) {
            arguments->object = PyTuple_GET_ITEM(args, 0);
            return true;
        }
        *arguments = EncodeArguments{};
    }
    return PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO&OOOi", const_cast<char **>(encodeKeywords),
                                       &arguments->object, &arguments->ensureAscii, readDoublePrecision, hooks,
                                       &arguments->encodeHtml, &arguments->escapeSlash, &arguments->sortKeys,
                                       &hooks->indentWidth) != 0;
}

// One encode call, from the arguments on. The record is the first part of
// the call's state; the walk states and the text buffer are set up once the
// options have been read.
PyObject *encodeCall(PyObject *args, PyObject *kwargs, PyObject *alone, const CallGuard &guard) {
    EncodeCall call;
    EncoderHooks &hooks = call.hooks;
    fillHooks(hooks);
    if (guard.nested) [[unlikely]] hooks.maxDepth = encodeDepthLimit(guard);
    EncodeArguments arguments;
    if (alone != nullptr) {
        arguments = EncodeArguments{};
        arguments.object = alone;
    } else if (!parseEncodeArguments(args, kwargs, &arguments, &hooks)) {
        return nullptr;
    }
    PyObject *object = arguments.object;
    // A truth test that raises fails the call before anything is encoded.
    if (optionTruth(arguments.ensureAscii, &hooks.asciiOnly, 1, 0) < 0 ||
        optionTruth(arguments.encodeHtml, &hooks.escapeHtml, 1, 0) < 0 ||
        optionTruth(arguments.escapeSlash, &hooks.escapeSlash, 1, 0) < 0 ||
        optionTruth(arguments.sortKeys, &hooks.orderKeys, 1, 0) < 0) {
        return nullptr;
    }

    char outputArea[outputAreaSize];
    beginEncodeCall(&call);
    call.resultInPlace = true;
    call.result = nullptr;
    call.highText = false;
    const char *text = walk::encodeWith<PythonSource>(object, &hooks, outputArea, sizeof outputArea);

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
        // ASCII mode: the engine says whether a byte of 0x80 or above got
        // through; UTF-8 mode: whether one was handed over.
        const bool highBytes = hooks.asciiOnly ? hooks.outHighBytes != 0 : call.highText;
        if (call.result != nullptr && !highBytes) {
            result = finishInPlace(&call, length);
        } else {
            result = makeResult(text, length, highBytes);
        }
    }
    if (hooks.outOwned && hooks.outBegin != nullptr) {
        hooks.deallocate(hooks.outBegin);
    }
    Py_XDECREF(call.result);
    endEncodeCall(&call);
    return result;
}

}  // namespace

void noteTextBytes(EncodeCall *call, const char *text, size_t length) {
    for (size_t at = 0; at < length; ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) {
            call->highText = true;
            return;
        }
    }
}

[[gnu::noinline, gnu::cold]] char *growResult(EncodeCall *call, char *pos, size_t needed) {
    EncoderHooks *hooks = &call->hooks;
    // A pending exception is the call's outcome, and no allocation here may
    // replace it: the text is dropped anyway.
    if (exceptionPending(call)) return walk::failNoMemory(hooks);
    const size_t used = static_cast<size_t>(pos - hooks->outBegin);
    const size_t capacity = static_cast<size_t>(hooks->outEnd - hooks->outBegin);
    size_t wanted;
    if (__builtin_add_overflow(used, needed, &wanted)) return walk::failNoMemory(hooks);
    size_t grown = capacity < kDoublingLimit ? capacity * 2 : capacity + capacity / 4;
    if (grown < wanted) grown = wanted;
    // The str holds grown - 1 characters and the zero after them.
    if (grown > static_cast<size_t>(PY_SSIZE_T_MAX)) return walk::failNoMemory(hooks);
    const Py_ssize_t characters = static_cast<Py_ssize_t>(grown - 1);
    if (call->result == nullptr) {
        PyObject *str = PyUnicode_New(characters, 127);
        if (str == nullptr) {
            // The engine's own message for an area that cannot grow.
            PyErr_Clear();
            return walk::failNoMemory(hooks);
        }
        std::memcpy(PyUnicode_DATA(str), hooks->outBegin, used);
        call->result = str;
    } else if (PyUnicode_Resize(&call->result, characters) < 0) {
        // The str is still the one it was.
        PyErr_Clear();
        return walk::failNoMemory(hooks);
    }
    char *data = static_cast<char *>(PyUnicode_DATA(call->result));
    hooks->outBegin = data;
    hooks->outPos = data + used;
    hooks->outEnd = data + grown;
    return hooks->outPos;
}

PyObject *encodeEntry(PyObject *, PyObject *args, PyObject *kwargs) {
    CallScope scope;
    if (!scope.ok()) return nullptr;
    return encodeCall(args, kwargs, nullptr, scope.guard());
}

PyObject *dumpEntry(PyObject *, PyObject *args, PyObject *kwargs) {
    // The scope covers write too: a write that calls quarl is a nested call.
    CallScope scope;
    if (!scope.ok()) return nullptr;
    PyObject *object;
    PyObject *file;
    if (!PyArg_ParseTuple(args, "OO", &object, &file)) {
        return nullptr;
    }
    // One lookup stands for "has it" and "fetch it": a property named write
    // runs once. Only a missing attribute means "not a file": any other
    // exception of the lookup (KeyboardInterrupt among them) propagates.
    PyObject *write = PyObject_GetAttrString(file, "write");
    if (write == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return nullptr;
        }
        PyErr_Clear();
    }
    if (write == nullptr || !PyCallable_Check(write)) {
        Py_XDECREF(write);
        PyErr_SetString(PyExc_TypeError, "expected file");
        return nullptr;
    }

    PyObject *result = nullptr;
    PyObject *text = nullptr;
    PyObject *writeArguments = nullptr;
    if (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0) {
        // Without options there is nothing to parse: no tuple is needed.
        text = encodeCall(nullptr, nullptr, object, scope.guard());
    } else {
        PyObject *encodeArguments = PyTuple_Pack(1, object);
        if (encodeArguments == nullptr) {
            goto done;
        }
        text = encodeCall(encodeArguments, kwargs, nullptr, scope.guard());
        Py_DECREF(encodeArguments);
    }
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
