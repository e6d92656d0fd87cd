// The encoder's recursive walk, as a template over its value source, so that
// a caller with its own classifier and container steps gets them inlined
// into the item loop. encodeDocument instantiates it with the source that
// calls the hooks of the record (HookSource); any other source must answer
// exactly as those hooks would, and the text is then the same.
//
// A source is a type with these static functions, each given the record
// (which the source may use to reach its own state):
//   char *grow(EncoderHooks *hooks, char *pos, size_t needed)   -- as growOutput
//   void open(EncodedValue value, ValueInfo *info, EncoderHooks *hooks)
//       -- info is uninitialised: open sets kind and ready at least, and
//          before anything reads the rest, prepares it (prepareInfo)
//   void close(EncodedValue value, ValueInfo *info, EncoderHooks *hooks)
//   const char *getText(EncodedValue value, ValueInfo *info, size_t *length, EncoderHooks *hooks)
//   int64_t getInt64(...), uint64_t getUInt64(...), int32_t getInt32(...), double getDouble(...)
//   int32_t nextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name,
//                     size_t *nameLength, EncoderHooks *hooks)   -- nextItem, itemValue, itemName in one
//   void endItems(EncodedValue value, ValueInfo *info, EncoderHooks *hooks)
//
// The cursor travels through the walk as a value (each step takes the
// position and returns the new one), so that it stays in a register across
// the source's calls; hooks->outPos is brought up to date only around the
// out-of-line writers and the growth of the area, and at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/encode/encoder.h"
#include "engine/encode/escaped_length.h"
#include "engine/encode/short_text.h"
#include "engine/encode/writers.h"

namespace quarl {
namespace walk {

// Value reserve per name byte and fixed part: quote, quote, colon, plus 255
// bytes for the longest scalar, literal or opening bracket with its newline.
constexpr size_t kValueReserveFixed = 258;
constexpr size_t kTextReserveFixed = 2;  // both quotes
// From this many bytes or units on, a text that finds too little room for
// its worst case asks for the room of its counted length instead: one pass
// over the text costs less than an area grown to several times the result.
// Not when the worst case would take the area no further than its own
// growth does anyway (a quarter more, at the least): counting would not
// make it smaller.
constexpr size_t kLongTextLength = 16384;
constexpr size_t kLeastGrowthShare = 4;
// Gap reserve fixed part: comma and newline before an item, or newline and
// bracket closing a container; indentation comes on top.
constexpr size_t kGapReserveFixed = 2;

static_assert(kValueReserveFixed - 3 >= kMaxDoubleText && kValueReserveFixed - 3 >= kMaxInt64Text,
              "the value reserve must cover every scalar writer");

extern const char kNoMemory[];
extern const char kTooDeep[];
extern const char kNoUtf8[];

// Makes room for `needed` more bytes at pos by at least doubling the area
// through the record's memory functions: the new position, or null
// (errorText set, the area keeping its bounds and ownership) on failure.
// A source's grow (same contract) may make room in its own way; this is the
// one of encodeDocument.
char *growOutput(EncoderHooks *hooks, char *pos, size_t needed);
// The record's error for a size that cannot be expressed: null.
char *failNoMemory(EncoderHooks *hooks);
// The error of a value, with the cursor where it stood: after an error
// nothing more is written, so outPos then stays where the text stopped.
void failValue(EncodedValue value, EncoderHooks *hooks, const char *message, char *pos);

// What the walk knows of the options when it is compiled. RuntimeMode reads
// them from the record; a PlainMode walk, which encodeWith takes for the
// usual calls, knows that there is no indentation and no escaping option,
// and which text mode is on (kFixed: the options are known).
struct RuntimeMode {
    static constexpr bool kFixed = false;
    static bool ascii(const EncoderHooks *hooks) { return hooks->asciiOnly != 0; }
    static bool escapeOptions(const EncoderHooks *hooks) { return (hooks->escapeHtml | hooks->escapeSlash) != 0; }
    static bool indented(const EncoderHooks *hooks) { return hooks->indentWidth > 0; }
};

template <bool Ascii>
struct PlainMode {
    static constexpr bool kFixed = true;
    static constexpr bool ascii(const EncoderHooks *) { return Ascii; }
    static constexpr bool escapeOptions(const EncoderHooks *) { return false; }
    static constexpr bool indented(const EncoderHooks *) { return false; }
};

inline size_t indentWidth(const EncoderHooks *hooks) {
    return hooks->indentWidth > 0 ? static_cast<size_t>(hooks->indentWidth) : 0;
}

// A ValueInfo as the engine hands it to openValue: kind invalid, no walker,
// the record's userData, not ready.
inline void prepareInfo(ValueInfo *info, const EncoderHooks *hooks) {
    info->kind = KindInvalid;
    info->walker = nullptr;
    info->userData = hooks->userData;
    info->ready = 0;
}

// The literals, indexed by their kinds (KindNull, KindTrue, KindFalse are 0,
// 1 and 2), each padded to eight bytes so that one copy of a word writes any
// of them; with the kind known where it is inlined, the copy is one store
// of a constant.
struct Literal {
    char text[8];
    size_t length;
};
constexpr Literal kLiterals[] = {{{'n', 'u', 'l', 'l', ' ', ' ', ' ', ' '}, 4},
                                 {{'t', 'r', 'u', 'e', ' ', ' ', ' ', ' '}, 4},
                                 {{'f', 'a', 'l', 's', 'e', ' ', ' ', ' '}, 5}};
static_assert(KindNull == 0 && KindTrue == 1 && KindFalse == 2, "literal table out of step with the kinds");

// The value reserve covers the padding bytes.
inline char *writeLiteral(char *pos, ValueKind kind) {
    std::memcpy(pos, kLiterals[kind].text, sizeof kLiterals[kind].text);
    return pos + kLiterals[kind].length;
}

template <class Mode>
inline char *writeNewline(const EncoderHooks *hooks, char *pos) {
    if (Mode::indented(hooks)) *pos++ = '\n';
    return pos;
}

template <class Mode>
inline char *writeIndent(const EncoderHooks *hooks, char *pos, int32_t levels) {
    if (!Mode::indented(hooks) || levels <= 0) return pos;
    const size_t count = static_cast<size_t>(levels) * static_cast<size_t>(hooks->indentWidth);
    std::memset(pos, ' ', count);
    return pos + count;
}

// Short plain texts (most names) are copied here; the escapers take the
// rest, and every text when an escaping option is on. Null when the escaper
// failed (its message is in errorText; hooks->outPos marks the partial text).
template <class Mode>
[[gnu::always_inline]] inline char *escapeInto(EncodedValue value, EncoderHooks *hooks, char *pos,
                                               const char *begin, size_t length) {
    const bool options = Mode::escapeOptions(hooks);
    if (Mode::ascii(hooks)) {
        if (!options && copyShortPlainText<true>(pos, begin, length)) [[likely]] return pos;
        hooks->outPos = pos;
        if (!escapeAscii(value, hooks, begin, begin + length)) return nullptr;
        return hooks->outPos;
    }
    // The ASCII-only test serves here too: it costs less, and the bytes of
    // 0x80 and above that it also stops at (in bytes and the names of keys
    // beyond ASCII only) are copied by escapeRaw all the same.
    if (!options && copyShortPlainText<true>(pos, begin, length)) [[likely]] return pos;
    hooks->outPos = pos;
    escapeRaw(hooks, begin, begin + length);
    return hooks->outPos;
}

// The number writers take the cursor and give back the new one.
inline char *writeInt64At(EncoderHooks *, char *pos, int64_t number) {
    return writeInt64Text(pos, number);
}

inline char *writeInt32At(EncoderHooks *, char *pos, int32_t number) {
    return writeInt32Text(pos, number);
}

inline char *writeUInt64At(EncoderHooks *, char *pos, uint64_t number) {
    return writeUInt64Text(pos, number);
}

// A refusal is in errorText; the cursor stays where it was.
inline char *writeDoubleAt(EncodedValue value, EncoderHooks *hooks, char *pos, double number) {
    return writeDoubleText(value, hooks, pos, number);
}

// The opening bracket and its newline; the value reserve has room for them.
template <class Mode>
inline char *openContainer(const EncoderHooks *hooks, char *pos, bool isObject) {
    *pos++ = isObject ? '{' : '[';
    return writeNewline<Mode>(hooks, pos);
}

template <class Source, class Mode = RuntimeMode>
struct Walk {
    [[gnu::always_inline]] static char *ensureRoom(EncoderHooks *hooks, char *pos, size_t needed) {
        if (static_cast<size_t>(hooks->outEnd - pos) >= needed) [[likely]] return pos;
        return Source::grow(hooks, pos, needed);
    }

    // Room for count * perUnit + fixed bytes; a size that cannot be expressed is
    // reported as an allocation failure.
    [[gnu::always_inline]] static char *ensureRoomFor(EncoderHooks *hooks, char *pos, size_t count, size_t perUnit,
                                                      size_t fixed) {
        size_t needed;
        if (__builtin_mul_overflow(count, perUnit, &needed) || __builtin_add_overflow(needed, fixed, &needed))
            return failNoMemory(hooks);
        return ensureRoom(hooks, pos, needed);
    }

    // Room for a text of `length` bytes or units (form, a TextForm) and its
    // quotes, `perUnit` bytes being the most a unit can take.
    [[gnu::always_inline]] static char *ensureTextRoom(EncoderHooks *hooks, char *pos, const void *text,
                                                       size_t length, int32_t form, size_t perUnit) {
        size_t needed;
        if (__builtin_mul_overflow(length, perUnit, &needed) ||
            __builtin_add_overflow(needed, kTextReserveFixed, &needed))
            return failNoMemory(hooks);
        if (static_cast<size_t>(hooks->outEnd - pos) >= needed) [[likely]] return pos;
        return growForText(hooks, pos, text, length, form, needed);
    }

    // The worst case does not fit: a long text counts what it takes, never
    // more than the worst case. The room for one byte a unit comes first, so
    // that a length no area could hold fails before the text is read.
    [[gnu::noinline]] static char *growForText(EncoderHooks *hooks, char *pos, const void *text, size_t length,
                                               int32_t form, size_t worst) {
        const size_t area = static_cast<size_t>(hooks->outEnd - hooks->outBegin);
        const size_t used = static_cast<size_t>(pos - hooks->outBegin);
        if (length < kLongTextLength || worst <= area + area / kLeastGrowthShare - used)
            return ensureRoom(hooks, pos, worst);
        // No overflow: the worst case, six bytes or more a unit, is larger.
        pos = ensureRoom(hooks, pos, length + kTextReserveFixed + kEscapeStoreSlack);
        if (!pos) return nullptr;
        const size_t counted = escapedLength(hooks, text, length, form) + kTextReserveFixed + kEscapeStoreSlack;
        return ensureRoom(hooks, pos, counted < worst ? counted : worst);
    }

    // Room for a newline, `levels` of indentation and one more byte (comma or
    // bracket).
    [[gnu::always_inline]] static char *ensureGapRoom(EncoderHooks *hooks, char *pos, int32_t levels) {
        // Compact text, the usual case: no indentation to count.
        if (!Mode::indented(hooks)) [[likely]] return ensureRoom(hooks, pos, kGapReserveFixed);
        return ensureRoomFor(hooks, pos, static_cast<size_t>(levels > 0 ? levels : 0), indentWidth(hooks),
                             kGapReserveFixed);
    }

    // The newline, indentation and bracket that close a container of `level`,
    // unless the call is failing.
    static char *closeContainer(EncoderHooks *hooks, char *pos, int32_t level, bool isObject) {
        if (hooks->errorText) return pos;
        char *room = ensureGapRoom(hooks, pos, level);
        if (!room) return pos;
        room = writeNewline<Mode>(hooks, room);
        room = writeIndent<Mode>(hooks, room, level);
        *room++ = isObject ? '}' : ']';
        return room;
    }

    // A container handed over empty: the text its walk would give with no items.
    static char *writeEmptyContainer(EncoderHooks *hooks, char *pos, bool isObject) {
        pos = openContainer<Mode>(hooks, pos, isObject);
        return closeContainer(hooks, pos, hooks->depth, isObject);
    }

    // The text through getText; `close` tells whether the value has a state
    // to close (not so for a ready text that fell back here).
    [[gnu::noinline]] static char *writeTextFromGetter(EncodedValue value, EncoderHooks *hooks, ValueInfo *info,
                                                       char *pos, bool close) {
        size_t length = 0;
        const char *text = Source::getText(value, info, &length, hooks);
        if (!text) {
            failValue(value, hooks, kNoUtf8, pos);
        } else if (char *room = ensureTextRoom(hooks, pos, text, length, TextUtf8, kMaxEscapedBytesPerInputByte)) {
            *room++ = '"';
            if (char *after = escapeInto<Mode>(value, hooks, room, text, length)) {
                *after++ = '"';
                pos = after;
            } else {
                // The partial text stays, as the escaper left it.
                pos = hooks->outPos;
            }
        }
        if (close) Source::close(value, info, hooks);
        return pos;
    }

    // A text in code units that openValue handed over in the ValueInfo.
    [[gnu::noinline]] static char *writeReadyUnits(EncodedValue value, EncoderHooks *hooks, ValueInfo *info,
                                                   char *pos) {
        const size_t length = info->textLength;
        const int32_t form = info->textForm;
        if (form == TextUnits1 || form == TextUnits2 || form == TextUnits4) {
            const size_t perUnit =
                form == TextUnits4 && Mode::ascii(hooks) ? kMaxEscapedBytesPerWideUnit : kMaxEscapedBytesPerUnit;
            char *room = ensureTextRoom(hooks, pos, info->text, length, form, perUnit);
            if (!room) return pos;
            char *const start = room;
            *room++ = '"';
            hooks->outPos = room;
            if (escapeUnits(hooks, info->text, length, form)) {
                room = hooks->outPos;
                *room++ = '"';
                return room;
            }
            // A surrogate unit: the text has no UTF-8 of its own, and getText
            // says what becomes of it.
            pos = start;
        }
        return writeTextFromGetter(value, hooks, info, pos, false);
    }

    // A text that openValue handed over in the ValueInfo.
    [[gnu::always_inline]] static char *writeReadyText(EncodedValue value, EncoderHooks *hooks, ValueInfo *info,
                                                       char *pos) {
        if (info->textForm == TextUtf8) [[likely]] {
            const size_t length = info->textLength;
            char *room = ensureTextRoom(hooks, pos, info->text, length, TextUtf8, kMaxEscapedBytesPerInputByte);
            if (!room) return pos;
            *room++ = '"';
            char *after = escapeInto<Mode>(value, hooks, room, static_cast<const char *>(info->text), length);
            if (!after) return hooks->outPos;
            *after++ = '"';
            return after;
        }
        return writeReadyUnits(value, hooks, info, pos);
    }

    // A scalar that openValue handed over in the ValueInfo: no getter, no
    // closeValue.
    [[gnu::always_inline]] static char *writeReadyScalar(EncodedValue value, EncoderHooks *hooks, ValueInfo *info,
                                                         char *pos) {
        // Texts and integers, the most common scalars, by direct tests: a
        // jump table costs an indirect branch per value.
        const ValueKind kind = info->kind;
        if (kind == KindText) [[likely]] return writeReadyText(value, hooks, info, pos);
        if (kind == KindInt64) return writeInt64At(hooks, pos, info->number.asInt64);
        if (kind == KindDouble) return writeDoubleAt(value, hooks, pos, info->number.asDouble);
        if (static_cast<uint32_t>(kind) <= static_cast<uint32_t>(KindFalse)) return writeLiteral(pos, kind);
        if (kind == KindInt32) return writeInt32At(hooks, pos, info->number.asInt32);
        return writeUInt64At(hooks, pos, info->number.asUInt64);
    }

    // Writes one value: the checks, the name, the classification and any
    // ready scalar, inlined into the item loop; everything else goes to
    // writeOpenedValue.
    [[gnu::always_inline]] static char *writeValue(EncodedValue value, EncoderHooks *hooks, const char *name,
                                                   size_t nameLength, char *pos) {
        // A failing call only walks on: the first error keeps its message
        // and its value.
        if (hooks->errorText) return pos;
        if (hooks->depth > hooks->maxDepth) [[unlikely]] {
            failValue(value, hooks, kTooDeep, pos);
            return pos;
        }
        char *room = ensureRoomFor(hooks, pos, nameLength, kMaxEscapedBytesPerInputByte, kValueReserveFixed);
        if (!room) return pos;
        return writeValueInRoom(value, hooks, name, nameLength, room);
    }

    // writeValue past its checks: the value reserve and the name fit at pos.
    [[gnu::always_inline]] static char *writeValueInRoom(EncodedValue value, EncoderHooks *hooks, const char *name,
                                                         size_t nameLength, char *pos) {
        if (name) {
            *pos++ = '"';
            char *after = escapeInto<Mode>(value, hooks, pos, name, nameLength);
            if (!after) return hooks->outPos;
            pos = after;
            *pos++ = '"';
            *pos++ = ':';
        }

        // The source fills in the record as openValue would find it
        // (Source::prepare) wherever it does not answer at once.
        ValueInfo info;
        Source::open(value, &info, hooks);

        // Ready values are the scalars; the kind test keeps a stray flag on
        // a container from skipping its walk.
        const ValueKind kind = info.kind;
        if (info.ready && static_cast<uint32_t>(kind) <= static_cast<uint32_t>(KindText)) [[likely]] {
            return writeReadyScalar(value, hooks, &info, pos);
        }
        // Containers go straight to their walk, but for the empty ones of
        // the compact text, whose two brackets the value reserve holds (what
        // writeEmptyContainer writes, errorText being null: a value is
        // opened only then, and open raises nothing for these).
        if (kind == KindArray || kind == KindObject) {
            const bool isObject = kind == KindObject;
            if (info.ready != kReadyEmpty) {
                return isObject ? writeContainer<true>(value, hooks, &info, pos)
                                : writeContainer<false>(value, hooks, &info, pos);
            }
            if constexpr (Mode::kFixed) {
                if (!Mode::indented(hooks)) {
                    pos[0] = isObject ? '{' : '[';
                    pos[1] = isObject ? '}' : ']';
                    return pos + 2;
                }
            }
        }
        return writeOpenedValue(value, hooks, &info, pos);
    }

    // The room an item of a container needs beyond its name: its gap
    // (comma, newline, indentation) and the value reserve. The same for
    // every item, so reckoned once; a size that cannot be expressed gives
    // SIZE_MAX, which sends each item the long way and its error.
    static size_t itemRoomBeyondName(const EncoderHooks *hooks, int32_t itemLevel) {
        constexpr size_t fixed = kGapReserveFixed + kValueReserveFixed;
        if (!Mode::indented(hooks)) [[likely]] return fixed;
        size_t room;
        if (__builtin_mul_overflow(static_cast<size_t>(itemLevel > 0 ? itemLevel : 0), indentWidth(hooks), &room) ||
            __builtin_add_overflow(room, fixed, &room))
            return SIZE_MAX;
        return room;
    }

    // One item of a container, while the call is not failing: the gap
    // before it and the value. When the item is within the depth limit and
    // its gap, name and value reserve fit the area, one test covers what
    // the gap and writeValue would test in turn; else they do.
    [[gnu::always_inline]] static char *writeItem(EncodedValue item, EncoderHooks *hooks, const char *name,
                                                  size_t nameLength, char *pos, bool first, int32_t itemLevel,
                                                  bool tooDeep, size_t roomBeyondName) {
        // The walk of the rarer options keeps the plain sequence: a frame
        // as small as can be, for the deepest documents on small stacks.
        if constexpr (!Mode::kFixed) {
            (void)tooDeep;
            (void)roomBeyondName;
            return writeGapAndValue(item, hooks, name, nameLength, pos, first, itemLevel);
        }
        size_t needed;
        if (!tooDeep && !__builtin_mul_overflow(nameLength, kMaxEscapedBytesPerInputByte, &needed) &&
            !__builtin_add_overflow(needed, roomBeyondName, &needed) &&
            static_cast<size_t>(hooks->outEnd - pos) >= needed) [[likely]] {
            if (!first) {
                *pos++ = ',';
                pos = writeNewline<Mode>(hooks, pos);
            }
            pos = writeIndent<Mode>(hooks, pos, itemLevel);
            return writeValueInRoom(item, hooks, name, nameLength, pos);
        }
        return writeItemStepwise(item, hooks, name, nameLength, pos, first, itemLevel);
    }

    [[gnu::noinline]] static char *writeItemStepwise(EncodedValue item, EncoderHooks *hooks, const char *name,
                                                     size_t nameLength, char *pos, bool first, int32_t itemLevel) {
        return writeGapAndValue(item, hooks, name, nameLength, pos, first, itemLevel);
    }

    // The gap before an item, then writeValue with its checks.
    [[gnu::always_inline]] static char *writeGapAndValue(EncodedValue item, EncoderHooks *hooks, const char *name,
                                                         size_t nameLength, char *pos, bool first,
                                                         int32_t itemLevel) {
        if (char *room = ensureGapRoom(hooks, pos, itemLevel)) {
            if (!first) {
                *room++ = ',';
                room = writeNewline<Mode>(hooks, room);
            }
            room = writeIndent<Mode>(hooks, room, itemLevel);
            pos = room;
        }
        return writeValue(item, hooks, name, nameLength, pos);
    }

    // A value that openValue classified and that is not a ready scalar.
    [[gnu::noinline]] static char *writeOpenedValue(EncodedValue value, EncoderHooks *hooks, ValueInfo *infoPointer,
                                                    char *pos) {
        ValueInfo &info = *infoPointer;
        switch (info.kind) {
        case KindNull:
        case KindTrue:
        case KindFalse:
            pos = writeLiteral(pos, info.kind);
            break;
        case KindInt32:
            pos = writeInt32At(hooks, pos, Source::getInt32(value, &info, hooks));
            break;
        case KindInt64:
            pos = writeInt64At(hooks, pos, Source::getInt64(value, &info, hooks));
            break;
        case KindUInt64:
            pos = writeUInt64At(hooks, pos, Source::getUInt64(value, &info, hooks));
            break;
        case KindDouble:
            // A refusal is already in errorText.
            pos = writeDoubleAt(value, hooks, pos, Source::getDouble(value, &info, hooks));
            break;
        case KindText:
            return writeTextFromGetter(value, hooks, &info, pos, true);
        case KindArray:
        case KindObject:
            if (info.ready == kReadyEmpty) return writeEmptyContainer(hooks, pos, info.kind == KindObject);
            if (info.kind == KindObject) return writeContainer<true>(value, hooks, &info, pos);
            return writeContainer<false>(value, hooks, &info, pos);
        case KindInvalid:
            // openValue has released whatever it set up.
            return pos;
        default:
            break;
        }
        Source::close(value, &info, hooks);
        return pos;
    }

    // Items are still fetched and handed on after an error, so that every
    // value the source opened gets closed; only the writing stops. One walk
    // for objects and one for arrays, whose items have no name to test.
    template <bool IsObject>
    static char *writeContainer(EncodedValue value, EncoderHooks *hooks, ValueInfo *info, char *pos) {
        constexpr bool isObject = IsObject;
        const int32_t level = hooks->depth;
        const int32_t itemLevel = level + 1;
        pos = openContainer<Mode>(hooks, pos, isObject);
        // The limit is the call's, the same for every item.
        const bool tooDeep = itemLevel > hooks->maxDepth;
        const size_t roomBeyondName = itemRoomBeyondName(hooks, itemLevel);

        bool first = true;
        for (;;) {
            EncodedValue item = nullptr;
            const char *name = nullptr;
            size_t nameLength = 0;
            if (!Source::nextEntry(value, info, &item, &name, &nameLength, hooks)) break;
            if constexpr (!IsObject) {
                name = nullptr;
                nameLength = 0;
            }
            // The depth becomes the item's; a failing call writes nothing
            // more and opens no item.
            hooks->depth = itemLevel;
            if (!hooks->errorText) [[likely]] {
                pos = writeItem(item, hooks, name, nameLength, pos, first, itemLevel, tooDeep, roomBeyondName);
            }
            first = false;
            hooks->depth = level;
        }
        Source::endItems(value, info, hooks);
        pos = closeContainer(hooks, pos, level, isObject);
        Source::close(value, info, hooks);
        return pos;
    }

    // Inline into the document's set-up, which has just cleared errorText
    // and the depth and made the room: the first value's checks fold away.
    [[gnu::always_inline]] static char *writeTop(EncodedValue value, EncoderHooks *hooks, char *pos) {
        return writeValue(value, hooks, nullptr, 0, pos);
    }
};

// The longest fraction a double is written with.
constexpr uint32_t kMostFractionDigits = 15;

// beginDocument's rarer steps, out of line: the default memory functions,
// and an area of the engine's own when no scratch is given (false, with
// errorText set, when it cannot be had).
void fillMemoryFunctions(EncoderHooks *hooks);
bool takeOwnArea(EncodedValue value, EncoderHooks *hooks);

// Sets up the record and the area (scratch, or 32768 bytes of its own).
// Inline: for a tiny document the set-up is a good part of the call.
inline bool beginDocument(EncodedValue value, EncoderHooks *hooks, char *scratch, size_t scratchLength) {
    if (!hooks->allocate || !hooks->reallocate || !hooks->deallocate) [[unlikely]] fillMemoryFunctions(hooks);
    hooks->errorText = nullptr;
    hooks->errorObject = nullptr;
    hooks->depth = 0;
    // Only the ASCII-only escapers can let a byte of 0x80 and above through,
    // and they say so.
    hooks->outHighBytes = hooks->asciiOnly ? 0 : 1;
    hooks->outUnitTrailBytes = 0;
    if (hooks->maxDepth < 1) hooks->maxDepth = kMaxDepth;
    if (static_cast<uint32_t>(hooks->fractionDigits) > kMostFractionDigits) hooks->fractionDigits = kMostFractionDigits;

    // An empty scratch area could never be grown by doubling: take our own.
    if (scratch && scratchLength) [[likely]] {
        hooks->outBegin = hooks->outPos = scratch;
        hooks->outEnd = scratch + scratchLength;
        hooks->outOwned = 0;
        return true;
    }
    return takeOwnArea(value, hooks);
}

template <class Source>
char *endDocument(EncoderHooks *hooks, char *pos) {
    hooks->outPos = pos;
    if (hooks->errorText) return nullptr;
    pos = Walk<Source>::ensureRoom(hooks, pos, 1);
    if (!pos) return nullptr;
    *pos++ = '\0';
    hooks->outPos = pos;
    return hooks->outBegin;
}

// Inline: a tiny document's encode is mostly such fixed steps, which the
// caller's own set-up then shares registers and stores with.
template <class Source>
[[gnu::always_inline]] inline char *encodeWith(EncodedValue value, EncoderHooks *hooks, char *scratch,
                                               size_t scratchLength) {
    if (!beginDocument(value, hooks, scratch, scratchLength)) return nullptr;
    char *pos;
    // The usual calls take a walk that knows their options.
    if (hooks->indentWidth <= 0 && !hooks->escapeHtml && !hooks->escapeSlash) [[likely]] {
        pos = hooks->asciiOnly ? Walk<Source, PlainMode<true>>::writeTop(value, hooks, hooks->outPos)
                               : Walk<Source, PlainMode<false>>::writeTop(value, hooks, hooks->outPos);
    } else {
        pos = Walk<Source>::writeTop(value, hooks, hooks->outPos);
    }
    return endDocument<Source>(hooks, pos);
}

}  // namespace walk
}  // namespace quarl
