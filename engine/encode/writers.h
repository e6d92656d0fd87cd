// The encoder's byte writers: string escapers and number writers.
//
// Each writes at hooks->outPos and leaves outPos just past what it wrote. None
// of them checks the room: the core makes sure of it beforehand (six bytes per
// input byte for the escapers, at least 255 bytes for a number), so the inner
// loops run without bounds tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/encode/encoder.h"

namespace quarl {

// Longest outputs, which the core's reserves cover.
constexpr size_t kMaxEscapedBytesPerInputByte = 6;  // \u001f
constexpr size_t kMaxEscapedBytesPerUnit = 6;       // \u001f, or \uffff for a unit below U+10000
constexpr size_t kMaxEscapedBytesPerWideUnit = 12;  // \ud83d\ude00 for a unit above U+FFFF
constexpr size_t kMaxInt32Text = 11;                // -2147483648
constexpr size_t kMaxInt64Text = 20;                // -9223372036854775808
constexpr size_t kMaxDoubleText = 34;               // sign, 17 whole, point, 15 fraction (the shortest form: 24)

// Text between begin and end, with a zero byte at end (where the scan stops;
// zero bytes before end are written as \u0000). Neither writes the quotes.

// ASCII-only output: multi-byte UTF-8 becomes \u escapes. Returns 0 on
// malformed UTF-8 with errorText set, errorObject = value and outPos just past
// the partial output; nonzero otherwise.
int32_t escapeAscii(EncodedValue value, EncoderHooks *hooks, const char *begin, const char *end);

// UTF-8 pass-through: bytes of 0x80 and above are copied unchanged, nothing is
// checked. Always returns 1.
int32_t escapeRaw(EncoderHooks *hooks, const char *begin, const char *end);

// Code units of 1, 2 or 4 bytes (form, a TextForm) from units to units +
// count, with a zero unit at the end. ASCII-only mode writes what escapeAscii
// writes for the units' UTF-8 (\u escapes, pairs above U+FFFF); pass-through
// mode writes their UTF-8. Room: kMaxEscapedBytesPerUnit per unit, or
// kMaxEscapedBytesPerWideUnit for form 4 in ASCII-only mode. Returns 0 at a
// unit of D800 to DFFF, which has no UTF-8, with outPos somewhere past the
// start (the caller drops the partial text); nonzero otherwise. Sets no
// error.
int32_t escapeUnits(EncoderHooks *hooks, const void *units, size_t count, int32_t form);

void writeInt32(EncoderHooks *hooks, int32_t number);
void writeInt64(EncoderHooks *hooks, int64_t number);
void writeUInt64(EncoderHooks *hooks, uint64_t number);
// The same at out, returning the position past the text: for callers that
// keep the cursor in a register. Up to 8 bytes past the text may be written
// (the room for a number covers them).
char *writeInt32Text(char *out, int32_t number);
char *writeInt64Text(char *out, int64_t number);
char *writeUInt64Text(char *out, uint64_t number);

// Fixed-point with at most hooks->fractionDigits (0 to 15) digits after the
// point, exponent form above 1e16; or, with hooks->shortestDoubles, repr()'s
// shortest text. Returns 0 for infinities and NaN, having written nothing,
// with errorText set and errorObject = value.
int32_t writeDouble(EncodedValue value, EncoderHooks *hooks, double number);
// The same at out, returning the position past the text, or out itself
// when refused. Up to 16 bytes past the text may be written (the room for a
// number covers them).
char *writeDoubleText(EncodedValue value, EncoderHooks *hooks, char *out, double number);

}  // namespace quarl
