// Arrays and objects made whole when they close (makeArrayOf, makeObjectOf)
// against containers filled one item at a time: the same values, the same
// errors at the same places, and every value leaves the engine exactly
// once, also when a making call or the value stack's memory fails.
#include <string>
#include <vector>

#include "counting_builder.h"

namespace quarl_test {
namespace {

std::string nested(int depth, const std::string &inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string longObject(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i % 50) + "\":[" + std::to_string(i) + "]";
    return text + "}";
}

std::string longArray(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i % 7 ? i : -i) + (i % 3 ? "" : ".5");
    return text + "]";
}

const std::vector<std::string> &documents() {
    static const std::vector<std::string> list = {
        "[]", "[1]", "[1,2.5,\"x\",true,false,null]", "[[],[[]],[1,[2,[3]]]]", "{\"a\":[1,{\"b\":[2,3]}],\"c\":[]}",
        "[{\"k\":[1,2]},[3,4],5]", nested(1000, "7"), longArray(300), "[" + longArray(600) + "," + longArray(5) + "]",
        // Failures inside arrays at every depth.
        "[1,2,]", "[1 2]", "[[1,2],[3,]]", "[[1,[2,x]],3]", "[1,\"abc", "[1,2", "[[[", "{\"a\":[1,2}",
        "[1e400,2]", "[[1],[18446744073709551616]]", nested(1025, "1"), longArray(400).substr(0, 1200) + ",]",
        // Objects: repeated keys, a comma before '}', members around arrays,
        // and failures at each step of a member.
        "{}", "{\"a\":1,\"a\":2}", "{\"a\":1,}", longObject(300), "[" + longObject(200) + "," + longObject(3) + "]",
        "{\"a\":{\"b\":{}},\"c\":[{\"d\":null}]}", "{1:2}", "{[]:2}", "{\"a\" 1}", "{\"a\":}", "{\"a\":1 \"b\":2}",
        "{\"a\":[1,{\"b\":x}]}", "{\"a\":{\"b\":1", longObject(300).substr(0, 2000),
    };
    return list;
}

TEST(WholeContainers, ReadLikeContainersFilledInTurn) {
    for (const std::string &document : documents()) {
        for (const bool precise : {false, true}) {
            CountingBuilder inTurn(precise);
            const std::string expected = CountingBuilder::describe(inTurn.decode(document));
            CountingBuilder whole(precise);
            whole.makeWholeContainers();
            EXPECT_EQ(CountingBuilder::describe(whole.decode(document)), expected) << document.substr(0, 80);
            EXPECT_STREQ(whole.hooks.errorText ? whole.hooks.errorText : "",
                         inTurn.hooks.errorText ? inTurn.hooks.errorText : "")
                << document.substr(0, 80);
            if (inTurn.hooks.errorText) {
                EXPECT_EQ(whole.errorOffset(), inTurn.errorOffset()) << document.substr(0, 80);
            }
            whole.expectBalanced();
        }
    }
}

TEST(WholeContainers, EveryFailingCallLeavesNothingBehind) {
    for (const std::string &document : {std::string("[[1,2.5],[\"s\",[true]],{\"a\":[null],\"b\":{\"c\":1}}]"),
                                        longArray(300), longObject(40)}) {
        CountingBuilder counter;
        counter.makeWholeContainers();
        counter.decode(document);
        for (int n = 1; n <= counter.makerCalls; ++n) {
            CountingBuilder builder;
            builder.makeWholeContainers();
            builder.failAtCall = n;
            EXPECT_EQ(builder.decode(document), nullptr) << n;
            EXPECT_EQ(builder.hooks.errorText, nullptr) << n;
            builder.expectBalanced();
        }
    }
}

// Without memory for the value stack, from its first block or from a later
// growth on, arrays are filled in turn instead: the same values, and the
// same failures.
TEST(WholeContainers, WithoutStackMemoryFillInTurn) {
    for (const std::string &document : {std::string("[[1],[2,[3,[]]],4]"), "[" + longArray(300) + "," + longArray(600) + "]",
                                        std::string("[1,[2,]]"), longObject(300), "[" + longObject(100) + "," + longArray(400) + "]",
                                        std::string("{\"a\":[1,{\"b\":]}")}) {
        CountingBuilder inTurn;
        const std::string expected = CountingBuilder::describe(inTurn.decode(document));
        for (int failFrom = 1; failFrom <= 4; ++failFrom) {
            CountingBuilder whole;
            whole.makeWholeContainers();
            MemoryLog::current().failFrom = failFrom;
            const std::string made = CountingBuilder::describe(whole.decode(document));
            MemoryLog::current().failFrom = 0;
            EXPECT_EQ(made, expected) << failFrom << " " << document.substr(0, 60);
            EXPECT_STREQ(whole.hooks.errorText ? whole.hooks.errorText : "",
                         inTurn.hooks.errorText ? inTurn.hooks.errorText : "");
            whole.expectBalanced();
        }
    }
}

// Small documents keep the value stack in the parser state; a larger one
// moves it to one block, grown as needed and released once.
TEST(WholeContainers, TheValueStackTakesABlockOnlyPastItsOwnValues) {
    struct Case {
        std::string document;
        int blocks;
    };
    const Case cases[] = {
        {"[1,[2,3],{\"a\":[4]}]", 0},
        {longArray(64), 0},
        {longObject(32), 0},
        {longArray(65), 1},
        {longObject(33), 1},
        // What the open arrays hold at once counts: 2 + 40, then 31 + 40.
        {"[" + longArray(40) + "," + longArray(40) + "]", 0},
        {"[" + longArray(30).substr(1, longArray(30).size() - 2) + "," + longArray(40) + "]", 1},
        {longArray(2000), 1},
    };
    for (const Case &c : cases) {
        CountingBuilder inTurn;
        const std::string expected = CountingBuilder::describe(inTurn.decode(c.document));
        CountingBuilder whole;
        whole.makeWholeContainers();
        EXPECT_EQ(CountingBuilder::describe(whole.decode(c.document)), expected) << c.document.substr(0, 60);
        const MemoryLog &log = MemoryLog::current();
        EXPECT_EQ(log.allocations, c.blocks) << c.document.substr(0, 60);
        EXPECT_EQ(log.deallocations, c.blocks) << c.document.substr(0, 60);
        whole.expectBalanced();
    }
}

}  // namespace
}  // namespace quarl_test
