// Every detail of the interpreter that differs between CPython releases, or
// that the public C API does not promise, lives here: each behind a small
// inline function with a version check and a public fallback. A new CPython
// release should need a change in this file alone; an unknown one takes the
// public path, which is correct, only slower.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>

// The oldest CPython supported; pyproject's requires-python says the same.
#if PY_VERSION_HEX < 0x03090000
#error "quarl needs CPython 3.9 or newer"
#endif

// The releases whose thread-state fields are known: the pending exception is
// read from the thread state itself only in those.
#define QUARL_KNOWN_THREAD_STATE (PY_VERSION_HEX < 0x030F0000)

namespace quarl {

// ---- Exception state ------------------------------------------------------

// A pending exception taken out of the way, to be raised again later:
// 3.12 holds one exception object, earlier releases a (type, value,
// traceback) triple.
struct HeldException {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *exception;
#else
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
#endif
};

inline void clearHeld(HeldException *held) {
#if PY_VERSION_HEX >= 0x030C0000
    held->exception = nullptr;
#else
    held->type = nullptr;
    held->value = nullptr;
    held->traceback = nullptr;
#endif
}

inline bool isHeld(const HeldException *held) {
#if PY_VERSION_HEX >= 0x030C0000
    return held->exception != nullptr;
#else
    return held->type != nullptr;
#endif
}

// Takes the pending exception (there must be one) into held.
inline void holdPending(HeldException *held) {
#if PY_VERSION_HEX >= 0x030C0000
    held->exception = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&held->type, &held->value, &held->traceback);
#endif
}

// Makes the held exception the pending one again; held is then empty.
inline void raiseHeld(HeldException *held) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(held->exception);
#else
    PyErr_Restore(held->type, held->value, held->traceback);
#endif
    clearHeld(held);
}

// Whether an exception is pending on the given thread, which must be the
// calling one: PyErr_Occurred without its lookup of the thread state, for
// loops that poll once per value.
inline bool exceptionPendingOn(PyThreadState *thread) {
#if PY_VERSION_HEX >= 0x030C0000 && QUARL_KNOWN_THREAD_STATE
    return thread->current_exception != nullptr;
#elif PY_VERSION_HEX < 0x030C0000
    return thread->curexc_type != nullptr;
#else
    (void)thread;
    return PyErr_Occurred() != nullptr;
#endif
}

// ---- int --------------------------------------------------------------------

// The value of an int that fits one internal digit (30 bits and a sign),
// read from the object without a call; false for a larger one, which the
// caller converts through the public API. The object must be an int.
inline bool readSmallInt(PyObject *object, int64_t *value) {
#if PY_VERSION_HEX >= 0x030C0000
    PyLongObject *number = reinterpret_cast<PyLongObject *>(object);
    if (!PyUnstable_Long_IsCompact(number)) {
        return false;
    }
    *value = static_cast<int64_t>(PyUnstable_Long_CompactValue(number));
    return true;
#else
    // Up to 3.11 the size field holds the signed digit count.
    const Py_ssize_t size = Py_SIZE(object);
    if (size < -1 || size > 1) {
        return false;
    }
    // Zero may come without a digit.
    *value = size == 0 ? 0 : size * static_cast<int64_t>(reinterpret_cast<PyLongObject *>(object)->ob_digit[0]);
    return true;
#endif
}

// ---- str --------------------------------------------------------------------

// Makes a str's characters readable by the PyUnicode_DATA family: a no-op
// from 3.12, where every str is ready. False with an exception set.
inline bool makeStrReady(PyObject *text) {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(text) == 0;
#else
    (void)text;
    return true;
#endif
}

// The characters of a compact ASCII str (PyUnicode_IS_COMPACT_ASCII true),
// which are also its UTF-8. CPython stores them inline and always follows
// them with a NUL byte, so the result is a NUL-terminated text that lives
// as long as the str.
inline const char *compactAsciiText(PyObject *text) {
    return static_cast<const char *>(PyUnicode_DATA(text));
}

// The releases whose str header is set here directly (3.9 to 3.13 with the
// GIL: the fields of cpython/unicodeobject.h, the ready flag up to 3.11,
// statically_allocated from 3.12). Anything else goes through PyUnicode_New.
#if PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define QUARL_KNOWN_STR_HEADER 1
#else
#define QUARL_KNOWN_STR_HEADER 0
#endif

// PyUnicode_New(length, widest): the same compact str, its characters
// uninitialised and a NUL after them, with the header set in place instead
// of through the general checks, which cost a small result as much as its
// text. Null with MemoryError set; the empty str and the sizes and widths
// PyUnicode_New refuses are left to it.
inline PyObject *newCompactStr(Py_ssize_t length, Py_UCS4 widest) {
#if QUARL_KNOWN_STR_HEADER
    const bool ascii = widest < 0x80;
    const int kind = widest < 0x100     ? PyUnicode_1BYTE_KIND
                     : widest < 0x10000 ? PyUnicode_2BYTE_KIND
                                        : PyUnicode_4BYTE_KIND;
    const size_t header = ascii ? sizeof(PyASCIIObject) : sizeof(PyCompactUnicodeObject);
    // Well within PyUnicode_New's limit (the block's size must fit in a
    // Py_ssize_t), which judges the longer ones.
    constexpr size_t kLongestMadeHere = PY_SSIZE_T_MAX / 8;
    if (length <= 0 || widest > 0x10FFFF || static_cast<size_t>(length) > kLongestMadeHere) {
        return PyUnicode_New(length, widest);
    }
    void *block = PyObject_Malloc(header + (static_cast<size_t>(length) + 1) * static_cast<size_t>(kind));
    if (block == nullptr) return PyErr_NoMemory();
    PyObject *object = PyObject_Init(static_cast<PyObject *>(block), &PyUnicode_Type);
    PyASCIIObject *head = reinterpret_cast<PyASCIIObject *>(object);
    head->length = length;
    head->hash = -1;
    // The flags set in a copy, which is stored whole: not interned, not
    // statically allocated.
    decltype(head->state) state{};
    state.kind = static_cast<unsigned int>(kind);
    state.compact = 1;
    state.ascii = ascii ? 1 : 0;
#if PY_VERSION_HEX < 0x030C0000
    state.ready = 1;
    head->wstr = nullptr;
#endif
    head->state = state;
    char *data;
    if (ascii) {
        data = reinterpret_cast<char *>(head + 1);
    } else {
        PyCompactUnicodeObject *compact = reinterpret_cast<PyCompactUnicodeObject *>(object);
        compact->utf8_length = 0;
        compact->utf8 = nullptr;
        data = reinterpret_cast<char *>(compact + 1);
#if PY_VERSION_HEX < 0x030C0000
        // Characters as wide as wchar_t are shared with the wide form.
        const bool shared = static_cast<size_t>(kind) == sizeof(wchar_t);
        head->wstr = shared ? reinterpret_cast<wchar_t *>(data) : nullptr;
        compact->wstr_length = shared ? length : 0;
#endif
    }
    if (kind == PyUnicode_1BYTE_KIND) {
        reinterpret_cast<Py_UCS1 *>(data)[length] = 0;
    } else if (kind == PyUnicode_2BYTE_KIND) {
        reinterpret_cast<Py_UCS2 *>(data)[length] = 0;
    } else {
        reinterpret_cast<Py_UCS4 *>(data)[length] = 0;
    }
    return object;
#else
    return PyUnicode_New(length, widest);
#endif
}

// The interpreter's str hash: its name (PyHash_GetFuncDef), and the two
// words of the process's secret that SipHash takes, where they can be read
// (CPython 3.13 and 3.14 export the secret without declaring it).
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x030F0000 && !defined(Py_GIL_DISABLED)
extern "C" {
[[gnu::weak, gnu::visibility("default")]] extern const unsigned char _Py_HashSecret[];
}
#endif

inline const char *strHashName() {
#if PY_VERSION_HEX < 0x030F0000 && !defined(Py_GIL_DISABLED)
    return PyHash_GetFuncDef()->name;
#else
    return nullptr;
#endif
}

inline bool strHashKey(uint64_t *k0, uint64_t *k1) {
#if defined(Py_GIL_DISABLED) || PY_VERSION_HEX >= 0x030F0000
    (void)k0;
    (void)k1;
    return false;
#else
#if PY_VERSION_HEX < 0x030D0000
    const unsigned char *secret = _Py_HashSecret.uc;
#else
    const unsigned char *secret = _Py_HashSecret;
    if (secret == nullptr) return false;
#endif
    std::memcpy(k0, secret, sizeof *k0);
    std::memcpy(k1, secret + sizeof *k0, sizeof *k1);
    return true;
#endif
}

// Whether a str's hash is computed (and cached in it) already.
inline bool strHashKnown(PyObject *text) { return reinterpret_cast<PyASCIIObject *>(text)->hash != -1; }

// Stores a str's hash, which must be the one the interpreter computes.
inline void setStrHash(PyObject *text, Py_hash_t hash) { reinterpret_cast<PyASCIIObject *>(text)->hash = hash; }

// ---- dict -------------------------------------------------------------------

// An empty dict with room for `size` items without a resize: the private
// _PyDict_NewPresized of CPython 3.9 to 3.14 (its table grows as the dict
// would), else a plain PyDict_New.
inline PyObject *newDictWithRoom(Py_ssize_t size) {
#if PY_VERSION_HEX < 0x030F0000
    return _PyDict_NewPresized(size);
#else
    (void)size;
    return PyDict_New();
#endif
}

// ---- dict tables --------------------------------------------------------------

// The releases whose dict tables are read here directly: the keys object of
// 3.9 and 3.10 (laid out in their Objects/dict-common.h) and the one of 3.11
// to 3.13 (Include/internal/pycore_dict.h), not the free-threaded build.
// Anything else walks through PyDict_Next.
#if PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
#define QUARL_KNOWN_DICT_LAYOUT 1
#else
#define QUARL_KNOWN_DICT_LAYOUT 0
#endif

#if QUARL_KNOWN_DICT_LAYOUT
namespace dict_table {

// The head of a keys object; its index table follows it, then the entries.
#if PY_VERSION_HEX < 0x030B0000
struct Keys {
    Py_ssize_t refcount;
    Py_ssize_t size;  // slots of the index table, a power of 2
    void *lookup;
    Py_ssize_t usable;
    Py_ssize_t entryCount;
};
#else
struct Keys {
    Py_ssize_t refcount;
    uint8_t log2Size;
    uint8_t log2IndexBytes;
    uint8_t kind;
    uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t entryCount;
};
// The kinds of keys object: general, str keys only, or split.
constexpr uint8_t kGeneralKeys = 0;
constexpr uint8_t kStrKeys = 1;

// An entry of a table that holds str keys only: the hash is the str's own.
struct StrEntry {
    PyObject *key;
    PyObject *value;  // null for a deleted entry
};
#endif

struct Entry {
    Py_hash_t hash;
    PyObject *key;
    PyObject *value;  // null for a deleted entry
};

// Where the entries of a keys object begin.
inline const char *entriesOf(const Keys *keys) {
    const char *indices = reinterpret_cast<const char *>(keys) + sizeof(Keys);
#if PY_VERSION_HEX < 0x030B0000
    const Py_ssize_t size = keys->size;
    const size_t indexBytes = size <= 0xff ? 1 : size <= 0xffff ? 2 : size <= 0xffffffffLL ? 4 : 8;
    return indices + static_cast<size_t>(size) * indexBytes;
#else
    return indices + (static_cast<size_t>(1) << keys->log2IndexBytes);
#endif
}

// Asks for the objects of an entry that the walk reaches next, whose loads
// would otherwise stall it: a fresh document's objects are rarely in cache.
// A prefetch never faults, whatever the entry holds.
template <class E>
inline void prefetchEntry(const E &entry) {
    __builtin_prefetch(entry.key);
    __builtin_prefetch(entry.value);
}

// The entry at or after index i of the first `count` of a table with
// entries of type E that has one: its index, else count.
template <class E>
inline Py_ssize_t firstLiveEntry(const E *entries, Py_ssize_t i, Py_ssize_t count) {
    while (i < count && entries[i].value == nullptr) i++;
    return i;
}

}  // namespace dict_table
#endif

// The next item of a dict at or after *position: PyDict_Next, with a
// combined table (values in the entries, ma_values null) read in place.
// The table and its entry count are read anew at each step, as PyDict_Next
// does, so that code run between steps may change or replace the table.
inline bool nextDictItem(PyObject *dict, Py_ssize_t *position, PyObject **key, PyObject **value) {
#if QUARL_KNOWN_DICT_LAYOUT
    const PyDictObject *object = reinterpret_cast<const PyDictObject *>(dict);
    if (object->ma_values == nullptr) [[likely]] {
        const dict_table::Keys *keys = reinterpret_cast<const dict_table::Keys *>(object->ma_keys);
        const Py_ssize_t count = keys->entryCount;
        Py_ssize_t i = *position;
        if (i < 0) return false;
#if PY_VERSION_HEX >= 0x030B0000
        if (keys->kind == dict_table::kStrKeys) [[likely]] {
            const auto *entries = reinterpret_cast<const dict_table::StrEntry *>(dict_table::entriesOf(keys));
            i = dict_table::firstLiveEntry(entries, i, count);
            if (i >= count) return false;
            *key = entries[i].key;
            *value = entries[i].value;
            *position = i + 1;
            if (i + 1 < count) dict_table::prefetchEntry(entries[i + 1]);
            return true;
        }
        if (keys->kind == dict_table::kGeneralKeys)
#endif
        {
            const auto *entries = reinterpret_cast<const dict_table::Entry *>(dict_table::entriesOf(keys));
            i = dict_table::firstLiveEntry(entries, i, count);
            if (i >= count) return false;
            *key = entries[i].key;
            *value = entries[i].value;
            *position = i + 1;
            if (i + 1 < count) dict_table::prefetchEntry(entries[i + 1]);
            return true;
        }
    }
#endif
    return PyDict_Next(dict, position, key, value) != 0;
}

// ---- lists ------------------------------------------------------------------

// A list holding items[0 .. count), taking their references over; null with
// MemoryError set, the items untouched. The item block is left unzeroed
// (PyList_New would clear it only for the copy to overwrite it): the list's
// fields are those of every supported release with the GIL, and its
// deallocator frees the block with PyMem_Free.
inline PyObject *newListOf(PyObject *const *items, Py_ssize_t count) {
#if defined(Py_GIL_DISABLED)
    PyObject *list = PyList_New(count);
    if (list != nullptr && count) std::memcpy(PySequence_Fast_ITEMS(list), items, count * sizeof(PyObject *));
    return list;
#else
    PyObject *list = PyList_New(0);
    if (list == nullptr || count == 0) return list;
    // count stands for a block of the decoder's value stack: no overflow.
    PyObject **block = static_cast<PyObject **>(PyMem_Malloc(static_cast<size_t>(count) * sizeof(PyObject *)));
    if (block == nullptr) {
        Py_DECREF(list);
        PyErr_NoMemory();
        return nullptr;
    }
    std::memcpy(block, items, static_cast<size_t>(count) * sizeof(PyObject *));
    PyListObject *object = reinterpret_cast<PyListObject *>(list);
    object->ob_item = block;
    object->allocated = count;
    Py_SET_SIZE(object, count);
    return list;
#endif
}

// ---- iterators --------------------------------------------------------------

// Whether the object is an iterator (its type has a working __next__).
// Most types have no tp_iternext at all: they are told apart inline, and
// only the others pay for the call.
inline bool isIterator(PyObject *object) {
    return Py_TYPE(object)->tp_iternext != nullptr && PyIter_Check(object) != 0;
}

}  // namespace quarl
