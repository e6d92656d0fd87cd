// The decoder on arbitrary bytes.
//
// Every input is read in several ways, each checked by the builder (see
// fuzz_support.h), and the ways are compared:
// - both number modes, with and without the optional string slots, and
//   with containers made whole when they close or filled as they are read:
//   neither choice may change anything that the caller sees;
// - followed by a long run of spaces, which moves every string's scratch to
//   the heap (or, with the optional slots, makes the reader size it): the
//   same values must come out;
// - inside a string after one too long for the built-in scratch, which
//   takes the scratch from the heap and grows it;
// - with a making slot failing part way, and with the scratch allocation
//   failing: the read must end cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/decode/parser_state.h"
#include "fuzz_support.h"

namespace {

using namespace quarl_fuzz;

// Padding past what the built-in scratch holds, so that every string of a
// padded document needs more.
constexpr size_t kBuiltInScratch = quarl::kInlineUnitCount;
constexpr size_t kPadding = kBuiltInScratch + 64;

struct Outcome {
    bool succeeded = false;
    std::string tree;               // of the result
    const char *errorText = nullptr;
    long errorOffset = 0;
    int makerCalls = 0;
};

Outcome decodeOnce(const char *data, size_t size, bool precise, bool quick, bool whole, int failAtCall = 0,
                   int scratchFailFrom = 0) {
    DecodeBuilder builder(precise, quick, whole);
    builder.failAtCall = failAtCall;
    Value *result = builder.decode(data, size, scratchFailFrom);
    Outcome outcome;
    outcome.succeeded = result != nullptr;
    outcome.tree = DecodeBuilder::describe(result);
    outcome.errorText = builder.hooks.errorText;
    outcome.errorOffset = builder.hooks.errorText ? builder.errorOffset() : 0;
    outcome.makerCalls = builder.makerCalls;
    return outcome;
}

std::string show(const Outcome &o) {
    if (o.succeeded) return o.tree;
    if (!o.errorText) return "<failed slot>";
    return "<error \"" + std::string(o.errorText) + "\" at " + std::to_string(o.errorOffset) + ">";
}

void requireSame(const Outcome &a, const Outcome &b, const char *what) {
    FUZZ_CHECK(a.succeeded == b.succeeded && a.tree == b.tree &&
                   (a.errorText == nullptr) == (b.errorText == nullptr) &&
                   (!a.errorText || (std::strcmp(a.errorText, b.errorText) == 0 && a.errorOffset == b.errorOffset)),
               "%s differ: %s against %s", what, show(a).c_str(), show(b).c_str());
}

// Padding changes where the input ends, so the message of a failure may
// differ (a string cut short now meets a space); what is read may not.
void requireSameValues(const Outcome &plain, const Outcome &padded, const char *what) {
    FUZZ_CHECK(plain.succeeded == padded.succeeded && plain.tree == padded.tree, "%s differ: %s against %s", what,
               show(plain).c_str(), show(padded).c_str());
}

uint32_t hashBytes(const uint8_t *bytes, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    // An exact-size copy with the NUL the decoder needs, so that a read
    // past the terminator is caught.
    std::unique_ptr<char[]> document(new char[size + 1]);
    if (size) std::memcpy(document.get(), bytes, size);
    document[size] = '\0';

    const Outcome fast = decodeOnce(document.get(), size, false, false, false);
    const Outcome precise = decodeOnce(document.get(), size, true, false, false);
    requireSame(fast, decodeOnce(document.get(), size, false, true, false),
                "fast reads with and without the quick strings");
    requireSame(precise, decodeOnce(document.get(), size, true, true, false),
                "precise reads with and without the quick strings");
    // The module's way: quick strings and whole containers.
    const Outcome wholeFast = decodeOnce(document.get(), size, false, true, true);
    requireSame(fast, wholeFast, "fast reads with and without whole containers");
    requireSame(precise, decodeOnce(document.get(), size, true, true, true),
                "precise reads with and without whole containers");

    const size_t paddedSize = size + kPadding;
    std::unique_ptr<char[]> padded(new char[paddedSize + 1]);
    if (size) std::memcpy(padded.get(), bytes, size);
    std::memset(padded.get() + size, ' ', kPadding);
    padded[paddedSize] = '\0';
    const uint32_t hash = hashBytes(bytes, size);
    const bool quick = hash & 1;
    const bool whole = (hash >> 10) & 1;
    requireSameValues(fast, decodeOnce(padded.get(), paddedSize, false, quick, whole), "plain and padded fast reads");
    requireSameValues(precise, decodeOnce(padded.get(), paddedSize, true, !quick, !whole),
                      "plain and padded precise reads");

    // A making slot that fails, at a call picked from the input. Whole
    // containers are made at their close, so the calls come in another
    // order (and a container left open makes none).
    const int makerCalls = whole ? wholeFast.makerCalls : fast.makerCalls;
    if (makerCalls > 0) {
        const int failing = 1 + static_cast<int>((hash >> 1) % static_cast<uint32_t>(makerCalls));
        const Outcome failed = decodeOnce(document.get(), size, false, quick, whole, failing);
        FUZZ_CHECK(!failed.succeeded && !failed.errorText, "failing slot call %d of %d gave %s", failing, makerCalls,
                   show(failed).c_str());
    }

    // Scratch that cannot be had: with the quick strings a string takes
    // scratch by its own length only, so none shorter than the built-in
    // scratch may fail for want of it; without them the read either fails
    // cleanly with its message or needed none.
    for (const bool quickStrings : {false, true}) {
        const Outcome starved = decodeOnce(padded.get(), paddedSize, false, quickStrings, whole, 0, 1);
        const bool noMemory = starved.errorText && std::strcmp(starved.errorText, kNoMemoryMessage) == 0;
        if (!noMemory || (quickStrings && size < kBuiltInScratch - 64)) {
            requireSameValues(fast, starved, "plain and scratch-starved reads");
        }
    }

    // The input inside the second of two strings too long for the built-in
    // scratch, the second the longer, both with an escape so that the
    // quick strings take the scratch for them: it is taken for the first
    // and grown for the second. Then the same with the first or the second
    // allocation failing. (Without the quick strings the padded reads
    // above take the heap already.)
    const std::string first =
        "[\"" + std::string(kPadding, 'x') + "\\n\",\"\\t" + std::string(kPadding + 256, 'y');
    const size_t longSize = first.size() + size + 1;
    std::unique_ptr<char[]> longStrings(new char[longSize + 1]);
    std::memcpy(longStrings.get(), first.data(), first.size());
    if (size) std::memcpy(longStrings.get() + first.size(), bytes, size);
    longStrings[longSize - 1] = ']';
    longStrings[longSize] = '\0';
    const Outcome longRead = decodeOnce(longStrings.get(), longSize, false, true, whole);
    const Outcome starved = decodeOnce(longStrings.get(), longSize, false, true, whole, 0, (hash >> 9) & 1 ? 2 : 1);
    const bool noMemory = starved.errorText && std::strcmp(starved.errorText, kNoMemoryMessage) == 0;
    if (!noMemory) requireSameValues(longRead, starved, "long-string and scratch-starved reads");
    return 0;
}
