// The decode entries: decode (also named loads) turns a str or bytes holding
// one JSON document into Python objects; load takes the text from a file's
// read method and hands it on to decode.
#include "engine/attributes.h"
#include "module/arguments.h"
#include "module/builder.h"
#include "module/call_guard.h"
#include "module/decode_error.h"
#include "module/str_utf8.h"

namespace quarl {
namespace {

constexpr const char expectedTextMessage[] = "Expected String or Unicode";

// The code points of one string that the stack holds (4 KiB): a decode
// takes little stack, so that it runs in small threads.
constexpr size_t kScratchUnits = 1024;

// The record every decode starts from, made once: the builder's slots and
// the object allocator; no options, no scratch, no userData yet.
DecoderHooks makeDefaultHooks() {
    DecoderHooks hooks{};
    fillBuilderSlots(&hooks);
    hooks.allocate = PyObject_Malloc;
    hooks.deallocate = PyObject_Free;
    hooks.reallocate = PyObject_Realloc;
    return hooks;
}

const DecoderHooks kDefaultHooks = makeDefaultHooks();
constexpr const char expectedFileMessage[] = "expected file";

// The document as UTF-8 bytes with a NUL just after them, as the engine
// needs, and the bytes object made for it (null when the caller's object
// holds the bytes itself).
struct DecodeInput {
    const char *data;
    Py_ssize_t size;
    PyObject *converted;
    char *ownedText;  // a block of PyObject_Malloc holding a str's UTF-8, or null
};

// Gives back whatever takeInput made.
void releaseInput(DecodeInput *input) {
    Py_XDECREF(input->converted);
    PyObject_Free(input->ownedText);
}

// A str that is not compact ASCII as UTF-8: false with the conversion's
// exception when it cannot be converted.
bool takeStrText(PyObject *text, DecodeInput *input) {
    if (!makeStrReady(text)) return false;
    size_t size = 0;
    char *block = utf8BlockOfStr(text, &size);
    if (block != nullptr) {
        input->data = block;
        input->size = static_cast<Py_ssize_t>(size);
        input->ownedText = block;
        return true;
    }
    if (PyErr_Occurred()) return false;
    // A surrogate: the codec raises its own error for it.
    PyObject *bytes = PyUnicode_AsUTF8String(text);
    if (bytes == nullptr) return false;
    input->data = PyBytes_AS_STRING(bytes);
    input->size = PyBytes_GET_SIZE(bytes);
    input->converted = bytes;
    return true;
}

// Returns false with an exception set.
bool takeInput(PyObject *obj, DecodeInput *input) {
    input->converted = nullptr;
    input->ownedText = nullptr;
    if (PyBytes_Check(obj)) {
        // A bytes object always keeps a NUL after its data: decoded in place.
        input->data = PyBytes_AS_STRING(obj);
        input->size = PyBytes_GET_SIZE(obj);
        return true;
    }
    if (PyUnicode_Check(obj)) {
        if (PyUnicode_IS_COMPACT_ASCII(obj)) {
            // ASCII text is already UTF-8, and a compact str ends in a NUL.
            input->data = compactAsciiText(obj);
            input->size = PyUnicode_GET_LENGTH(obj);
            return true;
        }
        // Lone surrogates make this fail with the codec's exception.
        return takeStrText(obj, input);
    }
    PyErr_SetString(PyExc_TypeError, expectedTextMessage);
    return false;
}

// Every way a decode can end without a value. The first error decides: a
// failed insertion came before anything the engine noticed later, and a
// builder slot that returned null left its exception pending already.
QUARL_COLD PyObject *failDecode(const DecoderHooks &hooks, BuildState *state, DecodedValue result, PyObject *doc,
                                const char *data) {
    Py_XDECREF(static_cast<PyObject *>(result));
    if (insertionFailed(state)) {
        raiseHeldError(state);
    } else if (hooks.errorText != nullptr) {
        // The data may be released already: only the addresses are used.
        const intptr_t at = reinterpret_cast<intptr_t>(hooks.errorAt) - reinterpret_cast<intptr_t>(data);
        return raiseDecodeError(doc, hooks.errorText, static_cast<Py_ssize_t>(at));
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

// One decode, from the arguments on: positional[0 .. positionalCount) and
// the keywords (values in keywordValues, names in keywordNames, null when
// none).
PyObject *decodeCall(PyObject *const *positional, Py_ssize_t positionalCount, PyObject *const *keywordValues,
                     PyObject *keywordNames) {
    DecoderHooks hooks = kDefaultHooks;
    PyObject *obj;
    if (positionalCount == 1 && (keywordNames == nullptr ||
                                 takeKnownKeywords(kDecodeSignature, keywordValues, keywordNames, &hooks)))
        [[likely]] {
        // The text alone, or with precise_float as True or False.
        obj = positional[0];
    } else {
        CallArguments arguments;
        if (!takeArguments(kDecodeSignature, positional, positionalCount, keywordValues, keywordNames,
                           &arguments, &hooks) ||
            !applyTruthOptions(kDecodeSignature, arguments, &hooks)) {
            return nullptr;
        }
        obj = arguments.object;
    }

    DecodeInput input;
    if (!takeInput(obj, &input)) {
        return nullptr;
    }

    BuildState state;
    beginBuildState(&state, static_cast<size_t>(input.size));
    hooks.userData = &state;
    // Code points of strings that need decoding go here first; a longer
    // string's move to the heap costs little beside its decoding.
    uint32_t scratch[kScratchUnits];
    hooks.scratchUnits = scratch;
    hooks.scratchUnitCount = kScratchUnits;

    DecodedValue result = decodeWithBuilder(&hooks, input.data, static_cast<size_t>(input.size));
    releaseBuildState(&state);
    releaseInput(&input);
    if (result == nullptr || hooks.errorText != nullptr || insertionFailed(&state)) {
        return failDecode(hooks, &state, result, obj, input.data);
    }
    return static_cast<PyObject *>(result);
}

}  // namespace

PyObject *decodeEntry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    CallScope scope;
    if (!scope.ok()) return nullptr;
    return decodeCall(args, nargs, args + nargs, kwnames);
}

PyObject *loadEntry(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // The scope covers read too: a read that calls quarl is a nested call.
    CallScope scope;
    if (!scope.ok()) return nullptr;
    // The file by position; the keywords are decode's.
    if (!takeExactPositional(args, nargs, 1)) {
        return nullptr;
    }
    PyObject *read = fileReader(args[0]);
    if (read == nullptr) {
        return nullptr;
    }
    // The whole text comes from one call of read.
    PyObject *text = PyObject_CallNoArgs(read);
    Py_DECREF(read);
    if (text == nullptr) {
        return nullptr;
    }
    // The keyword arguments go to decode unchanged, precise_float among them.
    PyObject *result = decodeCall(&text, 1, args + nargs, kwnames);
    Py_DECREF(text);
    return result;
}

}  // namespace quarl
