// The keyword-option table and the taking of the six functions' arguments.
#include "module/arguments.h"

#include <climits>
#include <cstring>

#include "engine/attributes.h"
#include "engine/decode/decoder.h"
#include "engine/encode/encoder.h"

namespace quarl {
namespace {

constexpr size_t kNoField = 0;

constexpr size_t textLength(const char *text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

constexpr KeywordOption row(const char *name, OptionKind kind, size_t field, size_t noneField = kNoField) {
    return KeywordOption{name, textLength(name), kind, field, noneField};
}

// Every keyword option: encode's, in the order of its positional arguments
// after obj, then decode's. A new option, or a new way to take one, is a
// row here (and its kind, if new, below).
constexpr KeywordOption kKeywordOptions[] = {
    row("ensure_ascii", OptionKind::Truth, offsetof(EncoderHooks, asciiOnly)),
    row("double_precision", OptionKind::Int32OrNone, offsetof(EncoderHooks, fractionDigits),
        offsetof(EncoderHooks, shortestDoubles)),
    row("encode_html_chars", OptionKind::Truth, offsetof(EncoderHooks, escapeHtml)),
    row("escape_forward_slashes", OptionKind::Truth, offsetof(EncoderHooks, escapeSlash)),
    row("sort_keys", OptionKind::Truth, offsetof(EncoderHooks, orderKeys)),
    row("indent", OptionKind::Int32, offsetof(EncoderHooks, indentWidth)),
    row("precise_float", OptionKind::Truth, offsetof(DecoderHooks, preciseDoubles)),
};
constexpr size_t kEncodeOptions = 0;
constexpr size_t kEncodeOptionCount = 6;
constexpr size_t kDecodeOptions = kEncodeOptions + kEncodeOptionCount;
constexpr size_t kDecodeOptionCount = 1;
static_assert(kDecodeOptions + kDecodeOptionCount == sizeof kKeywordOptions / sizeof kKeywordOptions[0],
              "every row belongs to one signature");
static_assert(kEncodeOptionCount <= kMostOptions && kDecodeOptionCount <= kMostOptions, "room for every option");

// The rows of one signature whose kind is truth (or is not), as bits.
constexpr uint32_t kindBits(const KeywordOption *options, size_t count, bool truth) {
    uint32_t bits = 0;
    for (size_t i = 0; i < count; ++i) {
        if ((options[i].kind == OptionKind::Truth) == truth) bits |= uint32_t{1} << i;
    }
    return bits;
}

// The parser's keyword lists: "obj" and the names of the signature's rows.
constexpr const char *kEncodeKeywords[] = {
    "obj", "ensure_ascii", "double_precision", "encode_html_chars", "escape_forward_slashes", "sort_keys", "indent",
    nullptr,
};
constexpr const char *kDecodeKeywords[] = {"obj", "precise_float", nullptr};

constexpr bool namesMatch(const char *const *keywords, const KeywordOption *options, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char *a = keywords[i + 1];
        const char *b = options[i].name;
        while (*a != '\0' && *a == *b) ++a, ++b;
        if (*a != *b) return false;
    }
    return keywords[count + 1] == nullptr;
}
static_assert(namesMatch(kEncodeKeywords, kKeywordOptions + kEncodeOptions, kEncodeOptionCount),
              "encode's keyword list follows the table");
static_assert(namesMatch(kDecodeKeywords, kKeywordOptions + kDecodeOptions, kDecodeOptionCount),
              "decode's keyword list follows the table");

inline int32_t *fieldOf(void *record, size_t offset) {
    return reinterpret_cast<int32_t *>(static_cast<char *>(record) + offset);
}

// ---- The usual calls, read directly -------------------------------------

constexpr Py_ssize_t kNoSlot = -1;

// The slot that `name` names by its text, as an index of CallArguments'
// slots (0: obj, 1 + i: option i); kNoSlot for none. Only compact ASCII
// names can name one; others go to the parser. The interned str of a name
// found is kept, so that the next call with it finds it by pointer.
Py_ssize_t slotNamedByText(const Signature &signature, PyObject *name) {
    if (!PyUnicode_Check(name) || !PyUnicode_IS_COMPACT_ASCII(name)) return kNoSlot;
    const size_t length = static_cast<size_t>(PyUnicode_GET_LENGTH(name));
    const char *text = static_cast<const char *>(PyUnicode_DATA(name));
    Py_ssize_t slot = kNoSlot;
    if (length == 3 && std::memcmp(text, "obj", 3) == 0) {
        slot = 0;
    } else {
        for (size_t i = 0; i < signature.optionCount; ++i) {
            const KeywordOption &option = signature.options[i];
            if (option.nameLength == length && std::memcmp(text, option.name, length) == 0) {
                slot = static_cast<Py_ssize_t>(i) + 1;
                break;
            }
        }
    }
    // Only an exact interned str stands for every later use of the name:
    // a subclass or a str made at run time may be one of many.
    if (slot != kNoSlot && signature.internedNames[slot] == nullptr && PyUnicode_CheckExact(name) &&
        PyUnicode_CHECK_INTERNED(name)) {
        Py_INCREF(name);
        signature.internedNames[slot] = name;
    }
    return slot;
}

// The slot that `name` (a keyword name: a str) names, or kNoSlot.
inline Py_ssize_t slotNamed(const Signature &signature, PyObject *name) {
    for (size_t slot = 0; slot <= signature.optionCount; ++slot) {
        if (signature.internedNames[slot] == name) return static_cast<Py_ssize_t>(slot);
    }
    return slotNamedByText(signature, name);
}

// An exact int that fits in 32 bits: what the parser's "i" would store,
// without running any code.
bool exactInt32(PyObject *value, int32_t *number) {
    if (!PyLong_CheckExact(value)) return false;
    int64_t small = 0;
    if (readSmallInt(value, &small)) {
        // One digit: 30 bits and a sign, always in range.
        *number = static_cast<int32_t>(small);
        return true;
    }
    int overflow = 0;
    const long read = PyLong_AsLongAndOverflow(value, &overflow);
    if (overflow != 0 || read < INT32_MIN || read > INT32_MAX) return false;
    *number = static_cast<int32_t>(read);
    return true;
}

// The integer options of a directly read call, when each is an exact int
// in range (or None where None is taken). Stores nothing unless all are.
bool takeIntegersDirectly(const Signature &signature, const CallArguments &arguments, void *record) {
    const uint32_t integers = arguments.given & signature.integerOptions;
    int32_t numbers[kMostOptions];
    for (uint32_t left = integers; left != 0; left &= left - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(left));
        PyObject *value = arguments.options[i];
        if (signature.options[i].kind == OptionKind::Int32OrNone && value == Py_None) continue;
        if (!exactInt32(value, &numbers[i])) return false;
    }
    for (uint32_t left = integers; left != 0; left &= left - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(left));
        const KeywordOption &option = signature.options[i];
        if (arguments.options[i] == Py_None) {
            *fieldOf(record, option.noneField) = 1;
        } else {
            *fieldOf(record, option.field) = numbers[i];
        }
    }
    return true;
}

// Reads a call whose arguments need no judging: every positional argument
// has a slot, every keyword names a slot not filled yet, obj is given, and
// every integer option is an exact int in range. False for anything else
// (having stored nothing in the record), which the parser then judges.
bool takeDirectly(const Signature &signature, PyObject *const *positional, Py_ssize_t positionalCount,
                  PyObject *const *keywordValues, PyObject *keywordNames, CallArguments *arguments,
                  void *record) {
    if (positionalCount > static_cast<Py_ssize_t>(signature.optionCount) + 1) return false;
    PyObject **slots = &arguments->object;  // obj, then the options: one array
    uint32_t filled = 0;                    // bit s: slots[s] is set
    for (Py_ssize_t i = 0; i < positionalCount; ++i) {
        slots[i] = positional[i];
        filled |= uint32_t{1} << i;
    }
    if (keywordNames != nullptr) {
        const Py_ssize_t keywordCount = PyTuple_GET_SIZE(keywordNames);
        for (Py_ssize_t i = 0; i < keywordCount; ++i) {
            const Py_ssize_t slot = slotNamed(signature, PyTuple_GET_ITEM(keywordNames, i));
            if (slot == kNoSlot || (filled & (uint32_t{1} << slot)) != 0) return false;
            slots[slot] = keywordValues[i];
            filled |= uint32_t{1} << slot;
        }
    }
    if ((filled & 1) == 0) return false;
    arguments->given = filled >> 1;
    return takeIntegersDirectly(signature, *arguments, record);
}

// ---- Every other call, through the parser -------------------------------

// Where the parser's "O&" converter puts one option.
struct OptionTarget {
    const KeywordOption *option;
    void *record;
    PyObject **value;
};

// The parser's "O&" converter of every option: a truth option keeps its
// object for later; an integer is read as "i" reads it, at once, so that
// its exception comes where the parser's own "i" would raise it.
int convertOption(PyObject *value, void *address) {
    const OptionTarget *target = static_cast<const OptionTarget *>(address);
    const KeywordOption &option = *target->option;
    switch (option.kind) {
    case OptionKind::Truth:
        *target->value = value;
        return 1;
    case OptionKind::Int32OrNone:
        if (value == Py_None) {
            *fieldOf(target->record, option.noneField) = 1;
            return 1;
        }
        return PyArg_Parse(value, "i", fieldOf(target->record, option.field));
    case OptionKind::Int32:
        return PyArg_Parse(value, "i", fieldOf(target->record, option.field));
    }
    return 0;
}

// The call as the interpreter's parser sees it: a tuple of the positional
// arguments and a dict of the keywords, made only here, for calls that are
// not read directly (mostly bad ones).
QUARL_COLD bool takeThroughParser(const Signature &signature, PyObject *const *positional,
                                  Py_ssize_t positionalCount, PyObject *const *keywordValues,
                                  PyObject *keywordNames, CallArguments *arguments, void *record) {
    *arguments = CallArguments{};
    PyObject *tuple = PyTuple_New(positionalCount);
    if (tuple == nullptr) return false;
    for (Py_ssize_t i = 0; i < positionalCount; ++i) {
        Py_INCREF(positional[i]);
        PyTuple_SET_ITEM(tuple, i, positional[i]);
    }
    PyObject *keywords = nullptr;
    if (keywordNames != nullptr && PyTuple_GET_SIZE(keywordNames) > 0) {
        keywords = PyDict_New();
        if (keywords == nullptr) {
            Py_DECREF(tuple);
            return false;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keywordNames); ++i) {
            if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(keywordNames, i), keywordValues[i]) < 0) {
                Py_DECREF(keywords);
                Py_DECREF(tuple);
                return false;
            }
        }
    }
    OptionTarget targets[kMostOptions];
    for (size_t i = 0; i < kMostOptions; ++i) {
        // Rows past the signature's are never reached: its format ends first.
        const size_t row = i < signature.optionCount ? i : 0;
        targets[i] = OptionTarget{&signature.options[row], record, &arguments->options[i]};
    }
    static_assert(kMostOptions == 6, "one converter and target for each option below");
    const int parsed = PyArg_ParseTupleAndKeywords(
        tuple, keywords, signature.format, const_cast<char **>(signature.keywords), &arguments->object,
        convertOption, &targets[0], convertOption, &targets[1], convertOption, &targets[2], convertOption,
        &targets[3], convertOption, &targets[4], convertOption, &targets[5]);
    Py_XDECREF(keywords);
    Py_DECREF(tuple);
    // Only the truth options keep their value: the integers are stored.
    for (size_t i = 0; i < signature.optionCount; ++i) {
        if (arguments->options[i] != nullptr) arguments->given |= uint32_t{1} << i;
    }
    return parsed != 0;
}

// Each signature's interned names, as internedNames says.
PyObject *encodeNames[1 + kEncodeOptionCount];
PyObject *decodeNames[1 + kDecodeOptionCount];

}  // namespace

const Signature kEncodeSignature = {
    kEncodeKeywords,
    kKeywordOptions + kEncodeOptions,
    kEncodeOptionCount,
    "O|O&O&O&O&O&O&",
    kindBits(kKeywordOptions + kEncodeOptions, kEncodeOptionCount, true),
    kindBits(kKeywordOptions + kEncodeOptions, kEncodeOptionCount, false),
    encodeNames,
};
const Signature kDecodeSignature = {
    kDecodeKeywords,
    kKeywordOptions + kDecodeOptions,
    kDecodeOptionCount,
    "O|O&",
    kindBits(kKeywordOptions + kDecodeOptions, kDecodeOptionCount, true),
    kindBits(kKeywordOptions + kDecodeOptions, kDecodeOptionCount, false),
    decodeNames,
};

bool takeArguments(const Signature &signature, PyObject *const *positional, Py_ssize_t positionalCount,
                   PyObject *const *keywordValues, PyObject *keywordNames, CallArguments *arguments,
                   void *record) {
    if (takeDirectly(signature, positional, positionalCount, keywordValues, keywordNames, arguments, record)) {
        return true;
    }
    return takeThroughParser(signature, positional, positionalCount, keywordValues, keywordNames, arguments,
                             record);
}

bool applyTruthOptions(const Signature &signature, const CallArguments &arguments, void *record) {
    // Lowest bit first: the table's order.
    for (uint32_t left = arguments.given & signature.truthOptions; left != 0; left &= left - 1) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(left));
        const int truth = PyObject_IsTrue(arguments.options[i]);
        if (truth < 0) return false;
        *fieldOf(record, signature.options[i].field) = truth;
    }
    return true;
}

bool takeExactPositional(PyObject *const *positional, Py_ssize_t positionalCount, Py_ssize_t count) {
    if (positionalCount == count) return true;
    // The parser's message for the count given.
    PyObject *tuple = PyTuple_New(positionalCount);
    if (tuple == nullptr) return false;
    for (Py_ssize_t i = 0; i < positionalCount; ++i) {
        Py_INCREF(positional[i]);
        PyTuple_SET_ITEM(tuple, i, positional[i]);
    }
    PyObject *first;
    PyObject *second;
    const int parsed = count == 1 ? PyArg_ParseTuple(tuple, "O", &first) : PyArg_ParseTuple(tuple, "OO", &first, &second);
    Py_DECREF(tuple);
    // A count other than the one asked for never parses.
    if (parsed) PyErr_SetString(PyExc_SystemError, "argument count mismatch");
    return false;
}

}  // namespace quarl
