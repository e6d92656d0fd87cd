// Value kinds shared by the decoding and encoding engines.
#pragma once

#include <cstdint>

namespace quarl {

// A 32-bit signed code: the encoder receives one per value from openValue,
// the decoder records the kind of the last value it completed.
typedef int32_t ValueKind;

enum : ValueKind {
    KindNull = 0,
    KindTrue = 1,
    KindFalse = 2,
    KindInt32 = 3,
    KindInt64 = 4,
    KindUInt64 = 5,
    KindDouble = 6,
    KindText = 7,
    KindArray = 8,
    KindObject = 9,
    KindInvalid = 10,
};

}  // namespace quarl
