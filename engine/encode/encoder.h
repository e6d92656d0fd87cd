// The encoding engine: a recursive JSON writer into one growable byte area.
// It never looks inside a value: it asks the caller's hooks what kind each
// value is, pulls scalars and container items through them and writes the
// text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/depth_limit.h"
#include "engine/value_kind.h"

namespace quarl {

typedef void *EncodedValue;

struct EncoderHooks;

// Forms of a text handed over in a ValueInfo (see ValueInfo::ready).
enum TextForm : int32_t {
    TextUtf8 = 0,    // UTF-8 bytes, as getText gives them
    TextUnits1 = 1,  // code units of 1 byte: U+0000 to U+00FF
    TextUnits2 = 2,  // code units of 2 bytes
    TextUnits4 = 4,  // code units of 4 bytes
};

// ValueInfo::ready for an empty container handed over whole.
constexpr int32_t kReadyEmpty = 2;

// One per value being written; lives in the frame of the writeValue call
// that writes the value, from just before openValue to just after
// closeValue.
struct ValueInfo {
    ValueKind kind;    // set by openValue
    void *walker;      // the hooks' own per-value state; never read by the engine
    void *userData;    // copied from EncoderHooks::userData before openValue

    // Optional; a caller that never sets ready gets the behaviour above.
    // The engine sets ready to 0 before openValue. openValue may set it to 1
    // for a value of a scalar kind (KindNull to KindText) that holds nothing
    // to release: the engine then takes the scalar from the fields below and
    // calls no getter and no closeValue for the value. It may set it to
    // kReadyEmpty for a KindArray or KindObject that has no items and holds
    // nothing to release: the engine writes the empty container as its walk
    // would and calls no item hook, no endItems and no closeValue for it.
    // Any other value on a container is ignored.
    int32_t ready;
    int32_t textForm;   // KindText: a TextForm
    size_t textLength;  // KindText: count of bytes or code units
    // KindText: the bytes or code units, followed by a zero unit; valid
    // while the value is written. A code unit of D800 to DFFF (forms 2 and
    // 4) makes the engine drop what it wrote of the text and take the text
    // through getText instead, still without closeValue.
    const void *text;
    union {
        int32_t asInt32;    // KindInt32
        int64_t asInt64;    // KindInt64
        uint64_t asUInt64;  // KindUInt64
        double asDouble;    // KindDouble
    } number;
};

// One record per call, filled by the caller. The engine writes the memory
// functions and maxDepth/fractionDigits (defaults, clamping), errorText
// through depth, outHighBytes, outUnitTrailBytes, and nothing else.
struct EncoderHooks {
    // Classifies a value: sets kind and walker. For KindInvalid nothing more
    // is called for the value, so openValue must already have released what
    // it set up; for any other kind closeValue follows exactly once.
    void (*openValue)(EncodedValue value, ValueInfo *info, EncoderHooks *hooks);
    // Releases what openValue attached; called also when writing failed.
    void (*closeValue)(EncodedValue value, ValueInfo *info);
    // UTF-8 bytes of a KindText value, followed by a zero byte and valid
    // until closeValue; stores the count. Null: not available as UTF-8.
    const char *(*getText)(EncodedValue value, ValueInfo *info, size_t *length);
    int64_t (*getInt64)(EncodedValue value, ValueInfo *info);
    uint64_t (*getUInt64)(EncodedValue value, ValueInfo *info);
    int32_t (*getInt32)(EncodedValue value, ValueInfo *info);
    double (*getDouble)(EncodedValue value, ValueInfo *info);
    // Advances a container's iteration: nonzero (negative too) while an item
    // is current, zero when exhausted. Called before the first item and
    // after each item.
    int32_t (*nextItem)(EncodedValue value, ValueInfo *info);
    // Ends a container's iteration, once, after nextItem gave zero.
    void (*endItems)(EncodedValue value, ValueInfo *info);
    // The current item, valid while it is written; never released by the
    // engine.
    EncodedValue (*itemValue)(EncodedValue value, ValueInfo *info);
    // The current member's name, followed by a zero byte and valid until the
    // next nextItem; null writes the member without a name.
    const char *(*itemName)(EncodedValue value, ValueInfo *info, size_t *length);
    // For the caller; never called by the engine.
    void (*dropObject)(EncodedValue value);

    // Memory for the output area; null entries become malloc/realloc/free.
    // A failed reallocate leaves the old block valid. deallocate is never
    // called by the engine: the caller releases an owned area with it.
    void *(*allocate)(size_t size);
    void *(*reallocate)(void *block, size_t size);
    void (*deallocate)(void *block);

    int32_t maxDepth;        // deepest level accepted; below 1 means kMaxDepth
    int32_t fractionDigits;  // digits after the point for doubles; at most 15
    int32_t asciiOnly;       // nonzero: escapeAscii, else escapeRaw
    int32_t escapeHtml;      // read by the escapers only
    int32_t escapeSlash;     // read by the escapers only
    int32_t orderKeys;       // never read by the engine; for openValue
    int32_t indentWidth;     // spaces per level; 0 or less: no newlines
    void *userData;          // copied into every ValueInfo

    const char *errorText;      // null while nothing has failed
    EncodedValue errorObject;   // value being written at the error; null after a failed growth
    char *outBegin;             // start of the output area
    char *outPos;               // where the next byte goes
    char *outEnd;               // one past the area's last byte
    int32_t outOwned;           // 1: the area was allocated and belongs to the caller after the call
    int32_t depth;              // level of the value being written; the top value is 0

    // Optional: one call in place of nextItem followed by itemValue and, in
    // a KindObject, itemName. It answers as nextItem would and, when that is
    // nonzero, stores the item and (objects only) the name and its length as
    // those two would. Null: the three separate hooks are used.
    int32_t (*nextEntry)(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name,
                         size_t *nameLength);
    // Written by the engine: 0 when every byte of the text is below 0x80,
    // which only ASCII-only mode can promise; else 1.
    int32_t outHighBytes;
    // Nonzero: every double is written in the shortest form that reads back
    // as the same double, laid out as Python's repr() lays it out (1e-05,
    // 0.1, 1e+16, -0.0); fractionDigits is then not used. Zero:
    // fractionDigits decides.
    int32_t shortestDoubles;
    // Written by the engine: in pass-through mode, how many continuation
    // bytes (0x80 to 0xBF) the UTF-8 of the texts handed over as code units
    // holds, so that a caller who knows those to be all the text's bytes of
    // 0x80 and above has its count of characters without reading it again.
    size_t outUnitTrailBytes;
};

// Writes value and everything in it. scratch (with a nonzero length) is used
// until the text outgrows it; without one the engine allocates 32768 bytes.
// Success: outBegin, pointing at the text and one zero byte; the length is
// outPos - outBegin - 1. Failure: null with errorText set. In both cases an
// area with outOwned 1 belongs to the caller, who releases it with
// deallocate.
char *encodeDocument(EncodedValue value, EncoderHooks *hooks, char *scratch, size_t scratchLength);

}  // namespace quarl
