// Scalars handed to the engine ready (ValueInfo::ready): the engine takes
// them from the record and calls no getter and no closeValue for them. One
// way of filling the record, for the classifier and for the source's inline
// steps, which must give the same answers.
#pragma once

#include "engine/encode/encoder.h"

namespace quarl {

inline void handOverInt64(ValueInfo *info, int64_t value) {
    info->number.asInt64 = value;
    info->kind = KindInt64;
    info->ready = 1;
}

inline void handOverUInt64(ValueInfo *info, uint64_t value) {
    info->number.asUInt64 = value;
    info->kind = KindUInt64;
    info->ready = 1;
}

inline void handOverDouble(ValueInfo *info, double value) {
    info->number.asDouble = value;
    info->kind = KindDouble;
    info->ready = 1;
}

// KindNull, KindTrue or KindFalse.
inline void handOverLiteral(ValueInfo *info, ValueKind kind) {
    info->kind = kind;
    info->ready = 1;
}

// Text in the given TextForm: bytes or code units followed by a zero unit,
// valid while the value is written.
inline void handOverText(ValueInfo *info, int32_t form, const void *text, size_t length) {
    info->textForm = form;
    info->text = text;
    info->textLength = length;
    info->kind = KindText;
    info->ready = 1;
}

}  // namespace quarl
