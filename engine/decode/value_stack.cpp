// The stack of the open containers' elements and members, for builders that
// make each container whole when it closes.
#include <cstdlib>
#include <cstring>

#include "engine/decode/parser_state.h"

namespace quarl {

namespace {

// Room for the elements of most documents' arrays at the first block.
constexpr size_t kFirstValueCount = 256;

}  // namespace

bool growValues(ParserState *state) {
    DecoderHooks *hooks = state->hooks;
    const size_t used = static_cast<size_t>(state->valuesTop - state->valuesBegin);
    const size_t capacity = static_cast<size_t>(state->valuesEnd - state->valuesBegin);
    const size_t grown = capacity * 2 > kFirstValueCount ? capacity * 2 : kFirstValueCount;
    if (grown > SIZE_MAX / sizeof(DecodedValue)) return false;
    const size_t bytes = grown * sizeof(DecodedValue);
    void *block;
    if (state->valuesBegin == state->inlineValues) {
        // Off the state's own values into the first block.
        block = hooks->allocate ? hooks->allocate(bytes) : std::malloc(bytes);
        if (block != nullptr) std::memcpy(block, state->inlineValues, used * sizeof(DecodedValue));
    } else {
        block = hooks->reallocate ? hooks->reallocate(state->valuesBegin, bytes) : std::realloc(state->valuesBegin, bytes);
    }
    if (block == nullptr) return false;  // the old block, if any, still holds the stack
    state->valuesBegin = static_cast<DecodedValue *>(block);
    state->valuesTop = state->valuesBegin + used;
    state->valuesEnd = state->valuesBegin + grown;
    return true;
}

void releaseValues(ParserState *state) {
    if (state->valuesBegin == state->inlineValues) return;
    DecoderHooks *hooks = state->hooks;
    if (hooks->deallocate) hooks->deallocate(state->valuesBegin);
    else std::free(state->valuesBegin);
}

}  // namespace quarl
