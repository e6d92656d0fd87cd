// What both engine fuzzers share: the fault report and a decoder builder
// that accounts for every value it makes.
//
// A fault is a broken promise of an engine header; it is printed and the
// process aborts, which libFuzzer records as a crash with the input.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/decode/decoder.h"

namespace quarl_fuzz {

using namespace quarl;

[[noreturn, gnu::format(printf, 1, 2)]] inline void fault(const char *format, ...) {
    std::fputs("engine fault: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::abort();
}

// For the checks' own loops, which would otherwise feed libFuzzer's
// comparison tracing on every value and output byte and slow each run.
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))

#define FUZZ_CHECK(condition, ...)                         \
    do {                                                   \
        if (!(condition)) ::quarl_fuzz::fault(__VA_ARGS__); \
    } while (0)

// The message of a scratch allocation that failed.
constexpr const char *kNoMemoryMessage = "Could not reserve memory block";

// MARK: decoding

constexpr size_t kKeptText = 2048;

// FNV-1a over the code points.
FUZZ_UNTRACED inline uint64_t hashText(const uint32_t *begin, const uint32_t *end) {
    uint64_t hash = 14695981039346656037ull;
    for (const uint32_t *p = begin; p != end; ++p) hash = (hash ^ *p) * 1099511628211ull;
    return hash;
}

inline uint64_t hashText(const std::u32string &text) {
    const uint32_t *begin = reinterpret_cast<const uint32_t *>(text.data());
    return hashText(begin, begin + text.size());
}

enum class Maker { String, True, False, Null, Object, Array, Int32, Int64, UInt64, Double };

struct Value {
    Maker maker;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double number = 0;
    // A string's code points: kept whole up to kKeptText of them, always
    // as a count and a hash (long strings would cost each run a large
    // allocation).
    std::u32string text;
    size_t textLength = 0;
    uint64_t textHash = 0;
    std::vector<Value *> items;  // array elements, or key and value in turn
    int handedOn = 0;
    int returned = 0;
    int dropped = 0;
    int exits() const { return handedOn + returned + dropped; }
};

// Whether a made string holds exactly these code points.
inline bool sameText(const Value &v, const std::u32string &text) {
    if (v.textLength != text.size() || v.textHash != hashText(text)) return false;
    return v.textLength > kKeptText || v.text == text;
}

// Blocks handed out through one engine's memory hooks, which take no
// userData: each log is one per process (libFuzzer runs inputs one at a
// time), told apart by its Kind (a name and a size limit). With `failFrom`
// > 0 that call (1-based) and every later one fail, as does any request
// above the limit.
template <typename Kind>
struct BlockLog {
    std::set<void *> live;
    int calls = 0;
    int failFrom = 0;

    static BlockLog &current() {
        static BlockLog log;
        return log;
    }
    bool refuse(size_t size) {
        ++calls;
        return size > Kind::kSizeLimit || (failFrom > 0 && calls >= failFrom);
    }
    static void *allocate(size_t size) {
        BlockLog &log = current();
        if (log.refuse(size)) return nullptr;
        void *block = std::malloc(size ? size : 1);
        if (block) log.live.insert(block);
        return block;
    }
    static void *reallocate(void *block, size_t size) {
        BlockLog &log = current();
        FUZZ_CHECK(log.live.count(block), "%s reallocate of a block not handed out", Kind::kName);
        if (log.refuse(size)) return nullptr;
        void *moved = std::realloc(block, size ? size : 1);
        if (!moved) return nullptr;
        log.live.erase(block);
        log.live.insert(moved);
        return moved;
    }
    static void deallocate(void *block) {
        BlockLog &log = current();
        FUZZ_CHECK(log.live.erase(block), "%s deallocate of a block not handed out", Kind::kName);
        std::free(block);
    }
};

// The decoder's string scratch: any size.
struct ScratchBlocks {
    static constexpr const char *kName = "scratch";
    static constexpr size_t kSizeLimit = SIZE_MAX;
};
using ScratchLog = BlockLog<ScratchBlocks>;

// Builds values as records it owns and checks the ownership protocol of
// decoder.h as the engine goes: a value is used only while the engine owns
// it, keys are strings, containers are of the right kind. With quickStrings
// the optional string slots are set too, and their promises checked. With
// wholeContainers arrays and objects are made whole when they close
// (makeArrayOf, makeObjectOf), as the module makes them, and makeArray and
// makeObject are faults.
class DecodeBuilder {
public:
    DecoderHooks hooks{};
    int failAtCall = 0;  // 1-based making call that returns null; 0: none
    int makerCalls = 0;
    std::deque<Value> values;
    const char *data = nullptr;
    size_t length = 0;

    DecodeBuilder(bool preciseDoubles, bool quickStrings, bool wholeContainers = false) {
        hooks.makeString = &makeString;
        hooks.addMember = &addMember;
        hooks.addElement = &addElement;
        hooks.makeTrue = [](void *u) -> DecodedValue { return self(u)->make(Maker::True); };
        hooks.makeFalse = [](void *u) -> DecodedValue { return self(u)->make(Maker::False); };
        hooks.makeNull = [](void *u) -> DecodedValue { return self(u)->make(Maker::Null); };
        hooks.makeObject = [](void *u) -> DecodedValue { return self(u)->make(Maker::Object); };
        hooks.makeArray = [](void *u) -> DecodedValue { return self(u)->make(Maker::Array); };
        hooks.makeInt32 = [](void *u, int32_t n) -> DecodedValue { return self(u)->makeInteger(Maker::Int32, n); };
        hooks.makeInt64 = [](void *u, int64_t n) -> DecodedValue { return self(u)->makeInteger(Maker::Int64, n); };
        hooks.makeUInt64 = &makeUInt64;
        hooks.makeDouble = &makeDouble;
        hooks.dropValue = &dropValue;
        hooks.allocate = &ScratchLog::allocate;
        hooks.deallocate = &ScratchLog::deallocate;
        hooks.reallocate = &ScratchLog::reallocate;
        hooks.preciseDoubles = preciseDoubles ? 1 : 0;
        hooks.userData = this;
        if (quickStrings) {
            hooks.makeAsciiString = &makeAsciiString;
            hooks.makeStringWithBits = &makeStringWithBits;
        }
        if (wholeContainers) {
            hooks.makeArrayOf = &makeArrayOf;
            hooks.makeObjectOf = &makeObjectOf;
            hooks.makeArray = [](void *) -> DecodedValue { fault("makeArray with makeArrayOf set"); };
            hooks.makeObject = [](void *) -> DecodedValue { fault("makeObject with makeObjectOf set"); };
        }
    }
    DecodeBuilder(const DecodeBuilder &) = delete;
    DecodeBuilder &operator=(const DecodeBuilder &) = delete;

    // bytes[size] must be NUL. Checks the call's promises: on success no
    // error and one root that leaves by being returned; on failure either a
    // message with errorAt within the input (or one before it), or no
    // message because a making slot failed; in both cases every value made
    // left exactly one way and no scratch block is left.
    Value *decode(const char *bytes, size_t size, int scratchFailFrom = 0) {
        data = bytes;
        length = size;
        ScratchLog::current() = ScratchLog();
        ScratchLog::current().failFrom = scratchFailFrom;
        hooks.errorText = "stale";
        hooks.errorAt = bytes;
        Value *result = static_cast<Value *>(decodeDocument(&hooks, bytes, size));
        if (result) {
            FUZZ_CHECK(owns(result), "result is no value of this call");
            FUZZ_CHECK(!result->exits(), "result already gone: %s", describe(result).c_str());
            ++result->returned;
            FUZZ_CHECK(!hooks.errorText, "success with an error: %s", hooks.errorText);
            FUZZ_CHECK(!hooks.errorAt, "success with errorAt set");
        } else if (hooks.errorText) {
            FUZZ_CHECK(std::strlen(hooks.errorText) > 0, "empty error message");
            const uintptr_t at = reinterpret_cast<uintptr_t>(hooks.errorAt);
            const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes);
            FUZZ_CHECK(hooks.errorAt && at + 1 >= begin && at <= begin + size,
                       "errorAt outside the input (offset %ld of %zu) for \"%s\"", static_cast<long>(at - begin), size,
                       hooks.errorText);
        } else {
            FUZZ_CHECK(failAtCall > 0 && makerCalls >= failAtCall, "null result without a message or a failed slot");
        }
        checkBalanced();
        FUZZ_CHECK(ScratchLog::current().live.empty(), "scratch block outlived the call");
        return result;
    }

    FUZZ_UNTRACED void checkBalanced() const {
        for (const Value &v : values) {
            FUZZ_CHECK(v.exits() == 1, "value %s handed on %d, returned %d, dropped %d", describe(&v).c_str(),
                       v.handedOn, v.returned, v.dropped);
        }
    }

    long errorOffset() const {
        return static_cast<long>(reinterpret_cast<uintptr_t>(hooks.errorAt) - reinterpret_cast<uintptr_t>(data));
    }

    // A text form of a value that tells any two different values apart:
    // doubles by their bits, code points above printable ASCII in hex.
    FUZZ_UNTRACED static std::string describe(const Value *v) {
        if (!v) return "<null>";
        char buffer[64];
        switch (v->maker) {
        case Maker::String:
            if (v->textLength > kKeptText) {
                std::snprintf(buffer, sizeof buffer, "<%zu code points, hash %016llx>", v->textLength,
                              static_cast<unsigned long long>(v->textHash));
                return buffer;
            }
            return quote(v->text);
        case Maker::True: return "true";
        case Maker::False: return "false";
        case Maker::Null: return "null";
        case Maker::Int32: return "i32:" + std::to_string(v->integer);
        case Maker::Int64: return "i64:" + std::to_string(v->integer);
        case Maker::UInt64: return "u64:" + std::to_string(v->unsignedInteger);
        case Maker::Double:
            std::snprintf(buffer, sizeof buffer, "d:%a", v->number);
            return buffer;
        case Maker::Array:
        case Maker::Object: {
            const bool object = v->maker == Maker::Object;
            std::string out = object ? "{" : "[";
            for (size_t i = 0; i < v->items.size(); ++i) {
                if (i) out += object && i % 2 ? ":" : ",";
                out += describe(v->items[i]);
            }
            return out + (object ? "}" : "]");
        }
        }
        return "?";
    }

    FUZZ_UNTRACED static std::string quote(const std::u32string &text) {
        std::string out = "\"";
        for (char32_t c : text) {
            if (c >= 0x20 && c < 0x7F && c != '\\') {
                out += static_cast<char>(c);
            } else {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
                out += buffer;
            }
        }
        return out + "\"";
    }

private:
    static DecodeBuilder *self(void *userData) { return static_cast<DecodeBuilder *>(userData); }

    std::unordered_set<const Value *> made_;

    bool owns(const Value *v) const { return made_.count(v) != 0; }

    Value *make(Maker maker) {
        if (++makerCalls == failAtCall) return nullptr;
        values.emplace_back();
        values.back().maker = maker;
        made_.insert(&values.back());
        return &values.back();
    }
    Value *makeInteger(Maker maker, int64_t n) {
        Value *v = make(maker);
        if (v) v->integer = n;
        return v;
    }
    static DecodedValue makeUInt64(void *u, uint64_t n) {
        Value *v = self(u)->make(Maker::UInt64);
        if (v) v->unsignedInteger = n;
        return v;
    }
    static DecodedValue makeDouble(void *u, double n) {
        Value *v = self(u)->make(Maker::Double);
        if (v) v->number = n;
        return v;
    }
    // Code points into the value's text in one copy (the element-wise
    // conversion is slow under coverage tracing).
    FUZZ_UNTRACED static void copyText(Value *v, const uint32_t *begin, const uint32_t *end) {
        static_assert(sizeof(char32_t) == sizeof(uint32_t), "code points are 32 bits");
        v->textLength = static_cast<size_t>(end - begin);
        v->textHash = hashText(begin, end);
        if (v->textLength <= kKeptText) v->text.assign(reinterpret_cast<const char32_t *>(begin), v->textLength);
    }
    static DecodedValue makeString(void *u, const uint32_t *begin, const uint32_t *end) {
        FUZZ_CHECK(begin <= end, "makeString with end before begin");
        Value *v = self(u)->make(Maker::String);
        if (v) copyText(v, begin, end);
        return v;
    }
    FUZZ_UNTRACED static DecodedValue makeStringWithBits(void *u, const uint32_t *begin, const uint32_t *end,
                                                       uint32_t bits) {
        FUZZ_CHECK(begin <= end, "makeStringWithBits with end before begin");
        uint32_t all = 0;
        bool plain = false;
        for (const uint32_t *p = begin; p != end; ++p) {
            all |= *p;
            plain = plain || (*p >= 0x01 && *p <= 0x7F);
        }
        // The bits are the OR of the code points, with the low seven bits
        // allowed on top only when some code point lies in 0x01..0x7F.
        const uint32_t extra = bits & ~all;
        FUZZ_CHECK((bits & all) == all && (extra & ~0x7Fu) == 0 && (extra == 0 || plain),
                   "makeStringWithBits: bits %#x for code points whose OR is %#x", bits, all);
        Value *v = self(u)->make(Maker::String);
        if (v) copyText(v, begin, end);
        return v;
    }
    FUZZ_UNTRACED static DecodedValue makeAsciiString(void *u, const char *bytes, size_t count) {
        DecodeBuilder *b = self(u);
        FUZZ_CHECK(bytes >= b->data && count <= b->length && bytes - b->data <= static_cast<ptrdiff_t>(b->length - count),
                   "makeAsciiString: bytes outside the input");
        std::vector<uint32_t> points(count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            FUZZ_CHECK(c >= 0x01 && c <= 0x7F && c != '"' && c != '\\', "makeAsciiString: byte %#x at %zu", c, i);
            points[i] = c;
        }
        Value *v = b->make(Maker::String);
        if (v) copyText(v, points.data(), points.data() + count);
        return v;
    }

    void requireOwned(const Value *v, const char *what) {
        FUZZ_CHECK(v, "%s: null value", what);
        FUZZ_CHECK(owns(v), "%s: not a value of this call", what);
        FUZZ_CHECK(!v->exits(), "%s: value already gone: %s", what, describe(v).c_str());
    }
    static void addElement(void *u, DecodedValue array, DecodedValue element) {
        DecodeBuilder *b = self(u);
        Value *a = static_cast<Value *>(array), *e = static_cast<Value *>(element);
        b->requireOwned(a, "addElement array");
        b->requireOwned(e, "addElement element");
        FUZZ_CHECK(a != e, "addElement of an array to itself");
        FUZZ_CHECK(a->maker == Maker::Array, "addElement to a non-array");
        a->items.push_back(e);
        ++e->handedOn;
    }
    static void addMember(void *u, DecodedValue object, DecodedValue key, DecodedValue value) {
        DecodeBuilder *b = self(u);
        Value *o = static_cast<Value *>(object), *k = static_cast<Value *>(key), *v = static_cast<Value *>(value);
        b->requireOwned(o, "addMember object");
        b->requireOwned(k, "addMember key");
        b->requireOwned(v, "addMember value");
        FUZZ_CHECK(o != k && o != v && k != v, "addMember with one value twice");
        FUZZ_CHECK(o->maker == Maker::Object, "addMember to a non-object");
        FUZZ_CHECK(k->maker == Maker::String, "addMember with a non-string key");
        o->items.push_back(k);
        o->items.push_back(v);
        ++k->handedOn;
        ++v->handedOn;
    }
    // Both take every item over, also when the container itself fails.
    static DecodedValue makeArrayOf(void *u, DecodedValue *elements, size_t count) {
        DecodeBuilder *b = self(u);
        FUZZ_CHECK(elements || count == 0, "makeArrayOf of %zu elements without them", count);
        for (size_t i = 0; i < count; ++i) b->requireOwned(static_cast<Value *>(elements[i]), "makeArrayOf element");
        Value *a = b->make(Maker::Array);
        for (size_t i = 0; i < count; ++i) {
            Value *e = static_cast<Value *>(elements[i]);
            FUZZ_CHECK(!e->exits(), "makeArrayOf with one element twice: %s", describe(e).c_str());
            ++e->handedOn;
            if (a) a->items.push_back(e);
        }
        return a;
    }
    static DecodedValue makeObjectOf(void *u, DecodedValue *members, size_t count) {
        DecodeBuilder *b = self(u);
        FUZZ_CHECK(members || count == 0, "makeObjectOf of %zu members without them", count);
        for (size_t i = 0; i < 2 * count; ++i) {
            Value *m = static_cast<Value *>(members[i]);
            b->requireOwned(m, "makeObjectOf member");
            FUZZ_CHECK(i % 2 || m->maker == Maker::String, "makeObjectOf with a non-string key");
        }
        Value *o = b->make(Maker::Object);
        for (size_t i = 0; i < 2 * count; ++i) {
            Value *m = static_cast<Value *>(members[i]);
            FUZZ_CHECK(!m->exits(), "makeObjectOf with one value twice: %s", describe(m).c_str());
            ++m->handedOn;
            if (o) o->items.push_back(m);
        }
        return o;
    }
    static void dropValue(void *u, DecodedValue value) {
        DecodeBuilder *b = self(u);
        Value *v = static_cast<Value *>(value);
        b->requireOwned(v, "dropValue");
        ++v->dropped;
    }
};

}  // namespace quarl_fuzz
