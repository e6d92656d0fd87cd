// A builder for driving the decoder from tests.
//
// Every value is a small record owned by the builder. Each record counts the
// ways it left the engine (handed to a container, returned, dropped), so a
// test can check that every value made went exactly one way. Protocol faults
// (a value used after it left, a key that is no string, a container of the
// wrong kind) are collected in `faults`. With `failAtCall` set, the N-th
// making slot returns null. The memory functions count their calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decode/decoder.h"
#include "engine/decode/parser_state.h"

namespace quarl_test {

using namespace quarl;

enum class Maker { String, True, False, Null, Object, Array, Int32, Int64, UInt64, Double };

struct Value {
    Maker maker;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double number = 0;
    std::u32string text;
    std::vector<Value *> items;  // array elements, or key and value in turn
    int handedOn = 0;
    int returned = 0;
    int dropped = 0;
    int exits() const { return handedOn + returned + dropped; }
};

// Counts of the hooks' memory functions, which take no userData.
struct MemoryLog {
    int allocations = 0;
    int reallocations = 0;
    int deallocations = 0;
    std::vector<size_t> sizes;
    std::set<void *> live;
    bool failNext = false;
    int failFrom = 0;  // 1-based: this allocate or reallocate and all later ones fail; 0: none

    bool failing() const { return failNext || (failFrom && allocations + reallocations >= failFrom); }

    static MemoryLog &current() {
        static MemoryLog log;
        return log;
    }
    static void *allocate(size_t size) {
        MemoryLog &log = current();
        ++log.allocations;
        log.sizes.push_back(size);
        if (log.failing()) return nullptr;
        void *block = std::malloc(size);
        log.live.insert(block);
        return block;
    }
    static void *reallocate(void *block, size_t size) {
        MemoryLog &log = current();
        ++log.reallocations;
        log.sizes.push_back(size);
        if (log.failing()) return nullptr;
        log.live.erase(block);
        void *moved = std::realloc(block, size);
        log.live.insert(moved);
        return moved;
    }
    static void deallocate(void *block) {
        MemoryLog &log = current();
        ++log.deallocations;
        if (!log.live.erase(block)) ADD_FAILURE() << "deallocate of a block not taken";
        std::free(block);
    }
};

class CountingBuilder {
public:
    DecoderHooks hooks{};
    int failAtCall = 0;  // 1-based number of the making call that fails; 0: none
    int makerCalls = 0;
    std::deque<Value> values;
    std::vector<std::string> faults;
    const char *data = nullptr;

    explicit CountingBuilder(bool preciseDoubles = false) {
        hooks.makeString = &makeString;
        hooks.addMember = &addMember;
        hooks.addElement = &addElement;
        hooks.makeTrue = [](void *u) -> DecodedValue { return self(u)->make(Maker::True); };
        hooks.makeFalse = [](void *u) -> DecodedValue { return self(u)->make(Maker::False); };
        hooks.makeNull = [](void *u) -> DecodedValue { return self(u)->make(Maker::Null); };
        hooks.makeObject = [](void *u) -> DecodedValue { return self(u)->make(Maker::Object); };
        hooks.makeArray = [](void *u) -> DecodedValue { return self(u)->make(Maker::Array); };
        hooks.makeInt32 = [](void *u, int32_t n) -> DecodedValue {
            return self(u)->makeInteger(Maker::Int32, n);
        };
        hooks.makeInt64 = [](void *u, int64_t n) -> DecodedValue {
            return self(u)->makeInteger(Maker::Int64, n);
        };
        hooks.makeUInt64 = &makeUInt64;
        hooks.makeDouble = &makeDouble;
        hooks.dropValue = &dropValue;
        hooks.allocate = &MemoryLog::allocate;
        hooks.deallocate = &MemoryLog::deallocate;
        hooks.reallocate = &MemoryLog::reallocate;
        hooks.preciseDoubles = preciseDoubles ? 1 : 0;
        hooks.userData = this;
        MemoryLog::current() = MemoryLog();
    }

    // Arrays and objects are then made whole when they close (makeArrayOf,
    // makeObjectOf); makeArray and makeObject are faults.
    void makeWholeContainers() {
        hooks.makeArrayOf = &makeArrayOf;
        hooks.makeObjectOf = &makeObjectOf;
        hooks.makeArray = [](void *u) -> DecodedValue {
            self(u)->faults.push_back("makeArray with makeArrayOf set");
            return self(u)->make(Maker::Array);
        };
        hooks.makeObject = [](void *u) -> DecodedValue {
            self(u)->faults.push_back("makeObject with makeObjectOf set");
            return self(u)->make(Maker::Object);
        };
    }

    // Decodes from an exact-size copy, so reading past the NUL is caught.
    Value *decode(const std::string &input) {
        buffer_.reset(new char[input.size() + 1]);
        std::memcpy(buffer_.get(), input.data(), input.size());
        buffer_[input.size()] = '\0';
        data = buffer_.get();
        Value *result = static_cast<Value *>(decodeDocument(&hooks, data, input.size()));
        if (result) ++result->returned;
        return result;
    }

    // errorAt as an offset from the buffer start; -1 is one before it.
    long errorOffset() const {
        return static_cast<long>(reinterpret_cast<uintptr_t>(hooks.errorAt) -
                                 reinterpret_cast<uintptr_t>(data));
    }

    // Every value left exactly one way, nothing was misused, and no scratch
    // block outlived the call.
    void expectBalanced() const {
        for (const Value &v : values) {
            EXPECT_EQ(v.exits(), 1) << "value " << describe(&v) << " handed on " << v.handedOn
                                    << ", returned " << v.returned << ", dropped " << v.dropped;
        }
        for (const std::string &f : faults) ADD_FAILURE() << f;
        EXPECT_TRUE(MemoryLog::current().live.empty()) << "scratch block not released";
    }

    static std::string describe(const Value *v) {
        if (!v) return "<null>";
        char buffer[64];
        switch (v->maker) {
        case Maker::String: return quote(v->text);
        case Maker::True: return "true";
        case Maker::False: return "false";
        case Maker::Null: return "null";
        case Maker::Int32: return "i32:" + std::to_string(v->integer);
        case Maker::Int64: return "i64:" + std::to_string(v->integer);
        case Maker::UInt64: return "u64:" + std::to_string(v->unsignedInteger);
        case Maker::Double:
            std::snprintf(buffer, sizeof buffer, "d:%.17g", v->number);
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

    // Printable ASCII as it is, everything else as \x{hex}.
    static std::string quote(const std::u32string &text) {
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
    std::unique_ptr<char[]> buffer_;

    static CountingBuilder *self(void *userData) { return static_cast<CountingBuilder *>(userData); }

    Value *make(Maker maker) {
        if (++makerCalls == failAtCall) return nullptr;
        values.emplace_back();
        values.back().maker = maker;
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
    static DecodedValue makeString(void *u, const uint32_t *begin, const uint32_t *end) {
        Value *v = self(u)->make(Maker::String);
        if (v) v->text.assign(begin, end);
        return v;
    }

    // The engine may use a value only while it owns it.
    bool owned(const Value *v, const char *what) {
        if (!v) {
            faults.push_back(std::string(what) + ": null value");
            return false;
        }
        if (v->exits()) {
            faults.push_back(std::string(what) + ": value already gone: " + describe(v));
            return false;
        }
        return true;
    }
    static void addElement(void *u, DecodedValue array, DecodedValue element) {
        CountingBuilder *b = self(u);
        Value *a = static_cast<Value *>(array), *e = static_cast<Value *>(element);
        if (!b->owned(a, "addElement array") || !b->owned(e, "addElement element")) return;
        if (a->maker != Maker::Array) b->faults.push_back("addElement to a non-array");
        a->items.push_back(e);
        ++e->handedOn;
    }
    // Takes every element over, also when the array itself fails.
    static DecodedValue makeArrayOf(void *u, DecodedValue *elements, size_t count) {
        CountingBuilder *b = self(u);
        Value *a = b->make(Maker::Array);
        for (size_t i = 0; i < count; ++i) {
            Value *e = static_cast<Value *>(elements[i]);
            if (!b->owned(e, "makeArrayOf element")) continue;
            ++e->handedOn;
            if (a) a->items.push_back(e);
        }
        return a;
    }
    static DecodedValue makeObjectOf(void *u, DecodedValue *members, size_t count) {
        CountingBuilder *b = self(u);
        Value *o = b->make(Maker::Object);
        for (size_t i = 0; i < 2 * count; ++i) {
            Value *m = static_cast<Value *>(members[i]);
            if (!b->owned(m, "makeObjectOf member")) continue;
            if (i % 2 == 0 && m->maker != Maker::String) b->faults.push_back("makeObjectOf with a non-string key");
            ++m->handedOn;
            if (o) o->items.push_back(m);
        }
        return o;
    }
    static void addMember(void *u, DecodedValue object, DecodedValue key, DecodedValue value) {
        CountingBuilder *b = self(u);
        Value *o = static_cast<Value *>(object), *k = static_cast<Value *>(key),
              *v = static_cast<Value *>(value);
        if (!b->owned(o, "addMember object") || !b->owned(k, "addMember key") ||
            !b->owned(v, "addMember value")) {
            return;
        }
        if (o->maker != Maker::Object) b->faults.push_back("addMember to a non-object");
        if (k->maker != Maker::String) b->faults.push_back("addMember with a non-string key");
        o->items.push_back(k);
        o->items.push_back(v);
        ++k->handedOn;
        ++v->handedOn;
    }
    static void dropValue(void *u, DecodedValue value) {
        CountingBuilder *b = self(u);
        Value *v = static_cast<Value *>(value);
        if (!v) {
            b->faults.push_back("dropValue of null");
            return;
        }
        if (v->exits()) b->faults.push_back("dropValue of a value already gone: " + describe(v));
        ++v->dropped;
    }
};

// A state for calling one token reader directly, with the cursor at the
// start of `input`.
struct DirectRead {
    CountingBuilder builder;
    std::unique_ptr<char[]> buffer;
    std::unique_ptr<ParserState> state{new ParserState};
    std::unique_ptr<uint32_t[]> units{new uint32_t[kInlineUnitCount]};

    DirectRead(const std::string &input, bool preciseDoubles = false) : builder(preciseDoubles) {
        buffer.reset(new char[input.size() + 1]);
        std::memcpy(buffer.get(), input.data(), input.size());
        buffer[input.size()] = '\0';
        builder.data = buffer.get();
        builder.hooks.errorText = nullptr;
        builder.hooks.errorAt = nullptr;
        initParserState(state.get(), &builder.hooks, buffer.get(), input.size(), units.get(), kInlineUnitCount);
    }
    ~DirectRead() { releaseUnits(state.get()); }

    long cursorOffset() const { return state->cursor - buffer.get(); }
};

}  // namespace quarl_test
