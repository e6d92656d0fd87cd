// The encoder core: the rarer steps of the set-up, the output area with its growth,
// and encodeDocument, the walk (walk.h) over the hooks of the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/attributes.h"
#include "engine/encode/encoder.h"
#include "engine/encode/walk.h"

namespace quarl {
namespace walk {

const char kNoMemory[] = "Could not reserve memory block";
const char kTooDeep[] = "Maximum recursion level reached";
const char kNoUtf8[] = "utf-8 encoding error";

namespace {

constexpr size_t kOwnAreaSize = 32768;

}  // namespace

QUARL_COLD char *failNoMemory(EncoderHooks *hooks) {
    hooks->errorText = kNoMemory;
    hooks->errorObject = nullptr;
    return nullptr;
}

QUARL_COLD void failValue(EncodedValue value, EncoderHooks *hooks, const char *message, char *pos) {
    hooks->outPos = pos;
    hooks->errorText = message;
    hooks->errorObject = value;
}

QUARL_COLD char *growOutput(EncoderHooks *hooks, char *pos, size_t needed) {
    hooks->outPos = pos;
    const size_t capacity = static_cast<size_t>(hooks->outEnd - hooks->outBegin);
    const size_t used = static_cast<size_t>(pos - hooks->outBegin);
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
    return hooks->outPos;
}

QUARL_COLD void fillMemoryFunctions(EncoderHooks *hooks) {
    if (!hooks->allocate) hooks->allocate = std::malloc;
    if (!hooks->reallocate) hooks->reallocate = std::realloc;
    if (!hooks->deallocate) hooks->deallocate = std::free;
}

QUARL_COLD bool takeOwnArea(EncodedValue value, EncoderHooks *hooks) {
    char *block = static_cast<char *>(hooks->allocate(kOwnAreaSize));
    if (!block) {
        hooks->outBegin = hooks->outPos = hooks->outEnd = nullptr;
        hooks->outOwned = 0;
        failValue(value, hooks, kNoMemory, nullptr);
        return false;
    }
    hooks->outBegin = hooks->outPos = block;
    hooks->outEnd = block + kOwnAreaSize;
    hooks->outOwned = 1;
    return true;
}

}  // namespace walk

namespace {

// The source of the record's own hooks: each call goes through the
// function pointer the caller installed.
struct HookSource {
    static char *grow(EncoderHooks *hooks, char *pos, size_t needed) {
        return walk::growOutput(hooks, pos, needed);
    }
    static void open(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        walk::prepareInfo(info, hooks);
        hooks->openValue(value, info, hooks);
    }
    static void close(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        hooks->closeValue(value, info);
    }
    static const char *getText(EncodedValue value, ValueInfo *info, size_t *length, EncoderHooks *hooks) {
        return hooks->getText(value, info, length);
    }
    static int64_t getInt64(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        return hooks->getInt64(value, info);
    }
    static uint64_t getUInt64(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        return hooks->getUInt64(value, info);
    }
    static int32_t getInt32(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        return hooks->getInt32(value, info);
    }
    static double getDouble(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        return hooks->getDouble(value, info);
    }
    // nextEntry when the record has it, else nextItem, itemValue and (in an
    // object) itemName, in that order.
    static int32_t nextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name,
                             size_t *nameLength, EncoderHooks *hooks) {
        if (hooks->nextEntry) return hooks->nextEntry(value, info, item, name, nameLength);
        if (!hooks->nextItem(value, info)) return 0;
        *item = hooks->itemValue(value, info);
        if (info->kind == KindObject) *name = hooks->itemName(value, info, nameLength);
        return 1;
    }
    static void endItems(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
        hooks->endItems(value, info);
    }
};

}  // namespace

char *encodeDocument(EncodedValue value, EncoderHooks *hooks, char *scratch, size_t scratchLength) {
    return walk::encodeWith<HookSource>(value, hooks, scratch, scratchLength);
}

}  // namespace quarl
