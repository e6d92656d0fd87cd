// The length of a text's escaped form, counted before it is written: the
// room for a long text, which the worst case of six bytes for each byte
// would make several times larger than what is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/encode/encoder.h"

namespace quarl {

// Bytes that the escapers may store past the end of what they write (a
// block of UTF-8 stored whole, say): room for a counted text covers them.
constexpr size_t kEscapeStoreSlack = 32;

// What the escapers write for `length` bytes (form TextUtf8) or code units
// (TextUnits1, 2 or 4) at `text`, quotes left out, under the record's
// asciiOnly, escapeHtml and escapeSlash: exactly that for well-formed UTF-8
// and for units, and never less for any bytes (a malformed sequence counts
// at least what is written before the escaper refuses it). Units of D800 to
// DFFF, which the escaper refuses, count as what they would take if it did not.
size_t escapedLength(const EncoderHooks *hooks, const void *text, size_t length, int32_t form);

}  // namespace quarl
