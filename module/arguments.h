// The arguments of the six functions, taken in the vectorcall convention.
//
// One table holds every keyword option of encode (dumps, dump) and decode
// (loads, load): its name, how its value is taken and where it goes in the
// call's hooks record. The usual calls are read straight from the caller's
// argument array, with no tuple or dict made and no Python code run; any
// other call goes to the interpreter's argument parser with the same format
// and keyword list as ever, so every bad call fails with the parser's own
// exception and message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "module/compat.h"

namespace quarl {

// How an option's value is taken.
enum class OptionKind : uint8_t {
    // Any object, judged by its truth after all the arguments are taken:
    // the field gets 1 or 0.
    Truth,
    // An int that fits in 32 bits, read as the parser's "i" reads it, into
    // the field.
    Int32,
    // As Int32, or None, which sets the row's noneField to 1 and leaves the
    // field alone.
    Int32OrNone,
};

struct KeywordOption {
    const char *name;
    size_t nameLength;
    OptionKind kind;
    size_t field;      // offset of the option's int32_t field in the record
    size_t noneField;  // Int32OrNone: offset of the int32_t field that None sets
};

// The options of one function family: a run of rows of the table, in the
// order of its positional arguments after the first one, "obj".
struct Signature {
    const char *const *keywords;  // "obj" and the rows' names, null-ended, for the parser
    const KeywordOption *options;
    size_t optionCount;
    const char *format;  // for the parser: "O|" and one "O&" per option
    uint32_t truthOptions;    // bit i: row i is a truth option
    uint32_t integerOptions;  // bit i: row i is an integer option
    // The interned str of each name ("obj", then the rows'), met in calls
    // and kept (a strong reference): a call site's keyword names are
    // interned, so one pointer comparison finds a name's slot. Null until
    // met; any other name is compared by its text.
    PyObject **internedNames;
};

extern const Signature kEncodeSignature;
extern const Signature kDecodeSignature;

// Options a signature has at most.
constexpr size_t kMostOptions = 6;

// What a call gave: the object and each option's value (borrowed), by the
// signature's rows; only the slots that `given` names are set.
struct CallArguments {
    PyObject *object;
    PyObject *options[kMostOptions];
    uint32_t given;  // bit i: options[i] was given
};

// Takes the arguments of one call: positional[0 .. positionalCount) and,
// for each name of keywordNames (null: none), the value at the same index
// of keywordValues. Integer options are stored in `record` (the signature's
// hooks record) at once; the truth options are left for applyTruthOptions.
// False with the parser's exception set for a bad call.
bool takeArguments(const Signature &signature, PyObject *const *positional, Py_ssize_t positionalCount,
                   PyObject *const *keywordValues, PyObject *keywordNames, CallArguments *arguments,
                   void *record);

// The keywords of the commonest calls, read inline, for a call whose
// object came by position: every name is one met before (found by
// pointer), and every value needs no judging and runs no code: True or
// False for a truth option, an int of one digit for an integer one, None
// where None is taken. Stores the options in `record` and returns true.
// Returns false for any other call, which takeArguments then reads as
// ever; what was stored by then does no harm, as it stores every option
// given again (or the call fails). A name given twice (only C code can)
// keeps its last value, as the parser, which sees the keywords as a dict,
// would have it.
inline bool takeKnownKeywords(const Signature &signature, PyObject *const *keywordValues, PyObject *keywordNames,
                              void *record) {
    const Py_ssize_t count = PyTuple_GET_SIZE(keywordNames);
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject *name = PyTuple_GET_ITEM(keywordNames, k);
        size_t row = 0;
        while (signature.internedNames[row + 1] != name) {
            if (++row == signature.optionCount) return false;
        }
        const KeywordOption &option = signature.options[row];
        PyObject *value = keywordValues[k];
        int32_t number;
        size_t field = option.field;
        if (option.kind == OptionKind::Truth) {
            if (value != Py_True && value != Py_False) return false;
            number = value == Py_True;
        } else if (value == Py_None && option.kind == OptionKind::Int32OrNone) {
            number = 1;
            field = option.noneField;
        } else {
            // One digit: 30 bits and a sign, always in range.
            int64_t small = 0;
            if (!PyLong_CheckExact(value) || !readSmallInt(value, &small)) return false;
            number = static_cast<int32_t>(small);
        }
        *reinterpret_cast<int32_t *>(static_cast<char *>(record) + field) = number;
    }
    return true;
}

// Runs the truth tests of the truth options given, in the table's order,
// and stores 1 or 0 in their fields. False with the exception of a truth
// test that failed.
bool applyTruthOptions(const Signature &signature, const CallArguments &arguments, void *record);

// The positional arguments of dump ("OO") and load ("O"): exactly `count`
// objects. False with the parser's exception for any other count.
bool takeExactPositional(PyObject *const *positional, Py_ssize_t positionalCount, Py_ssize_t count);

}  // namespace quarl
