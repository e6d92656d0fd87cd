// The per-value state that the classifier attaches to every value the
// engine opens (but the scalars it hands over ready), and through which the
// scalar readers and container walks keep what they hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/attributes.h"
#include "engine/depth_limit.h"
#include "engine/encode/encoder.h"
#include "module/entries.h"

namespace quarl {

// The reader of a scalar that is not handed over ready, one typed member for
// each kind that has one; the value's kind tells which member is set.
// KindUInt64 and KindInt32 have none: the classifier hands every unsigned
// int over ready and reports no KindInt32.
union ScalarReader {
    // KindText: the UTF-8 bytes, followed by a zero byte, with their count
    // in *length; null with an exception pending.
    const char *(*text)(PyObject *object, ValueInfo *info, size_t *length);
    // KindInt64: the number; an exception may be left pending.
    int64_t (*integer)(PyObject *object, ValueInfo *info);
    // KindDouble: the number; an exception may be left pending.
    double (*real)(PyObject *object, ValueInfo *info);
};

struct WalkState {
    // The walk of a container (only set for KindArray and KindObject).
    void (*walkEnd)(PyObject *object, ValueInfo *info);
    int32_t (*walkNext)(PyObject *object, ValueInfo *info);
    const char *(*walkName)(PyObject *object, ValueInfo *info, size_t *length);
    PyObject *(*walkValue)(PyObject *object, ValueInfo *info);
    // The scalar reader (only set for a scalar that is not ready).
    ScalarReader readScalar;

    PyObject *ownObject;       // owned: the value itself, while anything of it may still be in use
    PyObject *heldObject;      // owned: what a handed-out pointer points into
    PyObject *dictObject;      // owned: the dict of the dict walks
    int64_t index;             // position of the walk
    int64_t count;             // entries to walk
    PyObject *currentValue;    // owned or borrowed, by walk
    PyObject *currentName;     // the current member's name: bytes, or a compact ASCII str
    PyObject *attributeNames;  // owned: the listing of the attribute walk
    PyObject *iterator;        // owned: the iterator of the iterator walk
    PyObject *heldValue;       // owned: the dict walk's current value while a key is converted
    const char *nameText;      // the dict walk's current member name, or null
    size_t nameLength;
};

static inline WalkState *walkStateOf(ValueInfo *info) {
    return static_cast<WalkState *>(info->walker);
}

// Readies a level's slot for a new value: nothing owned, nothing current.
// The function fields are left for the classification to set as the
// value's kind needs.
inline void emptyWalkState(WalkState *state) {
    state->ownObject = nullptr;
    state->heldObject = nullptr;
    state->dictObject = nullptr;
    state->index = 0;
    state->count = 0;
    state->currentValue = nullptr;
    state->currentName = nullptr;
    state->attributeNames = nullptr;
    state->iterator = nullptr;
    state->heldValue = nullptr;
}

// What closeValue does: releases what the value's state holds, if it has
// one. The slot itself stays with its level for the rest of the call.
inline void releaseState(ValueInfo *info) {
    WalkState *state = walkStateOf(info);
    if (state == nullptr) {
        return;
    }
    Py_CLEAR(state->heldObject);
    Py_CLEAR(state->ownObject);
    info->walker = nullptr;
}

// The engine has one value open per nesting level at a time, so each level
// owns one state slot for the whole call: no allocation per value. Levels 0
// to kMaxDepth (the engine's default depth limit) are served; the first chunk
// lives in the call's frame, deeper chunks are taken when first reached.
constexpr int32_t kStatesPerChunk = 64;
constexpr int32_t kStateLevels = kMaxDepth + 1;
constexpr int32_t kStateChunks = (kStateLevels + kStatesPerChunk - 1) / kStatesPerChunk;

// Room in the frame for the UTF-8 of a non-ASCII str value; longer texts
// move to the heap. The text stays valid until the value is closed, and
// the engine closes a text before it opens the next value.
constexpr size_t kFrameTextBytes = 4096;

// Everything one encode call owns besides the engine's output area. The
// record comes first, so the pointer that the engine hands to openValue is
// also the call's; the record's userData points here too, for the readers.
struct EncodeCall {
    EncoderHooks hooks;
    PyThreadState *thread;            // the calling thread, whose pending exception is polled
    WalkState *chunks[kStateChunks];  // chunks[0] is firstChunk; only the first chunkCount are set
    int32_t chunkCount;               // levels are reached one by one, so the chunks in use are the first ones
    char *textBuffer;                 // frameText or a heap block
    size_t textCapacity;
    PyObject *fallbackText;           // owned: UTF-8 of the last ready str taken through getText
    PyObject *decimalType;            // the calling interpreter's Decimal class once looked up, or null
    PyObject *ownDecimalType;         // owned: decimalType when it is not the process-wide decimalClass
    bool decimalLooked;               // decimalType has been looked up in this call
    // Once the text outgrows the call's stack area it is written straight
    // into this str (compact ASCII, owned), which is grown as needed and
    // shrunk to the text at the end; when the text is not ASCII after all
    // (UTF-8 mode), the result is decoded from it instead.
    bool resultInPlace;
    PyObject *result;
    // UTF-8 mode: the widest character of the texts and names handed to
    // the engine (127 while all are ASCII: the text's str is then the
    // in-place one as it stands), and whether one of them may be other than
    // the UTF-8 of a str (bytes with a byte of 0x80 and above), which only
    // the strict decoding can judge.
    Py_UCS4 widest;
    bool unchecked;
    // The continuation bytes of the strs that went to the engine as UTF-8
    // (it counts those of the strs in code units itself).
    size_t strTrailBytes;
    WalkState firstChunk[kStatesPerChunk];
    char frameText[kFrameTextBytes];
};

// The state slot of a nesting level; null with MemoryError when a deeper
// chunk cannot be had.
QUARL_COLD WalkState *deepStateSlot(EncodeCall *call, int32_t level);

inline WalkState *stateSlot(EncodeCall *call, int32_t level) {
    if (static_cast<uint32_t>(level) < static_cast<uint32_t>(kStatesPerChunk)) [[likely]] {
        return &call->firstChunk[level];
    }
    return deepStateSlot(call, level);
}

// Whether an exception is pending on the calling thread: PyErr_Occurred
// without the lookup of the thread, which is the same for the whole call.
static inline bool exceptionPending(const EncodeCall *call) {
    return exceptionPendingOn(call->thread);
}

static inline EncodeCall *encodeCallOf(ValueInfo *info) {
    return static_cast<EncodeCall *>(info->userData);
}

// Stands in errorText once a Python exception is found pending after a step
// that can raise (the classifier, the scalar readers, the steps of the walks
// that run the caller's code, a key's conversion). The engine then writes
// and opens nothing more, and the list and dict steps end on errorText
// alone, with no look at the thread's exception per item: while errorText
// is null, no exception is pending. The entry raises the pending exception,
// which wins over any message, so this text is never shown.
extern const char kExceptionPending[];

// After a step that can raise: marks the call failing when it did.
inline void noteRaised(EncodeCall *call) {
    if (call->hooks.errorText == nullptr && exceptionPending(call)) [[unlikely]] {
        call->hooks.errorText = kExceptionPending;
    }
}

// Notes, in UTF-8 mode, bytes handed to the engine that are not known to be
// the UTF-8 of a str (ASCII mode has the engine's own outHighBytes).
QUARL_COLD void noteTextBytes(EncodeCall *call, const char *text, size_t length);

inline void noteText(EncodeCall *call, const char *text, size_t length) {
    if (!call->unchecked && !call->hooks.asciiOnly) noteTextBytes(call, text, length);
}

// Notes, in UTF-8 mode, a str whose code units go to the engine.
inline void noteStr(EncodeCall *call, PyObject *text) {
    const Py_UCS4 widest = PyUnicode_MAX_CHAR_VALUE(text);
    if (widest > call->widest) call->widest = widest;
}

// Notes a str whose UTF-8, of utf8Length bytes, goes to the engine: each of
// its bytes beyond one a character is a continuation byte.
inline void noteStrUtf8(EncodeCall *call, PyObject *text, size_t utf8Length) {
    noteStr(call, text);
    call->strTrailBytes += utf8Length - static_cast<size_t>(PyUnicode_GET_LENGTH(text));
}

// Whether the call is failing: a Python exception pending, or an error of the
// engine's own (a NaN, the depth limit, malformed UTF-8, no memory), after
// which the engine still fetches the items of the open containers to close
// them. The walks that would run the caller's code for those items (the next
// step of an iterator, a property, a key's conversion) end instead: that code
// must not run, and an endless iterator would never let the call return.
static inline bool callFailing(const EncodeCall *call) {
    return call->hooks.errorText != nullptr || exceptionPending(call);
}

// Clears the pending exception when it is an ordinary one, which the
// classifier and the attribute walk forgive (a raising toDict gives null,
// a raising attribute is left out); returns false, leaving it
// pending, for what must end the call: exceptions that are not Exception
// subclasses (KeyboardInterrupt, SystemExit), MemoryError and
// RecursionError.
static inline bool clearOrdinaryException() {
    if (PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError) &&
        !PyErr_ExceptionMatches(PyExc_RecursionError)) {
        PyErr_Clear();
        return true;
    }
    return false;
}

}  // namespace quarl
