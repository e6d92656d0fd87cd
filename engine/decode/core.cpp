// Placeholder until the reader lands.
#include "engine/decode/decoder.h"

namespace quarl {

DecodedValue decodeDocument(DecoderHooks *hooks, const char *, size_t) {
    hooks->errorText = "Expected object or value";
    hooks->errorAt = nullptr;
    return nullptr;
}

}  // namespace quarl
