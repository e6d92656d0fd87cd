// The decoder's state set-up, and decodeDocument: the readers of
// document_reader.h with the builder reached through the hooks' record.
#include "engine/decode/builder_slots.h"
#include "engine/decode/document_reader.h"

namespace quarl {

void initParserState(ParserState *state, DecoderHooks *hooks, const char *data, size_t length, uint32_t *units,
                     size_t unitCount) {
    state->cursor = data;
    state->end = data + length;
    state->unitsBegin = units;
    state->unitsEnd = units + unitCount;
    state->firstUnits = units;
    state->firstUnitCount = unitCount;
    state->unitsOnHeap = 0;
    state->lastKind = KindInvalid;
    state->depth = 0;
    state->userData = hooks->userData;
    state->hooks = hooks;
    state->valuesBegin = state->inlineValues;
    state->valuesTop = state->inlineValues;
    state->valuesEnd = state->inlineValues + kInlineValueCount;
}


DecodedValue decodeDocument(DecoderHooks *hooks, const char *data, size_t length) {
    return decodeDocumentWith<HookSlots>(hooks, data, length);
}

}  // namespace quarl
