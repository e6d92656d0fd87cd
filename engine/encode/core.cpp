// Placeholder until the writer lands.
#include "engine/encode/encoder.h"

namespace quarl {

char *encodeDocument(EncodedValue value, EncoderHooks *hooks, char *, size_t) {
    hooks->errorText = "Could not reserve memory block";
    hooks->errorObject = value;
    hooks->outBegin = hooks->outPos = hooks->outEnd = nullptr;
    hooks->outOwned = 0;
    return nullptr;
}

}  // namespace quarl
