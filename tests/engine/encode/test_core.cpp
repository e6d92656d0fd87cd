// The walk: punctuation, indentation, the recursion limit, invalid values,
// member names and what happens to the rest of the tree after an error.
#include <gtest/gtest.h>

#include <cmath>

#include "test_walker.h"

namespace quarl_test {
namespace {

using namespace std::string_literals;

// The width is captured by value, because the returned lambda is called after this function has
// ended. encodeWith takes it to set up the hooks for a run.
auto indented(int32_t width) {
    return [width](EncoderHooks &h) { h.indentWidth = width; };
}

TEST(Core, TopLevelScalars) {
    Tree tree;
    struct Case {
        Node *node;
        const char *text;
    } cases[] = {
        {tree.null(), "null"},       {tree.boolean(true), "true"}, {tree.boolean(false), "false"},
        {tree.i64(5), "5"},          {tree.text("hi"), "\"hi\""}, {tree.text(""), "\"\""},
        {tree.dbl(0.5), "0.5"},
    };
    for (const Case &c : cases) {
        Encoder encoder;
        ASSERT_NE(encoder.run(c.node), nullptr);
        EXPECT_EQ(encoder.text(), c.text);
        EXPECT_EQ(encoder.hooks.outPos[-1], '\0');  // length is outPos - outBegin - 1
        EXPECT_EQ(encoder.hooks.depth, 0);
    }
    EXPECT_EQ(tree.imbalance(), "");
}

TEST(Core, PunctuationAndIndentation) {
    Tree tree;
    Node *pair = tree.array({tree.i32(1), tree.i32(2)});
    Node *nested = tree.object({{"a"s, tree.i32(1)}, {"b"s, tree.object({{"c"s, tree.boolean(true)}})}});
    Node *emptyArray = tree.array({});
    Node *emptyObject = tree.object({});
    Node *emptyInside = tree.array({tree.array({}), tree.object({})});
    Node *mixed = tree.object({{"k"s, tree.array({tree.null(), tree.text("s")})}, {"e"s, tree.object({})}});
    // The same nodes are encoded several times, so a walk must leave them ready to be walked
    // again. Widths of 0 and below give compact text; above 0 an item's line starts with width
    // times level spaces, such as 2 * 2 = 4 before "c" in nested. No space follows the colon in
    // either form.
    struct Case {
        Node *node;
        int32_t width;
        std::string text;
    } cases[] = {
        {pair, 0, "[1,2]"},
        {pair, -4, "[1,2]"},
        {pair, 2, "[\n  1,\n  2\n]"},
        {nested, 0, R"({"a":1,"b":{"c":true}})"},
        {nested, 2, "{\n  \"a\":1,\n  \"b\":{\n    \"c\":true\n  }\n}"},
        {emptyArray, 0, "[]"},
        {emptyObject, 0, "{}"},
        {emptyArray, 2, "[\n\n]"},  // an empty container spans two newlines
        {emptyObject, 3, "{\n\n}"},
        {emptyInside, 0, "[[],{}]"},
        {emptyInside, 2, "[\n  [\n\n  ],\n  {\n\n  }\n]"},
        {mixed, 0, R"({"k":[null,"s"],"e":{}})"},
        {mixed, 1, "{\n \"k\":[\n  null,\n  \"s\"\n ],\n \"e\":{\n\n }\n}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " expecting " << c.text);
        EXPECT_EQ(encodeWith(c.node, indented(c.width)), c.text);
    }
    EXPECT_EQ(tree.imbalance(), "");
}

// Arrays nested so that the innermost value stands at `level`.
Node *chainTo(Tree &tree, int level, Node *innermost) {
    Node *node = innermost;
    // Each pass wraps the node once, so level 2 gives [[x]] with the outermost array at level 0.
    // Level 0 returns the innermost node itself.
    for (int i = 0; i < level; ++i) node = tree.array({node});
    return node;
}

TEST(Core, RecursionLimit) {
    struct Case {
        int32_t maxDepth;
        int level;     // where the innermost value stands
        bool accepted;
    } cases[] = {
        {1, 1, true},  // an array holding an empty array: the inner one is at level 1
        {1, 2, false},
        {0, 1024, true},  // 0 and negative mean 1024
        {0, 1025, false},
        {-3, 1024, true},
        {-3, 1025, false},
        {1024, 1024, true},
        {1024, 1025, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "maxDepth " << c.maxDepth << " level " << c.level);
        Tree tree;
        // With a limit of 1 the accepted innermost value is an empty array: a container at the
        // deepest allowed level is no error as long as it holds nothing.
        Node *innermost = c.maxDepth == 1 && c.accepted ? tree.array({}) : tree.i32(1);
        Encoder encoder;
        encoder.hooks.maxDepth = c.maxDepth;
        encoder.run(chainTo(tree, c.level, innermost));
        // run replaces a limit below 1 by 1024 in the hooks themselves, so the caller's field
        // changes.
        EXPECT_EQ(encoder.hooks.maxDepth, c.maxDepth < 1 ? 1024 : c.maxDepth);
        if (c.accepted) {
            // An array around the value adds two brackets: level 1 around [] gives 2 * 1 + 2 = 4
            // characters, and level 1024 around 1 gives 2049.
            EXPECT_EQ(encoder.text().size(), 2u * c.level + (innermost->kind == KindInt32 ? 1 : 2));
        } else {
            EXPECT_EQ(encoder.result, nullptr);
            EXPECT_EQ(encoder.error(), "Maximum recursion level reached");
            EXPECT_EQ(encoder.hooks.errorObject, innermost);
            EXPECT_EQ(innermost->opened, 0);  // no hook is called for it
        }
        EXPECT_EQ(tree.imbalance(), "");
    }
}

TEST(Core, FirstTooDeepValueKeepsTheError) {
    Tree tree;
    Node *first = tree.i32(1);
    Node *second = tree.i32(2);
    Node *inner = tree.array({first, second});
    Encoder encoder;
    // The outer array is at level 0 and inner at level 1, so both numbers stand at level 2, one
    // past the limit.
    encoder.hooks.maxDepth = 1;
    EXPECT_EQ(encoder.run(tree.array({inner})), nullptr);
    EXPECT_EQ(encoder.hooks.errorObject, first);
    // The second number is still fetched after the first has failed, yet errorObject stays on the
    // first.
    EXPECT_EQ(inner->valueFetches, 2);
    EXPECT_EQ(tree.imbalance(), "");
}

TEST(Core, InvalidAndUnknownKinds) {
    Tree tree;
    Node *invalidTop = tree.invalid();
    Node *holes = tree.array({tree.i32(1), tree.invalid(), tree.i32(2)});
    Node *member = tree.object({{"a"s, tree.invalid()}, {"b"s, tree.i32(1)}});
    Node *unknown = tree.make(42);
    Node *withUnknown = tree.array({tree.i32(1), unknown, tree.make(-1)});
    struct Case {
        Node *node;
        int32_t width;
        std::string text;
    } cases[] = {
        {invalidTop, 0, ""},
        {holes, 0, "[1,,2]"},
        {holes, 2, "[\n  1,\n  ,\n  2\n]"},  // items after the hole indented as before
        {member, 0, R"({"a":,"b":1})"},  // the name and colon stay
        {withUnknown, 0, "[1,,]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Encoder encoder;
        encoder.hooks.indentWidth = c.width;
        // An invalid or unknown value is no error: the result is not null, even when the text is
        // empty. The walk leaves out the value alone and keeps the commas, so the text may not be
        // valid JSON.
        ASSERT_NE(encoder.run(c.node), nullptr);
        EXPECT_EQ(encoder.text(), c.text);
        EXPECT_EQ(encoder.error(), "");
    }
    EXPECT_EQ(unknown->closed, 1);     // an unknown kind is still closed
    EXPECT_EQ(tree.imbalance(), "");   // and an invalid one never
}

TEST(Core, MemberNames) {
    Tree tree;
    // A member without a name writes its value alone, with no quotes or colon. An empty name is
    // still a name and puts "": before the value, so nullopt and an empty string must not be mixed
    // up.
    Member unnamed{std::nullopt, tree.i32(1)};
    Member empty{""s, tree.i32(2)};
    Member ordinary{"c"s, tree.i32(3)};
    EXPECT_EQ(encode(tree.object({unnamed})), "{1}");
    EXPECT_EQ(encode(tree.object({empty})), R"({"":2})");
    EXPECT_EQ(encode(tree.object({ordinary, unnamed, empty})), R"({"c":3,1,"":2})");
    EXPECT_EQ(encodeWith(tree.object({unnamed, ordinary}), indented(2)), "{\n  1,\n  \"c\":3\n}");
}

TEST(Core, MissingTextIsAnError) {
    Tree tree;
    Node *missing = tree.missingText();
    Node *after = tree.text("x");
    Encoder encoder;
    EXPECT_EQ(encoder.run(tree.array({tree.i32(1), missing, after})), nullptr);
    EXPECT_EQ(encoder.error(), "utf-8 encoding error");
    EXPECT_EQ(encoder.hooks.errorObject, missing);
    EXPECT_EQ(missing->closed, 1);
    EXPECT_EQ(after->opened, 0);
    // The comma is written before the next item is opened, so it is already there when the text
    // turns out to be missing.
    EXPECT_EQ(encoder.written(), "[1,");
    EXPECT_EQ(tree.imbalance(), "");
}

// After an error every remaining item is still fetched (never opened),
// every open container is ended and closed once, nothing more is written,
// and the first error stands.
TEST(Core, WalkAfterAnError) {
    for (int32_t width : {0, 3}) {
        SCOPED_TRACE(width);
        Tree tree;
        Node *bad = tree.missingText();
        // NaN has no form in JSON. Standing after bad, it must stay unopened and can't replace the
        // first error.
        Node *laterBad = tree.dbl(std::nan(""));
        Node *deepAfter = tree.array({tree.i32(4)});
        Node *inner = tree.array({tree.i32(2), bad, tree.i32(3), deepAfter, laterBad});
        Node *object = tree.object({{"k"s, tree.i32(5)}, {"m"s, tree.array({tree.i32(6)})}});
        Node *named = tree.object({{"x"s, tree.i32(7)}, {"y"s, inner}, {"z"s, tree.i32(8)}, {std::nullopt, object}});
        Node *top = tree.array({tree.i32(1), named, tree.text("after")});

        Encoder encoder;
        encoder.hooks.indentWidth = width;
        EXPECT_EQ(encoder.run(top), nullptr);
        EXPECT_EQ(encoder.error(), "utf-8 encoding error");
        EXPECT_EQ(encoder.hooks.errorObject, bad);
        EXPECT_EQ(encoder.hooks.depth, 0);

        // Every item of every opened container fetched exactly once.
        for (Node *container : {top, named, inner}) {
            EXPECT_EQ(container->opened, 1);
            // The extra call is the one that finds no more items: inner holds 5 and is asked 6
            // times.
            EXPECT_EQ(container->nextCalls, static_cast<int>(container->items.size()) + 1);
            EXPECT_EQ(container->valueFetches, static_cast<int>(container->items.size()));
            EXPECT_EQ(container->ended, 1);
            EXPECT_EQ(container->closed, 1);
        }
        // Names are asked for even for z and the unnamed member, which come after the error.
        EXPECT_EQ(named->nameFetches, 4);
        for (Node *skipped : {deepAfter, laterBad, object}) EXPECT_EQ(skipped->opened, 0);
        EXPECT_EQ(tree.imbalance(), "");

        EXPECT_FALSE(encoder.tally.wroteAfterError);
        // Open containers are ended without their closing brackets, so the position stays where
        // the error struck.
        EXPECT_EQ(encoder.hooks.outPos, encoder.tally.positionAtError);
        const std::string pad(width ? 3 : 0, ' ');
        const std::string newline = width ? "\n" : "";
        // At width 0 this is [1,{"x":7,"y":[2, and at width 3 the lines are indented by 3, 6 and 9
        // spaces. The text ends with the comma, newline and padding for bad, as these are written
        // before the value is opened.
        EXPECT_EQ(encoder.written(), "[" + newline + pad + "1," + newline + pad + "{" + newline + pad + pad +
                                         "\"x\":7," + newline + pad + pad + "\"y\":[" + newline + pad + pad + pad +
                                         "2," + newline + pad + pad + pad);
    }
}

}  // namespace
}  // namespace quarl_test
