// The module's value source for the encoder's walk (engine/encode/walk.h):
// the classifier's common cases and the list and dict steps inline, so that
// the item loop makes no call for a scalar, a list item or a dict member;
// everything else goes to the classifier and the forwarders out of line,
// which answer as the record's hooks would.
#pragma once

#include "engine/encode/walk.h"
#include "module/classifier.h"
#include "module/compat.h"
#include "module/ready_values.h"
#include "module/walk_state.h"
#include "module/walkers.h"

namespace quarl {

// Room in the str that the text is written into, made when the text first
// outgrows the stack area (resultInPlace); as walk::growOutput otherwise.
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
                handOverText(info, TextUtf8, compactAsciiText(object),
                             static_cast<size_t>(PyUnicode_GET_LENGTH(object)));
                return;
            }
        } else if (type == &PyLong_Type) {
            int64_t small;
            if (readSmallInt(object, &small)) [[likely]] {
                handOverInt64(info, small);
                return;
            }
        } else if (type == &PyFloat_Type) {
            handOverDouble(info, PyFloat_AS_DOUBLE(object));
            return;
        } else if (type == &PyBool_Type) {
            handOverLiteral(info, object == Py_True ? KindTrue : KindFalse);
            return;
        } else if (object == Py_None) {
            handOverLiteral(info, KindNull);
            return;
        }
        if (type == &PyList_Type || type == &PyDict_Type) {
            // Empty, it is handed over whole, as the classifier would.
            const bool isList = type == &PyList_Type;
            if ((isList ? PyList_GET_SIZE(object) : PyDict_GET_SIZE(object)) == 0) {
                info->kind = isList ? KindArray : KindObject;
                info->ready = kReadyEmpty;
                return;
            }
            walk::prepareInfo(info, hooks);
            if (openContainer(object, isList, info, hooks)) return;
        } else {
            // What is not answered above gets the record the engine hands
            // to openValue.
            walk::prepareInfo(info, hooks);
        }
        classifyObject(value, info, hooks);
        EncodeCall *call = reinterpret_cast<EncodeCall *>(hooks);
        noteRaised(call);
        if (info->kind == KindText && info->ready) {
            if (info->textForm == TextUtf8) {
                noteText(call, static_cast<const char *>(info->text), info->textLength);
            } else {
                // A str that is not ASCII, in its own code units.
                noteStr(call, static_cast<PyObject *>(value));
            }
        }
    }

    // An exact list, or an exact dict walked in its own order, that is not
    // empty: its walk installed as the classifier would. False for what is
    // left to the classifier. No exception is pending: a value is opened
    // only while errorText is null.
    [[gnu::always_inline]] static bool openContainer(PyObject *object, bool isList, ValueInfo *info,
                                                EncoderHooks *hooks) {
        EncodeCall *call = reinterpret_cast<EncodeCall *>(hooks);
        if (!isList && hooks->orderKeys) return false;
        const Py_ssize_t size = isList ? PyList_GET_SIZE(object) : PyDict_GET_SIZE(object);
        if (static_cast<uint32_t>(hooks->depth) >= static_cast<uint32_t>(kStatesPerChunk)) return false;
        WalkState *state = &call->firstChunk[hooks->depth];
        info->walker = state;
        emptyWalkState(state);
        state->count = size;
        state->walkValue = currentValueOf;
        // The walk that handed this value out borrowed it; Python code run
        // by its items may drop it, so it holds itself until it is closed
        // (a dict in dictObject).
        Py_INCREF(object);
        if (isList) {
            state->ownObject = object;
            state->walkNext = listNext;
            state->walkName = noName;
            state->walkEnd = endNothing;
            info->kind = KindArray;
        } else {
            state->dictObject = object;
            state->walkNext = dictNext;
            state->walkName = dictNameOf;
            state->walkEnd = dictEnd;
            info->kind = KindObject;
        }
        return true;
    }

    [[gnu::always_inline]] static void close(EncodedValue, ValueInfo *info, EncoderHooks *) {
        releaseState(info);
    }
    // The readers that can raise mark the call failing when they did.
    static const char *getText(EncodedValue value, ValueInfo *info, size_t *length, EncoderHooks *hooks) {
        const char *text = forwardGetText(value, info, length);
        EncodeCall *call = reinterpret_cast<EncodeCall *>(hooks);
        noteRaised(call);
        if (text != nullptr) {
            PyObject *object = static_cast<PyObject *>(value);
            if (PyUnicode_Check(object)) {
                noteStrUtf8(call, object, *length);
            } else {
                noteText(call, text, *length);
            }
        }
        return text;
    }
    static int64_t getInt64(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        const int64_t number = forwardGetInt64(value, info);
        noteRaised(reinterpret_cast<EncodeCall *>(hooks));
        return number;
    }
    static uint64_t getUInt64(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        return forwardGetUInt64(value, info);
    }
    static int32_t getInt32(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        return forwardGetInt32(value, info);
    }
    static double getDouble(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        const double number = forwardGetDouble(value, info);
        noteRaised(reinterpret_cast<EncodeCall *>(hooks));
        return number;
    }

    [[gnu::always_inline]] static int32_t nextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item,
                                                    const char **name, size_t *nameLength, EncoderHooks *hooks) {
        WalkState *state = walkStateOf(info);
        PyObject *object = static_cast<PyObject *>(value);
        if (state->walkNext == listNext) {
            if (!listStep(object, state, hooks)) return 0;
            *item = state->currentValue;
            return 1;
        }
        if (state->walkNext == dictNext) {
            if (!dictStep(state, hooks)) return 0;
            *item = state->currentValue;
            *name = state->nameText;
            *nameLength = state->nameLength;
            // A key that was not a compact ASCII str has a name made for it.
            if (state->currentName != nullptr) [[unlikely]] noteName(hooks, *name, *nameLength);
            return 1;
        }
        // Through locals of its own, so that the walk's item and name, whose
        // addresses would otherwise escape into the call, stay in registers.
        EncodedValue otherItem = nullptr;
        const char *otherName = nullptr;
        size_t otherLength = 0;
        const int32_t more = forwardNextEntry(value, info, &otherItem, &otherName, &otherLength);
        noteRaised(reinterpret_cast<EncodeCall *>(hooks));
        if (!more) return 0;
        *item = otherItem;
        *name = otherName;
        *nameLength = otherLength;
        if (info->kind == KindObject) noteName(hooks, otherName, otherLength);
        return more;
    }

    static void noteName(EncoderHooks *hooks, const char *name, size_t length) {
        if (name != nullptr) noteText(reinterpret_cast<EncodeCall *>(hooks), name, length);
    }

    [[gnu::always_inline]] static void endItems(EncodedValue value, ValueInfo *info, EncoderHooks *) {
        WalkState *state = walkStateOf(info);
        if (state->walkEnd == endNothing) return;
        if (state->walkEnd == dictEnd) return dictEnd(static_cast<PyObject *>(value), info);
        forwardEndItems(value, info);
    }
};

}  // namespace quarl
