// The per-value state that the classifier attaches to every value the
// engine opens, and through which the scalar readers and container walks
// keep what they hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/encode/encoder.h"
#include "module/entries.h"

namespace quarl {

struct WalkState {
    // The walk of a container (only set for KindArray and KindObject).
    void (*walkEnd)(PyObject *object, ValueInfo *info);
    int32_t (*walkNext)(PyObject *object, ValueInfo *info);
    const char *(*walkName)(PyObject *object, ValueInfo *info, size_t *length);
    PyObject *(*walkValue)(PyObject *object, ValueInfo *info);
    // The scalar reader: a number goes to *number, a text pointer is
    // returned with its size in *length.
    const char *(*readScalar)(PyObject *object, ValueInfo *info, void *number, size_t *length);

    PyObject *heldObject;      // owned: what a handed-out pointer points into
    PyObject *dictObject;      // owned: the dict of the dict walks
    int64_t index;             // position of the walk
    int64_t count;             // entries to walk
    PyObject *currentValue;    // owned or borrowed, by walk
    PyObject *currentName;     // bytes of the current member's name
    PyObject *attributeNames;  // owned: the listing of the attribute walk
    PyObject *iterator;        // owned: the iterator of the iterator walk
    union {
        int64_t asSigned;      // KindInt64
        uint64_t asUnsigned;   // KindUInt64
    } integerValue;
};

static inline WalkState *walkStateOf(ValueInfo *info) {
    return static_cast<WalkState *>(info->walker);
}

}  // namespace quarl
