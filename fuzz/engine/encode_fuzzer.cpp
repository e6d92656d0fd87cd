// The encoder on value trees made from the fuzz bytes.
//
// The bytes give the options (ASCII-only, the escapes, indentation, the
// depth limit, fraction digits, a caller's scratch area and its size, an
// allocation that fails) and then a tree: every ValueKind, texts of arbitrary
// bytes or of code units handed over ready, integers at their bounds,
// doubles of any bit pattern, long chains of containers past the depth
// limit. The tree is written twice, once through nextEntry and once through
// nextItem/itemValue/itemName, and the walker checks on both that every
// value opened is closed exactly once and every container ended once, that
// nothing is fetched from a value that is not open, and that nothing is
// written after an error. A result must be the NUL-terminated text of the
// reported length, in ASCII-only mode with outHighBytes telling the truth;
// the two walks must agree; and a tree that makes valid JSON must read back
// through the decoder as the same values.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/decode/parser_state.h"
#include "engine/encode/encoder.h"
#include "fuzz_support.h"

namespace {

using namespace quarl_fuzz;

// Bounds that keep one input quick: nodes in a tree, the depth a tree may
// reach (more than the default limit of 1024, yet within the stack), and the
// largest output block handed out (a larger request fails like a full
// memory, which the engine must report).
constexpr size_t kMaxNodes = 20000;
constexpr size_t kMaxTextBytes = size_t(1) << 20;  // all texts of a tree together
constexpr int kMaxTreeDepth = 3000;
constexpr size_t kOutputLimit = size_t(1) << 25;
// Indentation widths up to this are scaled down to keep the output near
// kIndentBytes; wider ones cannot fit in kOutputLimit even once.
constexpr int32_t kWideIndent = 1 << 24;
constexpr size_t kIndentBytes = size_t(1) << 20;

constexpr const char *kInvalidMessage = "value of no JSON kind";

struct Node;

struct Member {
    bool named = true;
    std::vector<char> name;  // the bytes and a zero byte, exactly
    Node *value = nullptr;
};

struct Node {
    ValueKind kind = KindNull;
    int depth = 0;
    bool ready = false;          // openValue hands the scalar over in the ValueInfo
    bool readyEmpty = false;     // a container: handed over whole when it has no items
    bool reportInvalid = false;  // KindInvalid: openValue sets an error
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double number = 0;

    // Texts: UTF-8 bytes for getText (and for a ready text of form 0), with
    // their zero byte, in an exact-size block; or code units handed over
    // ready, again with a zero unit.
    std::vector<char> utf8;
    bool textMissing = false;  // getText gives null
    int32_t form = TextUtf8;
    std::vector<uint8_t> units1;
    std::vector<uint16_t> units2;
    std::vector<uint32_t> units4;
    size_t unitCount = 0;
    bool unitSurrogate = false;
    // What a reader of the JSON text must get back; valid when known.
    std::u32string codePoints;
    bool codePointsKnown = false;

    std::vector<Member> items;

    // Per walk.
    int opened = 0;
    int readyOpened = 0;
    int closed = 0;
    int ended = 0;
    bool isOpen = false;
    bool exhausted = false;
    size_t next = 0;  // items handed out
    int calls = 0;    // hook calls other than openValue
};

// Per-value state of the walker, allocated in openValue and freed in
// closeValue, so that a close missing shows as a leak and a second one as a
// double free.
struct Cursor {
    Node *node;
};

// MARK: the output memory

// The encoder's output area; requests above kOutputLimit fail.
struct OutputBlocks {
    static constexpr const char *kName = "output";
    static constexpr size_t kSizeLimit = kOutputLimit;
};
using OutputLog = BlockLog<OutputBlocks>;

// MARK: the tree

bool isScalar(ValueKind kind) { return kind >= KindNull && kind <= KindText; }
bool isContainer(ValueKind kind) { return kind == KindArray || kind == KindObject; }

// Strict UTF-8 (no surrogates, nothing above U+10FFFF, no overlong forms)
// to code points; false when the bytes are not that.
bool strictUtf8(const char *bytes, size_t length, std::u32string *out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char *end = p + length;
    out->clear();
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            out->push_back(lead);
            ++p;
            continue;
        }
        int count;
        uint32_t point;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (end - p < count) return false;
        for (int i = 1; i < count; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            point = point << 6 | (p[i] & 0x3F);
        }
        if ((count == 3 && point < 0x800) || (count == 4 && (point < 0x10000 || point > 0x10FFFF))) return false;
        if (point >= 0xD800 && point <= 0xDFFF) return false;
        out->push_back(point);
        p += count;
    }
    return true;
}

// UTF-8 with surrogates written as three bytes each, as a caller with a
// lenient converter might hand them over.
void appendLenientUtf8(std::vector<char> *out, uint32_t point) {
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (point >> 6)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

// An exact-size copy with the zero byte after it.
std::vector<char> withZero(const std::string &bytes) {
    std::vector<char> out(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return out;
}

const int32_t kInt32s[] = {0, 1, -1, 9, 10, 99, 100, -100, 2147483647, -2147483647 - 1, 1000000000, -999999999};
const int64_t kInt64s[] = {0,
                           -1,
                           INT64_MAX,
                           INT64_MIN,
                           INT64_MIN + 1,
                           4294967295LL,
                           4294967296LL,
                           -4294967296LL,
                           999999999999999999LL,
                           1000000000000000000LL,
                           -1000000000000000000LL,
                           9007199254740993LL};
const uint64_t kUInt64s[] = {0,
                             1,
                             UINT64_MAX,
                             UINT64_MAX - 1,
                             uint64_t{1} << 63,
                             (uint64_t{1} << 63) - 1,
                             10000000000000000000ULL,
                             9999999999999999999ULL,
                             uint64_t{1} << 32};
const double kDoubles[] = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           1.5,
                           2.5,
                           0.1,
                           1.0 / 3,
                           0.05,
                           0.95,
                           0.9999999999999999,
                           123456.789,
                           1e15,
                           1e16,
                           -1e16,
                           1e16 + 2,
                           9999999999999998.0,
                           1e17,
                           1e-5,
                           1e-15,
                           1e-16,
                           5e-324,
                           2.2250738585072014e-308,
                           1.7976931348623157e308,
                           -1.7976931348623157e308,
                           9007199254740993.0,
                           4503599627370495.5,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};

template <typename T, size_t N>
T pick(FuzzedDataProvider &in, const T (&table)[N]) {
    return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

class Tree {
public:
    std::deque<Node> nodes;
    std::set<const Node *> members;  // for telling the engine's pointers apart
    int deepest = 0;
    size_t textBytes = 0;
    size_t depthSum = 0;  // of all nodes: the lines' indentation, in levels

    Node *make(ValueKind kind, int depth) {
        nodes.emplace_back();
        Node *node = &nodes.back();
        node->kind = kind;
        node->depth = depth;
        members.insert(node);
        if (depth > deepest) deepest = depth;
        depthSum += static_cast<size_t>(depth) + 1;
        return node;
    }

    Node *build(FuzzedDataProvider &in, int depth) {
        if (nodes.size() >= kMaxNodes || in.remaining_bytes() == 0 || depth >= kMaxTreeDepth) {
            return make(KindNull, depth);
        }
        const uint8_t selector = in.ConsumeIntegral<uint8_t>();
        const unsigned choice = selector % 13;
        const unsigned flags = selector / 13;
        if (choice == 11) return chain(in, depth);
        const ValueKind kind = choice == 12 ? KindText : static_cast<ValueKind>(choice);
        Node *node = make(kind, depth);
        // Ready scalars are common in real callers; a stray flag on another
        // kind must be ignored.
        node->ready = isScalar(kind) ? (flags & 1) != 0 : (flags & 7) == 7;
        node->readyEmpty = isContainer(kind) && (flags & 5) == 1;
        node->reportInvalid = (flags & 2) != 0;
        switch (kind) {
        case KindInt32:
            node->integer = (flags & 4) ? pick(in, kInt32s) : in.ConsumeIntegral<int32_t>();
            break;
        case KindInt64:
            node->integer = (flags & 4) ? pick(in, kInt64s) : in.ConsumeIntegral<int64_t>();
            break;
        case KindUInt64:
            node->unsignedInteger = (flags & 4) ? pick(in, kUInt64s) : in.ConsumeIntegral<uint64_t>();
            break;
        case KindDouble:
            if (flags & 4) {
                node->number = pick(in, kDoubles);
            } else {
                const uint64_t bits = in.ConsumeIntegral<uint64_t>();
                std::memcpy(&node->number, &bits, sizeof bits);
            }
            break;
        case KindText:
            text(in, node, flags);
            break;
        case KindArray:
        case KindObject: {
            const size_t count = in.ConsumeIntegralInRange<size_t>(0, 12);
            for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
                Member member;
                if (kind == KindObject) name(in, &member);
                member.value = build(in, depth + 1);
                node->items.push_back(std::move(member));
            }
            break;
        }
        default:
            break;
        }
        return node;
    }

private:
    // Nested containers, one in the next, to the depth limit and past it.
    Node *chain(FuzzedDataProvider &in, int depth) {
        const int length = in.ConsumeIntegralInRange<int>(1, 1100);
        const uint8_t pattern = in.ConsumeIntegral<uint8_t>();
        Node *top = nullptr;
        Node *outer = nullptr;
        int level = depth;
        for (int i = 0; i < length && level < kMaxTreeDepth - 1 && nodes.size() < kMaxNodes; ++i, ++level) {
            const bool object = (pattern >> (i % 8)) & 1;
            Node *node = make(object ? KindObject : KindArray, level);
            if (outer) attach(outer, node);
            else top = node;
            outer = node;
        }
        Node *inner = build(in, level);
        if (!outer) return inner;
        attach(outer, inner);
        return top;
    }

    static void attach(Node *container, Node *item) {
        Member member;
        if (container->kind == KindObject) member.name = withZero("k");
        member.value = item;
        container->items.push_back(std::move(member));
    }

    // Fewer repeats once the tree's texts grow large.
    size_t budget(size_t repeat, size_t pieceLength) {
        if (pieceLength == 0) return repeat;
        const size_t left = textBytes < kMaxTextBytes ? kMaxTextBytes - textBytes : 0;
        if (repeat * pieceLength > left) repeat = left / pieceLength ? left / pieceLength : 1;
        textBytes += repeat * pieceLength;
        return repeat;
    }

    void name(FuzzedDataProvider &in, Member *member) {
        const uint8_t selector = in.ConsumeIntegral<uint8_t>();
        if (selector == 255) {
            member->named = false;  // itemName gives null
            return;
        }
        const size_t length = selector >= 240 ? in.ConsumeIntegralInRange<size_t>(0, 200) : selector % 12;
        member->name = withZero(in.ConsumeBytesAsString(length));
        textBytes += length;
    }

    // One code unit of a ready text: ASCII most often (the fast runs), else
    // any unit of the form, surrogates included.
    static uint32_t unit(FuzzedDataProvider &in, int32_t form) {
        const uint8_t first = in.ConsumeIntegral<uint8_t>();
        if (form == TextUnits1 || first < 0x80) return first;
        if (form == TextUnits2 || first < 0xC0) return in.ConsumeIntegral<uint16_t>();
        return in.ConsumeIntegral<uint32_t>() % 0x110000;
    }

    void text(FuzzedDataProvider &in, Node *node, unsigned flags) {
        const uint8_t shape = in.ConsumeIntegral<uint8_t>();
        // Long texts by repetition: past the output's first blocks and the
        // escapers' block loops.
        size_t repeat = shape >= 0xF0 ? in.ConsumeIntegralInRange<size_t>(2, 700) : 1;
        node->textMissing = (shape & 0x0F) == 0x0F;
        static const int32_t kForms[] = {TextUtf8, TextUnits1, TextUnits2, TextUnits4};
        node->form = node->ready ? kForms[(shape >> 4) & 3] : TextUtf8;
        if (node->form == TextUtf8) {
            const size_t length = (flags & 4) ? in.ConsumeIntegralInRange<size_t>(0, 64) : shape % 20;
            const std::string piece = in.ConsumeBytesAsString(length);
            repeat = budget(repeat, piece.size());
            std::string bytes;
            for (size_t i = 0; i < repeat; ++i) bytes += piece;
            node->utf8 = withZero(bytes);
            // A ready text of form 0 is never asked for by getText.
            if (node->ready) node->textMissing = false;
            node->codePointsKnown = !node->textMissing && strictUtf8(bytes.data(), bytes.size(), &node->codePoints);
            return;
        }
        const size_t count = in.ConsumeIntegralInRange<size_t>(0, 40);
        std::u32string piece;
        for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) piece.push_back(unit(in, node->form));
        repeat = budget(repeat, piece.size() * node->form);
        std::u32string all;
        for (size_t i = 0; i < repeat; ++i) all += piece;
        node->unitCount = all.size();
        std::vector<char> lenient;
        for (char32_t u : all) {
            if (u >= 0xD800 && u <= 0xDFFF) node->unitSurrogate = true;
            appendLenientUtf8(&lenient, u);
        }
        switch (node->form) {
        case TextUnits1:
            node->units1.assign(all.begin(), all.end());
            node->units1.push_back(0);
            break;
        case TextUnits2:
            node->units2.assign(all.begin(), all.end());
            node->units2.push_back(0);
            break;
        default:
            node->units4.assign(all.begin(), all.end());
            node->units4.push_back(0);
            break;
        }
        // Units with a surrogate have no UTF-8: the engine falls back to
        // getText, which may give the lenient bytes or nothing.
        node->utf8 = withZero(std::string(lenient.begin(), lenient.end()));
        node->codePoints = all;
        node->codePointsKnown = !node->unitSurrogate;
    }
};

// MARK: the walker

struct Walk {
    EncoderHooks *hooks = nullptr;
    Tree *tree = nullptr;
    bool entries = false;  // through nextEntry
    int liveCursors = 0;
    // Where outPos stood at the first hook call after an error, and whether
    // it moved after that.
    char *positionAtError = nullptr;
    bool wroteAfterError = false;
};

Walk *walkOf(ValueInfo *info) { return static_cast<Walk *>(info->userData); }

Node *nodeOf(EncodedValue value, ValueInfo *info, const char *what) {
    Walk *walk = walkOf(info);
    Node *node = static_cast<Node *>(value);
    FUZZ_CHECK(walk->tree->members.count(node), "%s: not a value of the tree", what);
    if (walk->hooks->errorText) {
        if (!walk->positionAtError) walk->positionAtError = walk->hooks->outPos;
        else if (walk->hooks->outPos != walk->positionAtError) walk->wroteAfterError = true;
    }
    return node;
}

// A getter or iterator call: the value must be open, and its cursor the one
// openValue attached.
Node *openNode(EncodedValue value, ValueInfo *info, const char *what) {
    Node *node = nodeOf(value, info, what);
    FUZZ_CHECK(node->isOpen, "%s on a value that is not open (kind %d)", what, node->kind);
    FUZZ_CHECK(info->walker && static_cast<Cursor *>(info->walker)->node == node, "%s with a stranger's ValueInfo",
               what);
    ++node->calls;
    return node;
}

void openValue(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
    Walk *walk = walkOf(info);
    FUZZ_CHECK(walk == hooks->userData && hooks == walk->hooks, "openValue without the call's userData");
    Node *node = nodeOf(value, info, "openValue");
    FUZZ_CHECK(info->ready == 0, "ready not cleared before openValue");
    FUZZ_CHECK(node->opened == 0, "value opened a second time");
    ++node->opened;
    info->kind = node->kind;
    if (node->kind == KindInvalid) {
        // Nothing more comes for this value; a caller may report it.
        if (node->reportInvalid && !hooks->errorText) {
            hooks->errorText = kInvalidMessage;
            hooks->errorObject = value;
        }
        if (node->ready) info->ready = 1;
        return;
    }
    if (node->ready && isScalar(node->kind)) {
        info->ready = 1;
        ++node->readyOpened;
        switch (node->kind) {
        case KindInt32: info->number.asInt32 = static_cast<int32_t>(node->integer); break;
        case KindInt64: info->number.asInt64 = node->integer; break;
        case KindUInt64: info->number.asUInt64 = node->unsignedInteger; break;
        case KindDouble: info->number.asDouble = node->number; break;
        case KindText:
            info->textForm = node->form;
            switch (node->form) {
            case TextUtf8:
                info->text = node->utf8.data();
                info->textLength = node->utf8.size() - 1;
                break;
            case TextUnits1: info->text = node->units1.data(); info->textLength = node->unitCount; break;
            case TextUnits2: info->text = node->units2.data(); info->textLength = node->unitCount; break;
            default: info->text = node->units4.data(); info->textLength = node->unitCount; break;
            }
            break;
        default:
            break;
        }
        return;
    }
    if (node->readyEmpty && node->items.empty()) {
        // Nothing more comes for it: no item hook, no end, no close.
        info->ready = kReadyEmpty;
        ++node->readyOpened;
        return;
    }
    if (node->ready) info->ready = 1;  // stray on a container: must be ignored
    info->walker = new Cursor{node};
    ++walk->liveCursors;
    node->isOpen = true;
}

void closeValue(EncodedValue value, ValueInfo *info) {
    Node *node = openNode(value, info, "closeValue");
    if (isContainer(node->kind)) FUZZ_CHECK(node->ended == 1, "container closed before its items ended");
    delete static_cast<Cursor *>(info->walker);
    info->walker = nullptr;
    --walkOf(info)->liveCursors;
    node->isOpen = false;
    ++node->closed;
}

const char *getText(EncodedValue value, ValueInfo *info, size_t *length) {
    Node *node = nodeOf(value, info, "getText");
    FUZZ_CHECK(node->kind == KindText, "getText on kind %d", node->kind);
    if (node->readyOpened) {
        // Only a ready text of code units with a surrogate falls back here.
        FUZZ_CHECK(node->form != TextUtf8 && node->unitSurrogate, "getText on a ready text without a surrogate");
        ++node->calls;
    } else {
        openNode(value, info, "getText");
    }
    if (node->textMissing) return nullptr;
    *length = node->utf8.size() - 1;
    return node->utf8.data();
}

template <ValueKind Kind>
Node *scalarNode(EncodedValue value, ValueInfo *info, const char *what) {
    Node *node = openNode(value, info, what);
    FUZZ_CHECK(node->kind == Kind, "%s on kind %d", what, node->kind);
    return node;
}

int64_t getInt64(EncodedValue value, ValueInfo *info) {
    return scalarNode<KindInt64>(value, info, "getInt64")->integer;
}
uint64_t getUInt64(EncodedValue value, ValueInfo *info) {
    return scalarNode<KindUInt64>(value, info, "getUInt64")->unsignedInteger;
}
int32_t getInt32(EncodedValue value, ValueInfo *info) {
    return static_cast<int32_t>(scalarNode<KindInt32>(value, info, "getInt32")->integer);
}
double getDouble(EncodedValue value, ValueInfo *info) {
    return scalarNode<KindDouble>(value, info, "getDouble")->number;
}

Node *iterated(EncodedValue value, ValueInfo *info, const char *what) {
    Node *node = openNode(value, info, what);
    FUZZ_CHECK(isContainer(node->kind), "%s on kind %d", what, node->kind);
    return node;
}

// Any nonzero answer means an item: several are given in turn.
int32_t advance(Node *node) {
    FUZZ_CHECK(!node->exhausted, "items asked for after the end");
    FUZZ_CHECK(!node->ended, "items asked for after endItems");
    if (node->next >= node->items.size()) {
        node->exhausted = true;
        return 0;
    }
    ++node->next;
    static const int32_t kAnswers[] = {1, -1, 7, INT32_MIN};
    return kAnswers[node->next % 4];
}

int32_t nextItem(EncodedValue value, ValueInfo *info) {
    Node *node = iterated(value, info, "nextItem");
    FUZZ_CHECK(!walkOf(info)->entries, "nextItem used beside nextEntry");
    return advance(node);
}

void endItems(EncodedValue value, ValueInfo *info) {
    Node *node = iterated(value, info, "endItems");
    FUZZ_CHECK(node->exhausted, "endItems before the items ran out");
    FUZZ_CHECK(!node->ended, "endItems a second time");
    ++node->ended;
}

const Member &currentMember(Node *node, const char *what) {
    FUZZ_CHECK(node->next > 0 && !node->exhausted, "%s with no current item", what);
    return node->items[node->next - 1];
}

EncodedValue itemValue(EncodedValue value, ValueInfo *info) {
    Node *node = iterated(value, info, "itemValue");
    return currentMember(node, "itemValue").value;
}

const char *itemName(EncodedValue value, ValueInfo *info, size_t *length) {
    Node *node = iterated(value, info, "itemName");
    FUZZ_CHECK(node->kind == KindObject, "itemName on an array");
    const Member &member = currentMember(node, "itemName");
    if (!member.named) return nullptr;
    *length = member.name.size() - 1;
    return member.name.data();
}

int32_t nextEntry(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name, size_t *nameLength) {
    Node *node = iterated(value, info, "nextEntry");
    FUZZ_CHECK(walkOf(info)->entries, "nextEntry used though unset");
    const int32_t answer = advance(node);
    if (!answer) return 0;
    const Member &member = node->items[node->next - 1];
    *item = member.value;
    if (node->kind == KindObject) {
        *name = member.named ? member.name.data() : nullptr;
        *nameLength = member.named ? member.name.size() - 1 : 0;
    }
    return answer;
}

void dropObject(EncodedValue) { fault("dropObject called by the engine"); }

// MARK: one call

struct Options {
    int32_t asciiOnly = 0;
    int32_t escapeHtml = 0;
    int32_t escapeSlash = 0;
    int32_t orderKeys = 0;
    int32_t indentWidth = 0;
    int32_t maxDepth = 0;
    int32_t fractionDigits = 10;
    int32_t shortestDoubles = 0;
    bool scratchGiven = false;
    size_t scratchLength = 0;
    int failFrom = 0;
};

Options readOptions(FuzzedDataProvider &in) {
    Options o;
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    o.asciiOnly = flags & 1;
    o.escapeHtml = (flags >> 1) & 1;
    o.escapeSlash = (flags >> 2) & 1;
    o.orderKeys = (flags >> 3) & 1;
    o.shortestDoubles = (flags >> 4) & 1;

    const uint8_t indent = in.ConsumeIntegral<uint8_t>();
    static const int32_t kOddIndents[] = {INT32_MAX, INT32_MIN, 1 << 28, 4096, 100};
    o.indentWidth = indent < 251 ? static_cast<int32_t>(indent % 12) - 3 : kOddIndents[indent - 251];

    const uint8_t depth = in.ConsumeIntegral<uint8_t>();
    static const int32_t kOddDepths[] = {0, -1, INT32_MIN, 1024, 1025, 1023, 2000, kMaxTreeDepth + 10};
    o.maxDepth = depth < 200 ? static_cast<int32_t>(depth % 40) : kOddDepths[depth % 8];

    const uint8_t digits = in.ConsumeIntegral<uint8_t>();
    static const int32_t kOddDigits[] = {INT32_MIN, INT32_MAX, -1, 16};
    o.fractionDigits = digits < 240 ? static_cast<int32_t>(digits % 16) : kOddDigits[digits % 4];

    const uint8_t scratch = in.ConsumeIntegral<uint8_t>();
    if (scratch >= 128) {
        o.scratchGiven = true;
        // A zero length means no scratch at all; sizes from one byte on.
        o.scratchLength = scratch == 255 ? 65536 : scratch == 254 ? 0 : static_cast<size_t>(scratch - 127) * 5 - 4;
    }

    const uint8_t failing = in.ConsumeIntegral<uint8_t>();
    if (failing >= 224) o.failFrom = failing - 223;  // 1 to 32
    return o;
}

struct Result {
    bool succeeded = false;
    std::string text;
    const char *errorText = nullptr;
    EncodedValue errorObject = nullptr;
};

FUZZ_UNTRACED void resetWalk(Tree &tree) {
    for (Node &node : tree.nodes) {
        node.opened = node.readyOpened = node.closed = node.ended = node.calls = 0;
        node.isOpen = node.exhausted = false;
        node.next = 0;
    }
}

// Every value opened at most once, closed once unless it was ready or
// invalid, every container ended once, and nothing called on a value that
// was never opened.
FUZZ_UNTRACED void checkBalance(const Tree &tree) {
    for (const Node &node : tree.nodes) {
        FUZZ_CHECK(node.opened <= 1, "value opened %d times", node.opened);
        if (!node.opened) {
            FUZZ_CHECK(node.calls == 0 && node.closed == 0, "hooks called on a value never opened");
            continue;
        }
        if (node.kind == KindInvalid || node.readyOpened) {
            FUZZ_CHECK(node.closed == 0, "closeValue on a value of kind %d that %s", node.kind,
                       node.readyOpened ? "was ready" : "is invalid");
            if (node.readyOpened) {
                FUZZ_CHECK(node.calls == 0 || (node.kind == KindText && node.unitSurrogate),
                           "getter called on a ready value of kind %d", node.kind);
            }
            continue;
        }
        FUZZ_CHECK(node.closed == 1, "value of kind %d closed %d times", node.kind, node.closed);
        if (isContainer(node.kind)) FUZZ_CHECK(node.ended == 1, "container ended %d times", node.ended);
    }
}

FUZZ_UNTRACED bool hasHighByte(const std::string &text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return true;
    }
    return false;
}

// Bytes that never stand unescaped in the output: control bytes (but the
// newlines of indentation), and those the escaping options ask for. None
// of them can come from punctuation, numbers or literals either.
FUZZ_UNTRACED void checkEscapes(const std::string &text, const EncoderHooks &hooks) {
    size_t backslashes = 0;  // the run just before the byte
    for (unsigned char c : text) {
        FUZZ_CHECK(c >= 0x20 || (c == '\n' && hooks.indentWidth > 0), "raw control byte %#x in the output", c);
        FUZZ_CHECK(!hooks.escapeHtml || (c != '<' && c != '>' && c != '&'), "raw '%c' with escapeHtml", c);
        // With escapeSlash a slash stands only in its escape.
        FUZZ_CHECK(!hooks.escapeSlash || c != '/' || backslashes % 2 == 1, "raw '/' with escapeSlash");
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
}

FUZZ_UNTRACED bool everyValueOpened(const Tree &tree) {
    for (const Node &node : tree.nodes) {
        if (node.opened != 1) return false;
    }
    return true;
}

Result encodeOnce(Tree &tree, Node *top, const Options &o, bool entries) {
    resetWalk(tree);
    OutputLog::current() = OutputLog();
    OutputLog::current().failFrom = o.failFrom;

    EncoderHooks hooks{};
    Walk walk;
    walk.hooks = &hooks;
    walk.tree = &tree;
    walk.entries = entries;
    hooks.openValue = openValue;
    hooks.closeValue = closeValue;
    hooks.getText = getText;
    hooks.getInt64 = getInt64;
    hooks.getUInt64 = getUInt64;
    hooks.getInt32 = getInt32;
    hooks.getDouble = getDouble;
    hooks.nextItem = nextItem;
    hooks.endItems = endItems;
    hooks.itemValue = itemValue;
    hooks.itemName = itemName;
    hooks.dropObject = dropObject;
    hooks.nextEntry = entries ? nextEntry : nullptr;
    hooks.allocate = OutputLog::allocate;
    hooks.reallocate = OutputLog::reallocate;
    hooks.deallocate = OutputLog::deallocate;
    hooks.maxDepth = o.maxDepth;
    hooks.fractionDigits = o.fractionDigits;
    hooks.shortestDoubles = o.shortestDoubles;
    hooks.asciiOnly = o.asciiOnly;
    hooks.escapeHtml = o.escapeHtml;
    hooks.escapeSlash = o.escapeSlash;
    hooks.orderKeys = o.orderKeys;
    hooks.indentWidth = o.indentWidth;
    hooks.userData = &walk;

    // The caller's scratch, in an exact-size block so that a write past
    // its end is caught.
    std::unique_ptr<char[]> scratch;
    if (o.scratchGiven) scratch.reset(new char[o.scratchLength ? o.scratchLength : 1]);
    char *const result = encodeDocument(top, &hooks, scratch.get(), o.scratchLength);

    FUZZ_CHECK(hooks.outBegin <= hooks.outPos && hooks.outPos <= hooks.outEnd, "output bounds out of order");
    FUZZ_CHECK(!walk.wroteAfterError, "output written after an error");
    FUZZ_CHECK(walk.liveCursors == 0, "%d values left open", walk.liveCursors);
    if (hooks.outOwned) {
        FUZZ_CHECK(OutputLog::current().live.count(hooks.outBegin), "owned output is no block handed out");
    } else if (scratch && o.scratchLength) {
        FUZZ_CHECK(hooks.outBegin == scratch.get(), "output neither owned nor in the scratch");
    } else {
        FUZZ_CHECK(!result, "success without an output area");
    }

    checkBalance(tree);

    Result r;
    r.succeeded = result != nullptr;
    r.errorText = hooks.errorText;
    r.errorObject = hooks.errorObject;
    if (result) {
        FUZZ_CHECK(!hooks.errorText, "success with an error: %s", hooks.errorText);
        FUZZ_CHECK(result == hooks.outBegin, "result is not outBegin");
        FUZZ_CHECK(hooks.outPos > result, "result without its zero byte");
        const size_t length = static_cast<size_t>(hooks.outPos - result - 1);
        FUZZ_CHECK(result[length] == '\0', "result not NUL-terminated at its length");
        FUZZ_CHECK(std::strlen(result) == length, "zero byte inside the result (at %zu of %zu)", std::strlen(result),
                   length);
        FUZZ_CHECK(hooks.depth == 0, "depth %d after success", hooks.depth);
        FUZZ_CHECK(everyValueOpened(tree), "success without opening every value");
        r.text.assign(result, length);
        const bool high = hasHighByte(r.text);
        checkEscapes(r.text, hooks);
        if (o.asciiOnly) {
            FUZZ_CHECK(!high || hooks.outHighBytes == 1, "bytes of 0x80 and above with outHighBytes %d",
                       hooks.outHighBytes);
        } else {
            FUZZ_CHECK(hooks.outHighBytes == 1, "outHighBytes %d without ASCII-only", hooks.outHighBytes);
        }
    } else {
        FUZZ_CHECK(hooks.errorText && *hooks.errorText, "failure without a message");
        FUZZ_CHECK(!hooks.errorObject || tree.members.count(static_cast<Node *>(hooks.errorObject)),
                   "errorObject is not a value of the tree");
    }
    if (hooks.outOwned && hooks.outBegin) hooks.deallocate(hooks.outBegin);
    FUZZ_CHECK(OutputLog::current().live.empty(), "an output block other than the area was left");
    return r;
}

// MARK: what the tree must give

struct Expectation {
    bool mustFail = false;     // some value cannot be written
    bool mayFail = false;      // the memory, or texts the ASCII-only mode may refuse
    bool validJson = true;     // success must give JSON that reads back
};

int32_t effectiveDepth(int32_t maxDepth) { return maxDepth < 1 ? quarl::kMaxDepth : maxDepth; }

FUZZ_UNTRACED Expectation expect(const Tree &tree, const Options &o) {
    Expectation e;
    if (o.failFrom) e.mayFail = true;
    const int32_t limit = effectiveDepth(o.maxDepth);
    for (const Node &node : tree.nodes) {
        if (node.depth > limit) e.mustFail = true;
        switch (node.kind) {
        case KindInvalid:
            if (node.reportInvalid) e.mustFail = true;
            e.validJson = false;
            break;
        case KindDouble:
            if (!std::isfinite(node.number)) e.mustFail = true;
            // The exponent form rounds to 16 digits, which can take the
            // largest doubles past the range of a reader.
            if (!o.shortestDoubles && std::fabs(node.number) >= 1.797693134862315e308) e.validJson = false;
            break;
        case KindText: {
            const bool viaGetter = !node.ready || (node.form != TextUtf8 && node.unitSurrogate);
            if (viaGetter && node.textMissing) e.mustFail = true;
            if (!node.codePointsKnown) {
                e.validJson = false;
                // Only text as UTF-8 is checked, and only in ASCII-only mode.
                if (o.asciiOnly && viaGetter) e.mayFail = true;
                if (o.asciiOnly && node.ready && node.form == TextUtf8) e.mayFail = true;
            }
            break;
        }
        default:
            break;
        }
        if (node.kind != KindObject) continue;
        for (const Member &member : node.items) {
            if (!member.named) {
                e.validJson = false;
                continue;
            }
            std::u32string ignored;
            if (!strictUtf8(member.name.data(), member.name.size() - 1, &ignored)) {
                e.validJson = false;
                if (o.asciiOnly) e.mayFail = true;
            }
        }
    }
    // The reader takes containers only to its own depth limit.
    if (tree.deepest >= static_cast<int>(quarl::kMaxDepth)) e.validJson = false;
    // Indentation so wide that the output may outgrow the memory given.
    if (o.indentWidth > kWideIndent) e.mayFail = true;
    return e;
}

// MARK: reading back

using Wide = __int128;

bool integerOf(const Value *v, Wide *out) {
    switch (v->maker) {
    case Maker::Int32:
    case Maker::Int64: *out = v->integer; return true;
    case Maker::UInt64: *out = static_cast<Wide>(v->unsignedInteger); return true;
    default: return false;
    }
}

std::string describeNode(const Node *node) {
    return "kind " + std::to_string(node->kind) + " at depth " + std::to_string(node->depth);
}

FUZZ_UNTRACED void requireReadBack(const Node *node, const Value *v, const Options &o) {
    FUZZ_CHECK(v, "read back nothing for %s", describeNode(node).c_str());
    Wide integer = 0;
    switch (node->kind) {
    case KindNull: FUZZ_CHECK(v->maker == Maker::Null, "null read back as %s", DecodeBuilder::describe(v).c_str()); return;
    case KindTrue: FUZZ_CHECK(v->maker == Maker::True, "true read back as %s", DecodeBuilder::describe(v).c_str()); return;
    case KindFalse:
        FUZZ_CHECK(v->maker == Maker::False, "false read back as %s", DecodeBuilder::describe(v).c_str());
        return;
    case KindInt32:
    case KindInt64:
    case KindUInt64: {
        const Wide expected = node->kind == KindInt32 ? Wide{static_cast<int32_t>(node->integer)}
                              : node->kind == KindInt64 ? Wide{node->integer}
                                                        : static_cast<Wide>(node->unsignedInteger);
        FUZZ_CHECK(integerOf(v, &integer) && integer == expected, "integer %s read back as %s",
                   std::to_string(static_cast<long double>(expected)).c_str(), DecodeBuilder::describe(v).c_str());
        return;
    }
    case KindDouble: {
        long double read;
        if (integerOf(v, &integer)) read = static_cast<long double>(integer);
        else if (v->maker == Maker::Double) read = v->number;
        else fault("double %a read back as %s", node->number, DecodeBuilder::describe(v).c_str());
        const long double x = node->number;
        const long double magnitude = std::fabs(x);
        const int digits = o.fractionDigits < 0 || o.fractionDigits > 15 ? 15 : o.fractionDigits;
        // Fixed point is off by at most half its last digit; the exponent
        // form keeps 16 significant digits. The reader adds its own half
        // unit in the last place. The shortest form reads back exactly, as
        // this reader rounds correctly.
        const long double tolerance = o.shortestDoubles ? 0
                                      : magnitude > 1e16L ? magnitude * 1e-15L
                                                        : 0.5L * std::pow(10.0L, -digits) * (1 + 1e-9L) +
                                                              std::ldexp(std::fmax(magnitude, 1.0L), -51);
        FUZZ_CHECK(std::fabs(read - x) <= tolerance, "double %a with %d digits read back as %s", node->number, digits,
                   DecodeBuilder::describe(v).c_str());
        return;
    }
    case KindText:
        FUZZ_CHECK(v->maker == Maker::String && sameText(*v, node->codePoints), "text %s read back as %s",
                   DecodeBuilder::quote(node->codePoints).c_str(), DecodeBuilder::describe(v).c_str());
        return;
    case KindArray:
    case KindObject: {
        const bool object = node->kind == KindObject;
        FUZZ_CHECK(v->maker == (object ? Maker::Object : Maker::Array), "%s read back as %s",
                   describeNode(node).c_str(), DecodeBuilder::describe(v).c_str());
        const size_t per = object ? 2 : 1;
        FUZZ_CHECK(v->items.size() == node->items.size() * per, "%s with %zu items read back with %zu",
                   describeNode(node).c_str(), node->items.size(), v->items.size() / per);
        for (size_t i = 0; i < node->items.size(); ++i) {
            const Member &member = node->items[i];
            if (object) {
                std::u32string name;
                strictUtf8(member.name.data(), member.name.size() - 1, &name);
                const Value *key = v->items[2 * i];
                FUZZ_CHECK(key->maker == Maker::String && sameText(*key, name), "name %s read back as %s",
                           DecodeBuilder::quote(name).c_str(), DecodeBuilder::describe(key).c_str());
            }
            requireReadBack(member.value, v->items[per * i + per - 1], o);
        }
        return;
    }
    default:
        fault("read back a value of kind %d", node->kind);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider in(bytes, size);
    Options options = readOptions(in);
    Tree tree;
    Node *top = tree.build(in, 0);
    // Indentation grows with the square of a chain's length: keep a deep
    // tree's output near a megabyte (the deepest chains go compact). Widths
    // that cannot fit even once stay, for the growth checks.
    if (options.indentWidth > 0 && options.indentWidth <= kWideIndent) {
        const size_t most = kIndentBytes / (2 * tree.depthSum);
        if (static_cast<size_t>(options.indentWidth) > most) {
            options.indentWidth = most ? static_cast<int32_t>(most) : tree.depthSum <= kIndentBytes ? 1 : 0;
        }
    }

    // For looking into a saved input: what the bytes made.
    static const bool verbose = std::getenv("QUARL_FUZZ_VERBOSE") != nullptr;
    if (verbose) {
        std::fprintf(stderr,
                     "options: ascii %d html %d slash %d indent %d maxDepth %d digits %d scratch %s%zu failFrom %d; "
                     "tree: %zu nodes, %d deep, %zu text bytes\n",
                     options.asciiOnly, options.escapeHtml, options.escapeSlash, options.indentWidth, options.maxDepth,
                     options.fractionDigits, options.scratchGiven ? "" : "none ", options.scratchLength,
                     options.failFrom, tree.nodes.size(), tree.deepest, tree.textBytes);
    }

    const Result entries = encodeOnce(tree, top, options, true);
    const Result items = encodeOnce(tree, top, options, false);
    FUZZ_CHECK(entries.succeeded == items.succeeded && entries.text == items.text &&
                   (entries.errorText == nullptr) == (items.errorText == nullptr) &&
                   (!entries.errorText || std::strcmp(entries.errorText, items.errorText) == 0) &&
                   entries.errorObject == items.errorObject,
               "nextEntry and nextItem walks differ: %s against %s",
               entries.succeeded ? entries.text.c_str() : entries.errorText,
               items.succeeded ? items.text.c_str() : items.errorText);
    if (verbose) {
        std::fprintf(stderr, "result: %s\n",
                     entries.succeeded ? (std::to_string(entries.text.size()) + " bytes").c_str() : entries.errorText);
    }

    const Expectation e = expect(tree, options);
    if (e.mustFail) {
        FUZZ_CHECK(!entries.succeeded, "a tree that cannot be written gave %s", entries.text.c_str());
        return 0;
    }
    if (!e.mayFail) FUZZ_CHECK(entries.succeeded, "a writable tree failed: %s", entries.errorText);
    if (!entries.succeeded) return 0;
    if (options.asciiOnly && e.validJson) {
        FUZZ_CHECK(!hasHighByte(entries.text), "a byte of 0x80 or above in ASCII-only output of valid texts");
    }
    if (!e.validJson) return 0;

    // Valid JSON of the same values: read it back.
    std::vector<char> text = withZero(entries.text);
    DecodeBuilder reader(true, false);
    Value *root = reader.decode(text.data(), entries.text.size());
    FUZZ_CHECK(root, "output does not read back: %s at %ld in %s", reader.hooks.errorText ? reader.hooks.errorText : "?",
               reader.hooks.errorText ? reader.errorOffset() : -1L, entries.text.c_str());
    requireReadBack(top, root, options);
    return 0;
}
