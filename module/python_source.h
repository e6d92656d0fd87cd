// The module's value source for the encoder's walk (engine/encode/walk.h):
// the classifier's common cases and the list and dict steps inline, so that
// the item loop makes no call for a scalar, a list item or a dict member;
// everything else goes to the classifier and the forwarders out of line,
// which answer as the record's hooks would.
#pragma once

#include "engine/encode/walk.h"
#include "module/classifier.h"
#include "module/compat.h"
#include "module/walk_state.h"
#include "module/walkers.h"

namespace quarl {

// Room in the str that the text is written into (ASCII mode), made when
// the text first outgrows the stack area; as walk::growOutput otherwise.
char *growResult(EncodeCall *call, char *pos, size_t needed);

struct PythonSource {
    static char *grow(EncoderHooks *hooks, char *pos, size_t needed) {
        EncodeCall *call = reinterpret_cast<EncodeCall *>(hooks);
        if (call->resultInPlace) return growResult(call, pos, needed);
        return walk::growOutput(hooks, pos, needed);
    }

    [[gnu::always_inline]] static void open(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        PyObject *object = static_cast<PyObject *>(value);
        // The exact builtin scalars that run no code and raise nothing, by
        // their type alone; the classifier gives each the same answer.
        PyTypeObject *type = Py_TYPE(object);
        if (type == &PyUnicode_Type) {
            if (PyUnicode_IS_COMPACT_ASCII(object)) [[likely]] {
                info->textForm = TextUtf8;
                info->text = PyUnicode_DATA(object);
                info->textLength = static_cast<size_t>(PyUnicode_GET_LENGTH(object));
                info->kind = KindText;
                info->ready = 1;
                return;
            }
        } else if (type == &PyLong_Type) {
            int64_t small;
            if (readSmallInt(object, &small)) [[likely]] {
                info->number.asInt64 = small;
                info->kind = KindInt64;
                info->ready = 1;
                return;
            }
        } else if (type == &PyFloat_Type) {
            info->number.asDouble = PyFloat_AS_DOUBLE(object);
            info->kind = KindDouble;
            info->ready = 1;
            return;
        } else if (type == &PyBool_Type) {
            info->kind = object == Py_True ? KindTrue : KindFalse;
            info->ready = 1;
            return;
        } else if (object == Py_None) {
            info->kind = KindNull;
            info->ready = 1;
            return;
        }
        classifyObject(value, info, hooks);
    }

    static void close(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        releaseWalkState(value, info);
    }
    static const char *getText(EncodedValue value, ValueInfo *info, size_t *length, EncoderHooks *) {
        return forwardGetText(value, info, length);
    }
    static int64_t getInt64(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        return forwardGetInt64(value, info);
    }
    static uint64_t getUInt64(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        return forwardGetUInt64(value, info);
    }
    static int32_t getInt32(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        return forwardGetInt32(value, info);
    }
    static double getDouble(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        return forwardGetDouble(value, info);
    }

    [[gnu::always_inline]] static int32_t nextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item,
                                                    const char **name, size_t *nameLength, EncoderHooks *) {
        WalkState *state = walkStateOf(info);
        PyObject *object = static_cast<PyObject *>(value);
        if (state->walkNext == listNext) {
            if (!listNext(object, info)) return 0;
            *item = state->currentValue;
            return 1;
        }
        if (state->walkNext == dictNext) {
            if (!dictNext(object, info)) return 0;
            *item = state->currentValue;
            *name = state->nameText;
            *nameLength = state->nameLength;
            return 1;
        }
        return forwardNextEntry(value, info, item, name, nameLength);
    }

    static void endItems(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        forwardEndItems(value, info);
    }
};

}  // namespace quarl
