// Arrays made whole at their ']' (makeArrayOf) against arrays filled one
// element at a time: the same values, the same errors at the same places,
// and every value leaves the engine exactly once, also when a making call
// or the value stack's memory fails.
#include <string>
#include <vector>

#include "counting_builder.h"

namespace quarl_test {
namespace {

std::string nested(int depth, const std::string &inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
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
    };
    return list;
}

TEST(WholeArrays, ReadLikeArraysFilledInTurn) {
    for (const std::string &document : documents()) {
        for (const bool precise : {false, true}) {
            CountingBuilder inTurn(precise);
            const std::string expected = CountingBuilder::describe(inTurn.decode(document));
            CountingBuilder whole(precise);
            whole.makeWholeArrays();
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

TEST(WholeArrays, EveryFailingCallLeavesNothingBehind) {
    for (const std::string &document : {std::string("[[1,2.5],[\"s\",[true]],{\"a\":[null]}]"), longArray(300)}) {
        CountingBuilder counter;
        counter.makeWholeArrays();
        counter.decode(document);
        for (int n = 1; n <= counter.makerCalls; ++n) {
            CountingBuilder builder;
            builder.makeWholeArrays();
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
TEST(WholeArrays, WithoutStackMemoryFillInTurn) {
    for (const std::string &document : {std::string("[[1],[2,[3,[]]],4]"), "[" + longArray(300) + "," + longArray(600) + "]",
                                        std::string("[1,[2,]]")}) {
        CountingBuilder inTurn;
        const std::string expected = CountingBuilder::describe(inTurn.decode(document));
        for (int failFrom = 1; failFrom <= 4; ++failFrom) {
            CountingBuilder whole;
            whole.makeWholeArrays();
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

}  // namespace
}  // namespace quarl_test
