// The number reader for a builder reached through the hooks' record.
#include "engine/decode/number_reader.h"

#include "engine/decode/builder_slots.h"

namespace quarl {

DecodedValue readNumber(ParserState *state) { return reader::readNumberWith<HookSlots>(state); }

}  // namespace quarl
