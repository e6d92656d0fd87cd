// The output area: the caller's scratch area, the engine's own area, growth,
// allocation failures, sizes that would overflow, and the room for the bytes
// between values however deep and wide the indentation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_walker.h"

namespace quarl_test {
namespace {

using namespace std::string_literals;

const char *const kNoMemory = "Could not reserve memory block";

TEST(OutputArea, SmallDocumentStaysInTheScratchArea) {
    Tree tree;
    Encoder encoder;
    Scratch scratch(65536);
    ASSERT_EQ(encoder.run(tree.array({tree.i32(1), tree.text("a")}), scratch.data(), scratch.length), scratch.data());
    EXPECT_EQ(encoder.text(), R"([1,"a"])");
    EXPECT_EQ(encoder.hooks.outOwned, 0);
    EXPECT_EQ(memory.allocations + memory.reallocations, 0);
}

TEST(OutputArea, WithoutScratchTheEngineTakesItsOwnArea) {
    struct Case {
        bool pointer;
        size_t length;
    } cases[] = {{false, 0}, {false, 100}, {true, 0}};  // a zero-length area counts as none
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pointer " << c.pointer << " length " << c.length);
        Tree tree;
        Encoder encoder;
        Scratch scratch(8);
        char *given = c.pointer ? scratch.data() : nullptr;
        ASSERT_NE(encoder.run(tree.text("abc"), given, c.length), nullptr);
        EXPECT_EQ(encoder.text(), "\"abc\"");
        EXPECT_EQ(encoder.hooks.outOwned, 1);
        EXPECT_EQ(memory.sizes, std::vector<size_t>{32768});
        EXPECT_EQ(encoder.hooks.outEnd - encoder.hooks.outBegin, 32768);
        EXPECT_EQ(scratch.bytes[0], static_cast<char>(kGuardByte));  // never written
    }
}

TEST(OutputArea, ZeroLengthScratchStillGrows) {
    Tree tree;
    const std::string big(40000, 'x');
    Encoder encoder;
    char unused;
    ASSERT_NE(encoder.run(tree.array({tree.text(big), tree.text(big)}), &unused, 0), nullptr);
    EXPECT_EQ(encoder.text(), "[\"" + big + "\",\"" + big + "\"]");
    encoder.release();
    EXPECT_EQ(memory.overruns, 0);
}

// 50 bytes of value 1, each escaped to six bytes, fill a 302-byte area
// exactly; the terminator then needs one more byte.
TEST(OutputArea, GrowthOutOfAFullScratchArea) {
    Tree tree;
    std::string expected = "\"";
    for (int i = 0; i < 50; ++i) expected += "\\u0001";
    expected += "\"";
    Encoder encoder;
    Scratch scratch(302);
    char *result = encoder.run(tree.text(std::string(50, '\x01')), scratch.data(), scratch.length);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, scratch.data());
    EXPECT_EQ(encoder.text(), expected);
    EXPECT_EQ(encoder.hooks.outOwned, 1);
    EXPECT_EQ(memory.sizes, std::vector<size_t>{604});
    EXPECT_EQ(memory.reallocations, 0);
    EXPECT_EQ(encoder.hooks.outEnd - encoder.hooks.outBegin, 604);
    EXPECT_EQ(std::string(scratch.data(), 302), expected);  // left as it was at the move
    EXPECT_TRUE(scratch.guardIntact());
}

TEST(OutputArea, FailingFirstAllocation) {
    Tree tree;
    Node *top = tree.array({tree.i32(1)});
    Encoder encoder;
    memory.failAllocate = true;
    EXPECT_EQ(encoder.run(top), nullptr);
    EXPECT_EQ(encoder.error(), kNoMemory);
    EXPECT_EQ(encoder.hooks.errorObject, top);
    EXPECT_EQ(encoder.tally.hookCalls, 0);
    EXPECT_EQ(encoder.hooks.outOwned, 0);
    EXPECT_EQ(encoder.hooks.outBegin, nullptr);
}

TEST(OutputArea, FailingGrowthKeepsTheArea) {
    struct Case {
        bool scratch;  // grow out of a scratch area (allocate) or the own area (reallocate)
        size_t textLength;
    } cases[] = {{true, 100}, {false, 40000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scratch);
        Tree tree;
        Node *text = tree.text(std::string(c.textLength, 'a'));
        Node *after = tree.i32(2);
        Encoder encoder;
        Scratch scratch(300);
        if (c.scratch) memory.failAllocate = true;
        else memory.failReallocate = true;
        EXPECT_EQ(encoder.run(tree.array({text, after}), c.scratch ? scratch.data() : nullptr,
                              c.scratch ? scratch.length : 0),
                  nullptr);
        EXPECT_EQ(encoder.error(), kNoMemory);
        EXPECT_EQ(encoder.hooks.errorObject, nullptr);
        EXPECT_EQ(encoder.written(), "[");
        EXPECT_EQ(encoder.hooks.outEnd - encoder.hooks.outBegin, c.scratch ? 300 : 32768);
        EXPECT_EQ(encoder.hooks.outOwned, c.scratch ? 0 : 1);
        if (c.scratch) {
            EXPECT_EQ(encoder.hooks.outBegin, scratch.data());
        }
        EXPECT_EQ(memory.sizes.back(), c.scratch ? 1200u : 131072u);  // doubled until the text fits
        EXPECT_EQ(text->closed, 1);
        EXPECT_EQ(after->opened, 0);
        EXPECT_EQ(tree.imbalance(), "");
        encoder.release();
        EXPECT_EQ(memory.overruns, 0);
    }
}

// Lengths whose reserve (length * 6 + 2, or name length * 6 + 258) or whose
// doubled capacity would not fit in size_t: the call fails cleanly instead
// of wrapping to a small size and writing past the area.
TEST(OutputArea, SizesThatWouldOverflowFail) {
    const size_t claimed[] = {
        SIZE_MAX / 6 + 1,     // length * 6 wraps
        (SIZE_MAX - 2) / 6,   // the reserve fits, capacity + reserve wraps
        SIZE_MAX / 12,        // the sum fits, doubling up to it wraps
        size_t(1) << 40,      // no wrap: the allocator refuses the size
    };
    for (size_t length : claimed) {
        SCOPED_TRACE(length);
        for (bool asName : {false, true}) {
            SCOPED_TRACE(asName);
            Tree tree;
            Node *text = tree.text("short");
            Node *value = tree.i32(1);
            Node *top;
            if (asName) {
                Member member{"short"s, value, length};
                top = tree.object({member});
            } else {
                text->claimedTextLength = length;
                top = tree.array({text});
            }
            Encoder encoder;
            EXPECT_EQ(encoder.run(top), nullptr);
            EXPECT_EQ(encoder.error(), kNoMemory);
            EXPECT_EQ(encoder.hooks.errorObject, nullptr);
            EXPECT_TRUE(encoder.boundsHold());
            EXPECT_EQ(encoder.written(), asName ? "{" : "[");
            EXPECT_EQ(value->opened, 0);
            for (size_t size : memory.sizes) EXPECT_GE(size, 32768u);  // never a wrapped small size
            EXPECT_EQ(tree.imbalance(), "");
            encoder.release();
            EXPECT_EQ(memory.overruns, 0);
        }
    }
}

TEST(OutputArea, IndentationTooWideToReserveFails) {
    Tree tree;
    Encoder encoder;
    encoder.hooks.indentWidth = INT32_MAX;
    EXPECT_EQ(encoder.run(tree.array({tree.i32(1), tree.i32(2)})), nullptr);
    EXPECT_EQ(encoder.error(), kNoMemory);
    EXPECT_EQ(encoder.written(), "[\n");
    EXPECT_EQ(tree.imbalance(), "");
}

// Many levels with a wide indentation: the runs of spaces before items and
// closing brackets far exceed any value's reserve. Growing from a small area
// must give the same text as writing into one big enough from the start.
TEST(OutputArea, DeepAndWideIndentation) {
    Tree tree;
    Node *deep = tree.array({});
    for (int level = 0; level < 60; ++level)
        deep = tree.array({tree.i32(level), deep, tree.text("x"), tree.object({{"k"s, tree.array({})}})});
    std::vector<Node *> items;
    for (int i = 0; i < 3000; ++i) items.push_back(tree.i32(i));
    Node *top = tree.object({{"wide"s, tree.array(items)}, {"deep"s, deep}});

    for (int32_t width : {1, 250, 999}) {
        SCOPED_TRACE(width);
        Encoder roomy;
        roomy.hooks.indentWidth = width;
        Scratch big(size_t(1) << 26);
        ASSERT_NE(roomy.run(top, big.data(), big.length), nullptr) << roomy.error();
        ASSERT_EQ(roomy.hooks.outOwned, 0);

        for (size_t start : {size_t(0), size_t(1), size_t(302)}) {
            SCOPED_TRACE(start);
            Encoder grown;
            grown.hooks.indentWidth = width;
            Scratch scratch(start);
            ASSERT_NE(grown.run(top, scratch.data(), scratch.length), nullptr) << grown.error();
            EXPECT_EQ(grown.text(), roomy.text());
            EXPECT_TRUE(grown.boundsHold());
            EXPECT_TRUE(scratch.guardIntact());
            grown.release();
            EXPECT_EQ(memory.overruns, 0);
        }
        EXPECT_TRUE(big.guardIntact());
    }
}

}  // namespace
}  // namespace quarl_test
