// A small walker over a tree of test values, for driving the encoder.
//
// A value is a Node pointer. The hooks classify it by its kind and walk its
// items; every hook call is counted on the node, so tests can check that
// each opened value is closed exactly once and each container ended once.
// Per-value state is heap-allocated in openValue and freed in closeValue, so
// the leak checker catches a missing closeValue and a double one crashes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/encode/encoder.h"

namespace quarl_test {

using namespace quarl;

struct Node;

struct Member {
    std::optional<std::string> name;  // none: itemName gives null
    Node *value;
    size_t claimedNameLength = 0;  // nonzero: itemName reports this length instead
};

struct Node {
    ValueKind kind = KindNull;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double number = 0;
    std::string text;
    bool textMissing = false;  // getText gives null
    size_t claimedTextLength = 0;  // nonzero: getText reports this length instead
    std::vector<Member> items;

    int opened = 0;
    int closed = 0;
    int scalarFetches = 0;
    int nextCalls = 0;
    int valueFetches = 0;
    int nameFetches = 0;
    int ended = 0;
};

// Owns the nodes; deque keeps their addresses stable.
class Tree {
public:
    Node *make(ValueKind kind) {
        nodes_.emplace_back();
        nodes_.back().kind = kind;
        return &nodes_.back();
    }
    Node *null() { return make(KindNull); }
    Node *boolean(bool value) { return make(value ? KindTrue : KindFalse); }
    Node *invalid() { return make(KindInvalid); }
    Node *i32(int32_t value) {
        Node *node = make(KindInt32);
        node->integer = value;
        return node;
    }
    Node *i64(int64_t value) {
        Node *node = make(KindInt64);
        node->integer = value;
        return node;
    }
    Node *u64(uint64_t value) {
        Node *node = make(KindUInt64);
        node->unsignedInteger = value;
        return node;
    }
    Node *dbl(double value) {
        Node *node = make(KindDouble);
        node->number = value;
        return node;
    }
    Node *text(const std::string &value) {
        Node *node = make(KindText);
        node->text = value;
        return node;
    }
    Node *missingText() {
        Node *node = make(KindText);
        node->textMissing = true;
        return node;
    }
    Node *array(std::vector<Node *> items) {
        Node *node = make(KindArray);
        for (Node *item : items) node->items.push_back(Member{std::nullopt, item});
        return node;
    }
    Node *object(std::vector<Member> members) {
        Node *node = make(KindObject);
        node->items = std::move(members);
        return node;
    }

    // Empty when every opening of a value was followed by exactly one close
    // (none for KindInvalid) and, for a container, one end; else what is
    // wrong. A tree may be encoded several times.
    std::string imbalance() const {
        std::ostringstream out;
        int index = 0;
        for (const Node &node : nodes_) {
            const bool container = node.kind == KindArray || node.kind == KindObject;
            const int wantClosed = node.kind == KindInvalid ? 0 : node.opened;
            if (node.closed != wantClosed) out << "node " << index << " closed " << node.closed << " times; ";
            if (container && node.ended != node.opened)
                out << "node " << index << " ended " << node.ended << " times; ";
            ++index;
        }
        return out.str();
    }

private:
    std::deque<Node> nodes_;
};

// Shared by the hooks of one call, through userData.
struct Tally {
    EncoderHooks *hooks = nullptr;
    int hookCalls = 0;
    // Where outPos stood at the first hook call after an error, and whether
    // it moved after that.
    char *positionAtError = nullptr;
    bool wroteAfterError = false;
};

struct WalkState {
    Node *node;
    size_t next;  // items handed out so far
};

inline Tally *tallyOf(ValueInfo *info) {
    return static_cast<Tally *>(info->userData);
}

inline void observe(ValueInfo *info) {
    Tally *tally = tallyOf(info);
    ++tally->hookCalls;
    if (!tally->hooks->errorText) return;
    if (!tally->positionAtError) tally->positionAtError = tally->hooks->outPos;
    else if (tally->hooks->outPos != tally->positionAtError) tally->wroteAfterError = true;
}

inline Node *nodeOf(EncodedValue value) {
    return static_cast<Node *>(value);
}

inline WalkState *walkOf(ValueInfo *info) {
    return static_cast<WalkState *>(info->walker);
}

inline void openNode(EncodedValue value, ValueInfo *info, EncoderHooks *) {
    observe(info);
    Node *node = nodeOf(value);
    ++node->opened;
    info->kind = node->kind;
    info->walker = node->kind == KindInvalid ? nullptr : new WalkState{node, 0};
}

inline void closeNode(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->closed;
    delete walkOf(info);
    info->walker = nullptr;
}

inline const char *nodeText(EncodedValue value, ValueInfo *info, size_t *length) {
    observe(info);
    Node *node = nodeOf(value);
    ++node->scalarFetches;
    if (node->textMissing) return nullptr;
    *length = node->claimedTextLength ? node->claimedTextLength : node->text.size();
    return node->text.c_str();
}

inline int64_t nodeInt64(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->scalarFetches;
    return nodeOf(value)->integer;
}

inline uint64_t nodeUInt64(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->scalarFetches;
    return nodeOf(value)->unsignedInteger;
}

inline int32_t nodeInt32(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->scalarFetches;
    return static_cast<int32_t>(nodeOf(value)->integer);
}

inline double nodeDouble(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->scalarFetches;
    return nodeOf(value)->number;
}

// Gives -1 and 1 in turn while items remain: any nonzero answer means an item.
inline int32_t nextNodeItem(EncodedValue value, ValueInfo *info) {
    observe(info);
    WalkState *walk = walkOf(info);
    ++nodeOf(value)->nextCalls;
    if (walk->next >= walk->node->items.size()) return 0;
    ++walk->next;
    return walk->next % 2 ? -1 : 1;
}

inline void endNodeItems(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->ended;
}

inline EncodedValue nodeItemValue(EncodedValue value, ValueInfo *info) {
    observe(info);
    ++nodeOf(value)->valueFetches;
    WalkState *walk = walkOf(info);
    return walk->node->items[walk->next - 1].value;
}

inline const char *nodeItemName(EncodedValue value, ValueInfo *info, size_t *length) {
    observe(info);
    ++nodeOf(value)->nameFetches;
    WalkState *walk = walkOf(info);
    const Member &member = walk->node->items[walk->next - 1];
    if (!member.name) return nullptr;
    *length = member.claimedNameLength ? member.claimedNameLength : member.name->size();
    return member.name->c_str();
}

inline void dropNode(EncodedValue) {
    std::abort();  // the engine never calls it
}

// Memory functions that can be told to fail, that refuse absurd sizes (so a
// size that wrapped or grew without bound shows as a failure rather than a
// sanitizer abort), and that keep a guard run after each block, checked when
// the block is resized or released, so that a write past the area's end
// shows in a plain build too.
struct TestMemory {
    int allocations = 0;
    int reallocations = 0;
    bool failAllocate = false;
    bool failReallocate = false;
    size_t limit = size_t(1) << 30;
    std::vector<size_t> sizes;  // every size asked for, in order
    int overruns = 0;           // blocks found with a damaged guard
};

inline TestMemory memory;

constexpr size_t kBlockHeader = 16;  // keeps the block's size; preserves malloc alignment
constexpr size_t kGuardLength = 64;
constexpr unsigned char kGuardByte = 0xA5;

inline void *armBlock(unsigned char *base, size_t size) {
    std::memcpy(base, &size, sizeof size);
    std::memset(base + kBlockHeader + size, kGuardByte, kGuardLength);
    return base + kBlockHeader;
}

inline unsigned char *checkBlock(void *block) {
    unsigned char *base = static_cast<unsigned char *>(block) - kBlockHeader;
    size_t size;
    std::memcpy(&size, base, sizeof size);
    for (size_t i = 0; i < kGuardLength; ++i) {
        if (base[kBlockHeader + size + i] != kGuardByte) {
            ++memory.overruns;
            break;
        }
    }
    return base;
}

inline void *testAllocate(size_t size) {
    ++memory.allocations;
    memory.sizes.push_back(size);
    if (memory.failAllocate || size > memory.limit) return nullptr;
    void *base = std::malloc(kBlockHeader + size + kGuardLength);
    return base ? armBlock(static_cast<unsigned char *>(base), size) : nullptr;
}

inline void *testReallocate(void *block, size_t size) {
    ++memory.reallocations;
    memory.sizes.push_back(size);
    if (memory.failReallocate || size > memory.limit) return nullptr;
    void *base = std::realloc(checkBlock(block), kBlockHeader + size + kGuardLength);
    return base ? armBlock(static_cast<unsigned char *>(base), size) : nullptr;
}

inline void testDeallocate(void *block) {
    std::free(checkBlock(block));
}

// A caller's scratch area with a guard run after its usable length.
struct Scratch {
    explicit Scratch(size_t length) : length(length), bytes(length + kGuardLength, static_cast<char>(kGuardByte)) {}
    char *data() { return bytes.data(); }
    bool guardIntact() const {
        for (size_t i = length; i < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) != kGuardByte) return false;
        return true;
    }
    size_t length;
    std::vector<char> bytes;
};

// One encoder call with the test hooks. Options are set on `hooks` before
// run(); defaults: compact, pass-through text, 10 fraction digits.
struct Encoder {
    EncoderHooks hooks{};
    Tally tally;
    char *result = nullptr;

    Encoder() {
        memory = TestMemory{};
        hooks.openValue = openNode;
        hooks.closeValue = closeNode;
        hooks.getText = nodeText;
        hooks.getInt64 = nodeInt64;
        hooks.getUInt64 = nodeUInt64;
        hooks.getInt32 = nodeInt32;
        hooks.getDouble = nodeDouble;
        hooks.nextItem = nextNodeItem;
        hooks.endItems = endNodeItems;
        hooks.itemValue = nodeItemValue;
        hooks.itemName = nodeItemName;
        hooks.dropObject = dropNode;
        hooks.allocate = testAllocate;
        hooks.reallocate = testReallocate;
        hooks.deallocate = testDeallocate;
        hooks.fractionDigits = 10;
        hooks.userData = &tally;
        tally.hooks = &hooks;
    }
    ~Encoder() { release(); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    char *run(Node *top, char *scratch = nullptr, size_t scratchLength = 0) {
        release();
        tally = Tally{};
        tally.hooks = &hooks;
        result = encodeDocument(top, &hooks, scratch, scratchLength);
        return result;
    }

    // The text of a successful call, without its terminating zero byte.
    std::string text() const {
        if (!result) return "<failed: " + std::string(hooks.errorText ? hooks.errorText : "no message") + ">";
        return std::string(result, static_cast<size_t>(hooks.outPos - result - 1));
    }

    // Whatever lies between outBegin and outPos (also after a failure).
    std::string written() const {
        if (!hooks.outBegin) return std::string();
        return std::string(hooks.outBegin, static_cast<size_t>(hooks.outPos - hooks.outBegin));
    }

    std::string error() const { return hooks.errorText ? hooks.errorText : ""; }

    // outBegin <= outPos <= outEnd, as the engine promises at all times.
    bool boundsHold() const { return hooks.outBegin <= hooks.outPos && hooks.outPos <= hooks.outEnd; }

    // Gives an owned area back (also done on destruction).
    void release() {
        if (hooks.outOwned && hooks.outBegin) hooks.deallocate(hooks.outBegin);
        hooks.outOwned = 0;
        hooks.outBegin = hooks.outPos = hooks.outEnd = nullptr;
    }
};

// Encodes a tree with the options given by `configure` and returns the text
// (or a "<failed: message>" marker).
template <typename Configure>
std::string encodeWith(Node *top, Configure configure) {
    Encoder encoder;
    configure(encoder.hooks);
    encoder.run(top);
    return encoder.text();
}

inline std::string encode(Node *top) {
    return encodeWith(top, [](EncoderHooks &) {});
}

}  // namespace quarl_test
