// The encoding functions: encode (also dumps) turns an object tree into a
// str of JSON text; dump hands that text to a file's write.
#include <cstdint>
#include <cstring>

#include "engine/attributes.h"
#include "module/arguments.h"
#include "module/call_guard.h"
#include "module/classifier.h"
#include "module/python_source.h"
#include "module/entries.h"
#include "module/str_utf8.h"
#include "module/walk_state.h"
#include "module/walkers.h"

namespace quarl {

namespace {

// Short texts are written on the stack and copied into their str at the
// end; longer ones move into the str itself, so the stack holds little.
constexpr size_t outputAreaSize = 2048;

// Growth of the in-place str: doubling while it is small, then by a quarter,
// so that what the str holds beyond the text stays a small part of it.
constexpr size_t kDoublingLimit = 32 * 1024;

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

// Copies `length` bytes, one to two Words, as two Words that overlap.
template <typename Word>
inline void copyTwoWords(char *to, const char *from, size_t length) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
}

// Copies a text; one of a tiny document, the usual result, as two words
// that overlap, for less than the call to memcpy would cost.
inline void copyText(char *to, const char *from, size_t length) {
    if (length >= 8 && length <= 16) return copyTwoWords<uint64_t>(to, from, length);
    if (length >= 4 && length < 8) return copyTwoWords<uint32_t>(to, from, length);
    std::memcpy(to, from, length);
}

// The str of the finished text. Text that the engine vouches for as ASCII
// is copied as it stands; anything else gets the strict UTF-8 decoding.
PyObject *makeResult(const char *text, size_t length, bool highBytes) {
    if (highBytes) {
        return strFromUtf8(text, length);
    }
    PyObject *result = newCompactStr(static_cast<Py_ssize_t>(length), 127);
    if (result != nullptr) {
        copyText(static_cast<char *>(PyUnicode_DATA(result)), text, length);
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

// The call's own state, set up before the walk (the record's hooks and
// options are filled by then) and torn down after it, on every path; inline,
// as a tiny document's encode is mostly such fixed work.
inline void beginEncodeCall(EncodeCall *call) {
    call->hooks.userData = call;
    call->thread = PyThreadState_Get();
    call->chunks[0] = call->firstChunk;
    call->chunkCount = 1;
    call->textBuffer = call->frameText;
    call->textCapacity = sizeof call->frameText;
    call->fallbackText = nullptr;
    call->decimalType = nullptr;
    call->ownDecimalType = nullptr;
    call->decimalLooked = false;
    call->resultInPlace = true;
    call->result = nullptr;
    call->widest = 127;
    call->unchecked = false;
    call->strTrailBytes = 0;
}

// What a walk took beyond the call's frame: deeper state chunks, a larger
// text buffer, the UTF-8 of a str, another interpreter's Decimal class.
QUARL_COLD void releaseCallExtras(EncodeCall *call) {
    for (int32_t chunk = 1; chunk < call->chunkCount; ++chunk) {
        PyObject_Free(call->chunks[chunk]);
    }
    if (call->textBuffer != call->frameText) {
        PyObject_Free(call->textBuffer);
    }
    Py_CLEAR(call->fallbackText);
    Py_CLEAR(call->ownDecimalType);
}

inline void endEncodeCall(EncodeCall *call) {
    Py_XDECREF(call->result);
    if (call->chunkCount > 1 || call->textBuffer != call->frameText || call->fallbackText != nullptr ||
        call->ownDecimalType != nullptr) [[unlikely]] {
        releaseCallExtras(call);
    }
}

QUARL_COLD PyObject *raiseEngineError(const char *message) {
    PyErr_Format(PyExc_OverflowError, "%s", message);
    return nullptr;
}

// One encode call, from the arguments on. The record is the first part of
// the call's state; the walk states and the text buffer are set up once the
// options have been read.
// positional[0 .. positionalCount) and the keywords (values in
// keywordValues, names in keywordNames, null when none) are encode's
// arguments.
[[gnu::always_inline]] inline PyObject *encodeCall(PyObject *const *positional, Py_ssize_t positionalCount,
                                                   PyObject *const *keywordValues, PyObject *keywordNames,
                                                   const CallGuard &guard) {
    EncodeCall call;
    EncoderHooks &hooks = call.hooks;
    hooks = kDefaultHooks;
    if (guard.nested) [[unlikely]] hooks.maxDepth = encodeDepthLimit(guard);
    PyObject *object;
    if (positionalCount == 1 && (keywordNames == nullptr ||
                                 takeKnownKeywords(kEncodeSignature, keywordValues, keywordNames, &hooks)))
        [[likely]] {
        // The object alone, or with the usual options: for a tiny document
        // the general reading of the arguments costs more than encoding it.
        object = positional[0];
    } else {
        CallArguments arguments;
        if (!takeArguments(kEncodeSignature, positional, positionalCount, keywordValues, keywordNames,
                           &arguments, &hooks)) {
            return nullptr;
        }
        object = arguments.object;
        // A truth test that raises fails the call before anything is encoded.
        if (!applyTruthOptions(kEncodeSignature, arguments, &hooks)) {
            return nullptr;
        }
    }

    char outputArea[outputAreaSize];
    beginEncodeCall(&call);
    const char *text = walk::encodeWith<PythonSource>(object, &hooks, outputArea, sizeof outputArea);

    // An exception raised in a callback wins over the text and over the
    // engine's own message.
    PyObject *result = nullptr;
    if (exceptionPending(&call)) {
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
        // through; UTF-8 mode: whether one was handed over, and whether all
        // such bytes are the UTF-8 of strs, whose widest character is known.
        const bool highBytes = hooks.asciiOnly ? hooks.outHighBytes != 0 : call.unchecked || call.widest > 127;
        if (!highBytes) {
            result = call.result != nullptr ? finishInPlace(&call, length) : makeResult(text, length, false);
        } else if (!hooks.asciiOnly && !call.unchecked) {
            // Every byte of 0x80 and above is in the UTF-8 of a str, which
            // holds one character for each byte but its continuation bytes.
            const size_t trailBytes = hooks.outUnitTrailBytes + call.strTrailBytes;
            result = strFromStrsUtf8(text, length, length - trailBytes, call.widest);
        } else {
            result = makeResult(text, length, true);
        }
    }
    if (hooks.outOwned && hooks.outBegin != nullptr) {
        hooks.deallocate(hooks.outBegin);
    }
    endEncodeCall(&call);
    return result;
}

}  // namespace

void noteTextBytes(EncodeCall *call, const char *text, size_t length) {
    for (size_t at = 0; at < length; ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) {
            call->unchecked = true;
            return;
        }
    }
}

QUARL_COLD char *growResult(EncodeCall *call, char *pos, size_t needed) {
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

PyObject *encodeEntry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    CallScope scope;
    if (!scope.ok()) return nullptr;
    return encodeCall(args, nargs, args + nargs, kwnames, scope.guard());
}

PyObject *dumpEntry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // The scope covers write too: a write that calls quarl is a nested call.
    CallScope scope;
    if (!scope.ok()) return nullptr;
    // The object and the file by position; the keywords are encode's.
    if (!takeExactPositional(args, nargs, 2)) {
        return nullptr;
    }
    PyObject *file = args[1];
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
    PyObject *text = encodeCall(args, 1, args + nargs, kwnames, scope.guard());
    if (text != nullptr) {
        result = PyObject_CallOneArg(write, text);
        Py_DECREF(text);
        if (result != nullptr) {
            Py_DECREF(result);
            Py_INCREF(Py_None);
            result = Py_None;
        }
    }
    Py_DECREF(write);
    return result;
}

}  // namespace quarl
