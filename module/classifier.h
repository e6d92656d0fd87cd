// The module's answers to the encoding engine: classification of a value,
// release of its state and the forwarders that pass each scalar call on to
// the reader stored in the value's WalkState.
#pragma once

#include "engine/encode/encoder.h"

namespace quarl {

void classifyObject(EncodedValue value, ValueInfo *info, EncoderHooks *hooks);
void releaseWalkState(EncodedValue value, ValueInfo *info);
void dropReference(EncodedValue value);

// The scalar slots, passed on to the value's reader (the container slots
// are the walks', in walkers.h). getUInt64 and getInt32 have no reader: the
// engine never asks for them (see ScalarReader).
const char *forwardGetText(EncodedValue value, ValueInfo *info, size_t *length);
int64_t forwardGetInt64(EncodedValue value, ValueInfo *info);
uint64_t forwardGetUInt64(EncodedValue value, ValueInfo *info);
int32_t forwardGetInt32(EncodedValue value, ValueInfo *info);
double forwardGetDouble(EncodedValue value, ValueInfo *info);

}  // namespace quarl
