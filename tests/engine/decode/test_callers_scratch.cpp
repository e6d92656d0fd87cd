// A scratch given by the caller (scratchUnits) stands in for the built-in
// one: code points go there first, longer strings move to a block of
// allocate, and the caller's scratch is never released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counting_builder.h"

namespace quarl_test {
namespace {

constexpr uint32_t kUntouched = 0xFFFFFFFFu;

// Hands plain runs to the builder's makeString, as a quick builder would.
DecodedValue forwardAscii(void *u, const char *bytes, size_t length) {
    std::vector<uint32_t> units(bytes, bytes + length);
    return static_cast<CountingBuilder *>(u)->hooks.makeString(u, units.data(), units.data() + units.size());
}

struct Reader {
    const char *name;
    bool quick;
};
const Reader kReaders[] = {{"plain", false}, {"quick", true}};

struct ScratchCase {
    CountingBuilder builder;
    std::vector<uint32_t> scratch;

    ScratchCase(const Reader &reader, size_t units) : scratch(units + 1, kUntouched) {
        if (reader.quick) builder.hooks.makeAsciiString = &forwardAscii;
        builder.hooks.scratchUnits = scratch.data();
        builder.hooks.scratchUnitCount = units;
    }
};

std::string wide(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "\xc3\xa9";
    return text;
}

TEST(CallersScratch, TakesTheCodePointsOfStringsThatFit) {
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ScratchCase c(reader, 64);
        Value *v = c.builder.decode("[\"caf\xc3\xa9\", \"x\\ny\"]");
        ASSERT_NE(v, nullptr) << c.builder.hooks.errorText;
        EXPECT_EQ(v->items[0]->text, U"caf\u00e9");
        EXPECT_EQ(v->items[1]->text, U"x\ny");
        EXPECT_EQ(MemoryLog::current().allocations, 0);
        // The last string's code points are still there, and nothing was
        // written past the units given.
        EXPECT_EQ(std::u32string(c.scratch.begin(), c.scratch.begin() + 3), U"x\ny");
        EXPECT_EQ(c.scratch[64], kUntouched);
        c.builder.expectBalanced();
    }
}

TEST(CallersScratch, LongerStringsMoveToABlockThatIsReleasedOnce) {
    for (const Reader &reader : kReaders) {
        for (size_t units : {size_t{0}, size_t{64}}) {
            SCOPED_TRACE(std::string(reader.name) + " " + std::to_string(units));
            ScratchCase c(reader, units);
            Value *v = c.builder.decode("[\"a\\n\", \"" + wide(200) + "\", \"\\u00e9" + wide(300) + "\"]");
            ASSERT_NE(v, nullptr) << c.builder.hooks.errorText;
            EXPECT_EQ(v->items[1]->text, std::u32string(200, U'\u00e9'));
            EXPECT_EQ(v->items[2]->text, std::u32string(301, U'\u00e9'));
            const MemoryLog &log = MemoryLog::current();
            // One block (grown as strings need); the log fails the test if
            // the engine hands it the caller's scratch.
            EXPECT_EQ(log.allocations, 1);
            EXPECT_EQ(log.deallocations, 1);
            EXPECT_TRUE(log.live.empty());
            EXPECT_EQ(c.scratch[units], kUntouched);
            c.builder.expectBalanced();
        }
    }
}

TEST(CallersScratch, AFailedMoveReportsAndLeavesTheScratchAlone) {
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        ScratchCase c(reader, 16);
        MemoryLog::current().failNext = true;
        EXPECT_EQ(c.builder.decode("[1,\"\\n" + wide(40) + "\"]"), nullptr);
        ASSERT_NE(c.builder.hooks.errorText, nullptr);
        EXPECT_STREQ(c.builder.hooks.errorText, "Could not reserve memory block");
        EXPECT_EQ(c.builder.errorOffset(), 3);
        EXPECT_EQ(MemoryLog::current().deallocations, 0);
        c.builder.expectBalanced();
    }
}

}  // namespace
}  // namespace quarl_test
