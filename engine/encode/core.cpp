// The encoder core: the recursive walk, punctuation and indentation, and the
// output area with its growth.
//
// Room is made sure of in a few runs rather than per byte: the value reserve
// before each value (its name and any scalar), the text reserve before each
// text, and the gap reserve before the bytes between and after items. Every
// writer below relies on one of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/encode/encoder.h"
#include "engine/encode/short_text.h"
#include "engine/encode/writers.h"

namespace quarl {
namespace {

constexpr size_t kOwnAreaSize = 32768;
constexpr int32_t kDefaultMaxDepth = 1024;
constexpr uint32_t kMaxFractionDigits = 15;

// Value reserve per name byte and fixed part: quote, quote, colon, plus 255
// bytes for the longest scalar, literal or opening bracket with its newline.
constexpr size_t kValueReserveFixed = 258;
constexpr size_t kTextReserveFixed = 2;  // both quotes
// Gap reserve fixed part: comma and newline before an item, or newline and
// bracket closing a container; indentation comes on top.
constexpr size_t kGapReserveFixed = 2;

static_assert(kValueReserveFixed - 3 >= kMaxDoubleText && kValueReserveFixed - 3 >= kMaxInt64Text,
              "the value reserve must cover every scalar writer");

constexpr const char *kNoMemory = "Could not reserve memory block";
constexpr const char *kTooDeep = "Maximum recursion level reached";
constexpr const char *kNoUtf8 = "utf-8 encoding error";

[[gnu::cold, gnu::noinline]] int32_t failNoMemory(EncoderHooks *hooks) {
    hooks->errorText = kNoMemory;
    hooks->errorObject = nullptr;
    return 0;
}

// Makes room for `needed` more bytes by at least doubling the area. On failure
// the area keeps its bounds and ownership.
[[gnu::cold, gnu::noinline]] int32_t growOutput(EncoderHooks *hooks, size_t needed) {
    const size_t capacity = static_cast<size_t>(hooks->outEnd - hooks->outBegin);
    const size_t used = static_cast<size_t>(hooks->outPos - hooks->outBegin);
    // New capacity of at least needed + capacity leaves at least `needed` of
    // room; neither the sum nor the doubling may wrap.
    if (needed > SIZE_MAX - capacity) return failNoMemory(hooks);
    const size_t wanted = needed + capacity;
    size_t newCapacity = capacity != 0 ? capacity : 1;
    do {
        if (newCapacity > SIZE_MAX / 2) return failNoMemory(hooks);
        newCapacity *= 2;
    } while (newCapacity < wanted);

    char *block;
    if (hooks->outOwned) {
        block = static_cast<char *>(hooks->reallocate(hooks->outBegin, newCapacity));
        if (!block) return failNoMemory(hooks);
    } else {
        // Leave the caller's scratch area: copy once, never touch it again.
        block = static_cast<char *>(hooks->allocate(newCapacity));
        if (!block) return failNoMemory(hooks);
        if (used) std::memcpy(block, hooks->outBegin, used);
        hooks->outOwned = 1;
    }
    hooks->outBegin = block;
    hooks->outPos = block + used;
    hooks->outEnd = block + newCapacity;
    return 1;
}

inline int32_t ensureRoom(EncoderHooks *hooks, size_t needed) {
    if (static_cast<size_t>(hooks->outEnd - hooks->outPos) >= needed) return 1;
    return growOutput(hooks, needed);
}

// Room for count * perUnit + fixed bytes; a size that cannot be expressed is
// reported as an allocation failure.
inline int32_t ensureRoomFor(EncoderHooks *hooks, size_t count, size_t perUnit, size_t fixed) {
    size_t needed;
    if (__builtin_mul_overflow(count, perUnit, &needed) || __builtin_add_overflow(needed, fixed, &needed))
        return failNoMemory(hooks);
    return ensureRoom(hooks, needed);
}

inline size_t indentWidth(const EncoderHooks *hooks) {
    return hooks->indentWidth > 0 ? static_cast<size_t>(hooks->indentWidth) : 0;
}

// Room for a newline, `levels` of indentation and one more byte (comma or
// bracket).
inline int32_t ensureGapRoom(EncoderHooks *hooks, int32_t levels) {
    // Compact text, the usual case: no indentation to count.
    if (hooks->indentWidth <= 0) [[likely]] return ensureRoom(hooks, kGapReserveFixed);
    return ensureRoomFor(hooks, static_cast<size_t>(levels > 0 ? levels : 0), indentWidth(hooks), kGapReserveFixed);
}

inline void writeByte(EncoderHooks *hooks, char byte) {
    *hooks->outPos++ = byte;
}

inline void writeBytes(EncoderHooks *hooks, const char *bytes, size_t count) {
    std::memcpy(hooks->outPos, bytes, count);
    hooks->outPos += count;
}

// The literals, indexed by their kinds (KindNull, KindTrue, KindFalse are 0,
// 1 and 2).
struct Literal {
    const char *text;
    size_t length;
};
constexpr Literal kLiterals[] = {{"null", 4}, {"true", 4}, {"false", 5}};
static_assert(KindNull == 0 && KindTrue == 1 && KindFalse == 2, "literal table out of step with the kinds");

inline void writeLiteral(EncoderHooks *hooks, ValueKind kind) {
    writeBytes(hooks, kLiterals[kind].text, kLiterals[kind].length);
}

inline void writeNewline(EncoderHooks *hooks) {
    if (hooks->indentWidth > 0) writeByte(hooks, '\n');
}

inline void writeIndent(EncoderHooks *hooks, int32_t levels) {
    if (hooks->indentWidth <= 0 || levels <= 0) return;
    const size_t count = static_cast<size_t>(levels) * static_cast<size_t>(hooks->indentWidth);
    std::memset(hooks->outPos, ' ', count);
    hooks->outPos += count;
}

// Short plain texts (most names) are copied here; the escapers take the
// rest, and every text when an escaping option is on.
[[gnu::always_inline]] inline int32_t escapeInto(EncodedValue value, EncoderHooks *hooks, const char *begin, size_t length) {
    const bool options = (hooks->escapeHtml | hooks->escapeSlash) != 0;
    if (hooks->asciiOnly) {
        if (!options && copyShortPlainText<true>(hooks->outPos, begin, length)) [[likely]] return 1;
        return escapeAscii(value, hooks, begin, begin + length);
    }
    if (!options && copyShortPlainText<false>(hooks->outPos, begin, length)) [[likely]] return 1;
    return escapeRaw(hooks, begin, begin + length);
}

[[gnu::cold, gnu::noinline]] void failValue(EncodedValue value, EncoderHooks *hooks, const char *message) {
    hooks->errorText = message;
    hooks->errorObject = value;
}

void writeContainer(EncodedValue value, EncoderHooks *hooks, ValueInfo *info, bool isObject);
void writeEmptyContainer(EncoderHooks *hooks, bool isObject);
void writeOpenedValue(EncodedValue value, EncoderHooks *hooks, ValueInfo *info);

// The text through getText; `close` tells whether the value has a state to
// close (not so for a ready text that fell back here).
void writeTextFromGetter(EncodedValue value, EncoderHooks *hooks, ValueInfo *info, bool close) {
    size_t length = 0;
    const char *text = hooks->getText(value, info, &length);
    if (!text) {
        failValue(value, hooks, kNoUtf8);
    } else if (ensureRoomFor(hooks, length, kMaxEscapedBytesPerInputByte, kTextReserveFixed)) {
        writeByte(hooks, '"');
        if (escapeInto(value, hooks, text, length)) writeByte(hooks, '"');
    }
    if (close) hooks->closeValue(value, info);
}

// A text that openValue handed over in the ValueInfo.
void writeReadyText(EncodedValue value, EncoderHooks *hooks, ValueInfo *info) {
    const size_t length = info->textLength;
    const int32_t form = info->textForm;
    if (form == TextUtf8) [[likely]] {
        if (ensureRoomFor(hooks, length, kMaxEscapedBytesPerInputByte, kTextReserveFixed)) {
            writeByte(hooks, '"');
            if (escapeInto(value, hooks, static_cast<const char *>(info->text), length)) writeByte(hooks, '"');
        }
        return;
    }
    if (form == TextUnits1 || form == TextUnits2 || form == TextUnits4) {
        const size_t perUnit =
            form == TextUnits4 && hooks->asciiOnly ? kMaxEscapedBytesPerWideUnit : kMaxEscapedBytesPerUnit;
        if (!ensureRoomFor(hooks, length, perUnit, kTextReserveFixed)) return;
        char *const start = hooks->outPos;
        writeByte(hooks, '"');
        if (escapeUnits(hooks, info->text, length, form)) {
            writeByte(hooks, '"');
            return;
        }
        // A surrogate unit: the text has no UTF-8 of its own, and getText
        // says what becomes of it.
        hooks->outPos = start;
    }
    writeTextFromGetter(value, hooks, info, false);
}

// A scalar that openValue handed over in the ValueInfo: no getter, no
// closeValue.
inline void writeReadyScalar(EncodedValue value, EncoderHooks *hooks, ValueInfo *info) {
    // Texts and integers, the most common scalars, by direct tests: a jump
    // table costs an indirect branch per value.
    const ValueKind kind = info->kind;
    if (kind == KindText) [[likely]] return writeReadyText(value, hooks, info);
    if (kind == KindInt64) return writeInt64(hooks, info->number.asInt64);
    if (kind == KindDouble) {
        writeDouble(value, hooks, info->number.asDouble);
        return;
    }
    switch (kind) {
    case KindNull:
    case KindTrue:
    case KindFalse:
        writeLiteral(hooks, kind);
        break;
    case KindInt32:
        writeInt32(hooks, info->number.asInt32);
        break;
    case KindUInt64:
        writeUInt64(hooks, info->number.asUInt64);
        break;
    default:
        writeReadyText(value, hooks, info);
        break;
    }
}

// Between items: the comma and the indentation of the next one, unless the
// call is failing; the depth becomes the item's.
inline void openItem(EncoderHooks *hooks, int32_t level, bool first) {
    const bool writing = !hooks->errorText && ensureGapRoom(hooks, level + 1);
    if (writing && !first) {
        writeByte(hooks, ',');
        writeNewline(hooks);
    }
    hooks->depth = level + 1;
    if (writing) writeIndent(hooks, hooks->depth);
}

// Writes one value: the checks, the name, the classification and any ready
// scalar, inlined into the item loop; everything else goes to
// writeOpenedValue.
[[gnu::always_inline]] inline void writeValue(EncodedValue value, EncoderHooks *hooks, const char *name,
                                              size_t nameLength) {
    // A failing call only walks on: the first error keeps its message and
    // its value.
    if (hooks->errorText) return;
    if (hooks->depth > hooks->maxDepth) return failValue(value, hooks, kTooDeep);
    if (!ensureRoomFor(hooks, nameLength, kMaxEscapedBytesPerInputByte, kValueReserveFixed)) return;

    if (name) {
        writeByte(hooks, '"');
        if (!escapeInto(value, hooks, name, nameLength)) return;
        writeByte(hooks, '"');
        writeByte(hooks, ':');
    }

    ValueInfo info;
    info.kind = KindInvalid;
    info.walker = nullptr;
    info.userData = hooks->userData;
    info.ready = 0;
    hooks->openValue(value, &info, hooks);

    // Ready values are the scalars; the kind test keeps a stray flag on a
    // container from skipping its walk.
    if (info.ready && static_cast<uint32_t>(info.kind) <= static_cast<uint32_t>(KindText)) [[likely]] {
        return writeReadyScalar(value, hooks, &info);
    }
    writeOpenedValue(value, hooks, &info);
}

// A value that openValue classified and that is not a ready scalar.
void writeOpenedValue(EncodedValue value, EncoderHooks *hooks, ValueInfo *infoPointer) {
    ValueInfo &info = *infoPointer;
    switch (info.kind) {
    case KindNull:
    case KindTrue:
    case KindFalse:
        writeLiteral(hooks, info.kind);
        break;
    case KindInt32:
        writeInt32(hooks, hooks->getInt32(value, &info));
        break;
    case KindInt64:
        writeInt64(hooks, hooks->getInt64(value, &info));
        break;
    case KindUInt64:
        writeUInt64(hooks, hooks->getUInt64(value, &info));
        break;
    case KindDouble:
        // A refusal is already in errorText.
        writeDouble(value, hooks, hooks->getDouble(value, &info));
        break;
    case KindText:
        return writeTextFromGetter(value, hooks, &info, true);
    case KindArray:
    case KindObject:
        if (info.ready == kReadyEmpty) return writeEmptyContainer(hooks, info.kind == KindObject);
        return writeContainer(value, hooks, &info, info.kind == KindObject);
    case KindInvalid:
        // openValue has released whatever it set up.
        return;
    default:
        break;
    }
    hooks->closeValue(value, &info);
}

[[gnu::noinline]] void writeValueOutOfLine(EncodedValue value, EncoderHooks *hooks, const char *name,
                                           size_t nameLength) {
    writeValue(value, hooks, name, nameLength);
}

// The opening bracket and its newline; the value reserve has room for them.
inline void openContainer(EncoderHooks *hooks, bool isObject) {
    writeByte(hooks, isObject ? '{' : '[');
    writeNewline(hooks);
}

// The newline, indentation and bracket that close a container of `level`,
// unless the call is failing.
inline void closeContainer(EncoderHooks *hooks, int32_t level, bool isObject) {
    if (!hooks->errorText && ensureGapRoom(hooks, level)) {
        writeNewline(hooks);
        writeIndent(hooks, level);
        writeByte(hooks, isObject ? '}' : ']');
    }
}

// A container handed over empty: the text its walk would give with no items.
void writeEmptyContainer(EncoderHooks *hooks, bool isObject) {
    openContainer(hooks, isObject);
    closeContainer(hooks, hooks->depth, isObject);
}

// Items are still fetched and handed on after an error, so that every value
// the hooks opened gets closed; only the writing stops.
void writeContainer(EncodedValue value, EncoderHooks *hooks, ValueInfo *info, bool isObject) {
    const int32_t level = hooks->depth;
    openContainer(hooks, isObject);

    bool first = true;
    if (hooks->nextEntry) [[likely]] {
        for (;;) {
            EncodedValue item = nullptr;
            const char *name = nullptr;
            size_t nameLength = 0;
            if (!hooks->nextEntry(value, info, &item, &name, &nameLength)) break;
            if (!isObject) {
                name = nullptr;
                nameLength = 0;
            }
            openItem(hooks, level, first);
            first = false;
            writeValue(item, hooks, name, nameLength);
            hooks->depth = level;
        }
    } else {
        while (hooks->nextItem(value, info)) {
            const bool writing = !hooks->errorText && ensureGapRoom(hooks, level + 1);
            if (writing && !first) {
                writeByte(hooks, ',');
                writeNewline(hooks);
            }
            first = false;
            EncodedValue item = hooks->itemValue(value, info);
            const char *name = nullptr;
            size_t nameLength = 0;
            if (isObject) name = hooks->itemName(value, info, &nameLength);
            hooks->depth = level + 1;
            if (writing) writeIndent(hooks, hooks->depth);
            writeValueOutOfLine(item, hooks, name, nameLength);
            hooks->depth = level;
        }
    }
    hooks->endItems(value, info);
    closeContainer(hooks, level, isObject);
    hooks->closeValue(value, info);
}

}  // namespace

char *encodeDocument(EncodedValue value, EncoderHooks *hooks, char *scratch, size_t scratchLength) {
    if (!hooks->allocate) hooks->allocate = std::malloc;
    if (!hooks->reallocate) hooks->reallocate = std::realloc;
    if (!hooks->deallocate) hooks->deallocate = std::free;
    hooks->errorText = nullptr;
    hooks->errorObject = nullptr;
    hooks->depth = 0;
    // Only the ASCII-only escapers can let a byte of 0x80 and above through,
    // and they say so.
    hooks->outHighBytes = hooks->asciiOnly ? 0 : 1;
    if (hooks->maxDepth < 1) hooks->maxDepth = kDefaultMaxDepth;
    if (static_cast<uint32_t>(hooks->fractionDigits) > kMaxFractionDigits) hooks->fractionDigits = kMaxFractionDigits;

    // An empty scratch area could never be grown by doubling: take our own.
    if (scratch && scratchLength) {
        hooks->outBegin = hooks->outPos = scratch;
        hooks->outEnd = scratch + scratchLength;
        hooks->outOwned = 0;
    } else {
        char *block = static_cast<char *>(hooks->allocate(kOwnAreaSize));
        if (!block) {
            hooks->outBegin = hooks->outPos = hooks->outEnd = nullptr;
            hooks->outOwned = 0;
            failValue(value, hooks, kNoMemory);
            return nullptr;
        }
        hooks->outBegin = hooks->outPos = block;
        hooks->outEnd = block + kOwnAreaSize;
        hooks->outOwned = 1;
    }

    writeValueOutOfLine(value, hooks, nullptr, 0);
    if (hooks->errorText) return nullptr;
    if (!ensureRoom(hooks, 1)) return nullptr;
    writeByte(hooks, '\0');
    return hooks->outBegin;
}

}  // namespace quarl
