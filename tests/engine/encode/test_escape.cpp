// String escaping in both modes: texts and member names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_walker.h"

namespace quarl_test {
namespace {

using namespace std::string_literals;

struct EscapeCase {
    std::string input;
    int32_t html;
    int32_t slash;
    std::string raw;    // pass-through mode
    std::string ascii;  // ASCII-only mode
};

const EscapeCase kEscapeCases[] = {
    {"", 0, 0, "", ""},
    {"plain text", 1, 1, "plain text", "plain text"},
    {R"(a"b\c)", 0, 0, R"(a\"b\\c)", R"(a\"b\\c)"},
    {"\t\n\x01", 0, 0, R"(\t\n\u0001)", R"(\t\n\u0001)"},
    {"\b\f\r", 0, 0, R"(\b\f\r)", R"(\b\f\r)"},
    {"\x0b\x1f\x7f", 0, 0, "\\u000b\\u001f\x7f", "\\u000b\\u001f\x7f"},
    {"a\0b"s, 0, 0, R"(a\u0000b)", R"(a\u0000b)"},
    {"\0"s, 0, 0, R"(\u0000)", R"(\u0000)"},
    // Slash and HTML escaping, each on its own.
    {"/", 0, 0, "/", "/"},
    {"/", 1, 0, "/", "/"},
    {"/", 0, 1, R"(\/)", R"(\/)"},
    {"<a&b>", 0, 0, "<a&b>", "<a&b>"},
    {"<a&b>", 0, 1, "<a&b>", "<a&b>"},
    {"<a&b>", 1, 0, R"(\u003ca\u0026b\u003e)", R"(\u003ca\u0026b\u003e)"},
    {"<a&b>", 1, 1, R"(\u003ca\u0026b\u003e)", R"(\u003ca\u0026b\u003e)"},
    {"</a>", 1, 0, R"(\u003c/a\u003e)", R"(\u003c/a\u003e)"},
    {"</a>", 0, 1, R"(<\/a>)", R"(<\/a>)"},
    // Multi-byte sequences: copied, or decoded to \u escapes.
    {"\xC3\xA9", 0, 0, "\xC3\xA9", R"(\u00e9)"},
    {"\xE2\x82\xAC", 0, 0, "\xE2\x82\xAC", R"(\u20ac)"},
    {"\xF0\x9F\x98\x80", 0, 0, "\xF0\x9F\x98\x80", R"(\ud83d\ude00)"},
    {"\xED\xA0\x80", 0, 0, "\xED\xA0\x80", R"(\ud800)"},  // a surrogate like any other
    {"\xC3" "A", 0, 0, "\xC3" "A", R"(\u00c1)"},          // continuation bytes are not checked
    {"\xF4\x90\x80\x80", 0, 0, "\xF4\x90\x80\x80", R"(\udc00\udc00)"},  // no upper bound
    {"\xF7\xBF\xBF\xBF", 0, 0, "\xF7\xBF\xBF\xBF", R"(\udfbf\udfff)"},
    {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", 0, 0,
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", R"(\u0080\u07ff\u0800\uffff\ud800\udc00)"},
    {"\xFE\xFF\x80\xBF", 0, 0, "\xFE\xFF\x80\xBF", "\xFE\xFF\x80\xBF"},  // copied in both modes
    {"x\xC3\xA9y\"\xE2\x82\xAC/", 1, 1, "x\xC3\xA9y\\\"\xE2\x82\xAC\\/", R"(x\u00e9y\"\u20ac\/)"},
};

std::string encodeText(const std::string &input, int32_t ascii, int32_t html, int32_t slash) {
    Tree tree;
    return encodeWith(tree.text(input), [&](EncoderHooks &h) {
        h.asciiOnly = ascii;
        h.escapeHtml = html;
        h.escapeSlash = slash;
    });
}

TEST(Escape, BothModes) {
    for (const EscapeCase &c : kEscapeCases) {
        SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(c.input) << " html " << c.html
                                        << " slash " << c.slash);
        EXPECT_EQ(encodeText(c.input, 0, c.html, c.slash), "\"" + c.raw + "\"");
        EXPECT_EQ(encodeText(c.input, 1, c.html, c.slash), "\"" + c.ascii + "\"");
    }
}

// Every single byte: what it becomes in each mode.
TEST(Escape, EveryByte) {
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string input(1, static_cast<char>(byte));
        std::string expected = input;
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        switch (byte) {
        case '\b': expected = "\\b"; break;
        case '\t': expected = "\\t"; break;
        case '\n': expected = "\\n"; break;
        case '\f': expected = "\\f"; break;
        case '\r': expected = "\\r"; break;
        case '"': expected = "\\\""; break;
        case '\\': expected = "\\\\"; break;
        default:
            if (byte < 0x20) expected = escaped;
        }
        EXPECT_EQ(encodeText(input, 0, 0, 0), "\"" + expected + "\"");
        const bool leadByte = byte >= 0xC0 && byte < 0xFE;  // fails alone
        EXPECT_EQ(encodeText(input, 1, 0, 0).rfind("<failed: ", 0) == 0, leadByte);
        if (!leadByte) {
            EXPECT_EQ(encodeText(input, 1, 0, 0), "\"" + expected + "\"");
        }
        if (byte == '&' || byte == '<' || byte == '>') expected = escaped;
        if (byte == '/') expected = "\\/";
        EXPECT_EQ(encodeText(input, 0, 1, 1), "\"" + expected + "\"");
    }
}

struct FailureCase {
    std::string input;
    std::string partial;  // escaped output before the fault
    const char *message;
};

const char *const kUnterminated = "Unterminated UTF-8 sequence when encoding string";
const char *const kUnsupported = "Unsupported UTF-8 sequence length when encoding string";

const FailureCase kFailureCases[] = {
    {"\xC0\x80", "", "Overlong 2 byte UTF-8 sequence detected when encoding string"},
    {"ab\xC1\xBF", "ab", "Overlong 2 byte UTF-8 sequence detected when encoding string"},
    {"\xE0\x80\x80", "", "Overlong 3 byte UTF-8 sequence detected when encoding string"},
    {"\xE0\x9F\xBF", "", "Overlong 3 byte UTF-8 sequence detected when encoding string"},
    {"\xF0\x80\x80\x80", "", "Overlong 4 byte UTF-8 sequence detected when encoding string"},
    {"\xF0\x8F\xBF\xBF", "", "Overlong 4 byte UTF-8 sequence detected when encoding string"},
    {"ab\xC3", "ab", kUnterminated},
    {"\xC3\xA9\xE2\x82", "\\u00e9", kUnterminated},
    {"\xF0\x9F\x98", "", kUnterminated},
    {"\"\xF8\x88\x80\x80\x80", "\\\"", kUnsupported},
    {"\xFB", "", kUnsupported},
    {"\xFC\x84\x80\x80\x80\x80", "", kUnsupported},
    {"\xFD", "", kUnsupported},
    // After runs long enough to be skipped a block or a word at a time.
    {std::string(20, 'a') + "\xF8", std::string(20, 'a'), kUnsupported},
    {std::string(17, 'b') + "\xE2\x82", std::string(17, 'b'), kUnterminated},
    {std::string(9, 'c') + "\xC3\xA9\xC0\x80", std::string(9, 'c') + "\\u00e9",
     "Overlong 2 byte UTF-8 sequence detected when encoding string"},
};

TEST(Escape, MalformedUtf8FailsInAsciiModeOnly) {
    for (const FailureCase &c : kFailureCases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Tree tree;
        Node *text = tree.text(c.input);
        Encoder encoder;
        encoder.hooks.asciiOnly = 1;
        EXPECT_EQ(encoder.run(text), nullptr);
        EXPECT_EQ(encoder.error(), c.message);
        EXPECT_EQ(encoder.hooks.errorObject, text);
        EXPECT_EQ(encoder.written(), "\"" + c.partial);  // the partial output stays, no closing quote
        EXPECT_EQ(text->closed, 1);

        EXPECT_EQ(encodeText(c.input, 0, 0, 0).substr(0, 1), "\"");  // pass-through never fails
    }
}

TEST(Escape, SequenceCutByTheTextLengthIsNotReadPastIt) {
    // The text ends inside a sequence; the bytes after it (the zero byte and
    // more) must not be taken as its continuation.
    Tree tree;
    Node *text = tree.text("\xE2\x82\xAC");
    text->claimedTextLength = 2;
    Encoder encoder;
    encoder.hooks.asciiOnly = 1;
    EXPECT_EQ(encoder.run(text), nullptr);
    EXPECT_EQ(encoder.error(), kUnterminated);
}

// Texts handed out from blocks of exactly their length and the zero byte, so
// that the address sanitizer sees any read past the zero byte.
std::vector<std::unique_ptr<char[]>> exactTexts;

const char *exactText(EncodedValue value, ValueInfo *info, size_t *length) {
    const char *text = nodeText(value, info, length);
    if (!text) return nullptr;
    exactTexts.emplace_back(new char[*length + 1]);
    std::memcpy(exactTexts.back().get(), text, *length + 1);
    return exactTexts.back().get();
}

std::string encodeExact(const std::string &input, int32_t ascii, int32_t options) {
    Tree tree;
    Node *text = tree.text(input);
    Encoder encoder;
    encoder.hooks.getText = exactText;
    encoder.hooks.asciiOnly = ascii;
    encoder.hooks.escapeHtml = options;
    encoder.hooks.escapeSlash = options;
    encoder.run(text);
    exactTexts.clear();
    return encoder.text();
}

// Plain runs are skipped many bytes at a time; a byte that needs escaping
// must be found wherever it stands relative to the blocks and words, and the
// text's own zero byte must stop the scan wherever the length puts it.
TEST(Escape, SpecialBytesAtEveryPositionOfPlainRuns) {
    const std::string specials[] = {
        "\0"s, "\"", "\\", "\n", "\x01", "\x1F", "/", "&", "<", ">", "\x7F", "\x80", "\xFF", "\xC3\xA9", "\xF0\x9F\x98\x80",
    };
    for (int32_t ascii = 0; ascii <= 1; ++ascii) {
        for (int32_t options = 0; options <= 1; ++options) {
            for (const std::string &special : specials) {
                // The special byte alone gives what it turns into.
                const std::string alone = encodeExact(special, ascii, options);
                const std::string inner = alone.substr(1, alone.size() - 2);
                for (size_t length = 0; length <= 40; ++length) {
                    const std::string plain(length, 'x');
                    EXPECT_EQ(encodeExact(plain, ascii, options), "\"" + plain + "\"");
                    for (size_t at = 0; at <= length; ++at) {
                        SCOPED_TRACE(testing::Message() << "ascii " << ascii << " options " << options << " special "
                                                        << testing::PrintToString(special) << " length " << length
                                                        << " at " << at);
                        const std::string input = plain.substr(0, at) + special + plain.substr(at);
                        const std::string expected = "\"" + plain.substr(0, at) + inner + plain.substr(at) + "\"";
                        ASSERT_EQ(encodeExact(input, ascii, options), expected);
                    }
                }
            }
        }
    }
}

const char *exactName(EncodedValue value, ValueInfo *info, size_t *length) {
    const char *name = nodeItemName(value, info, length);
    if (!name) return nullptr;
    exactTexts.emplace_back(new char[*length + 1]);
    std::memcpy(exactTexts.back().get(), name, *length + 1);
    return exactTexts.back().get();
}

// Short texts and names take a path of their own: each, from a block of
// exactly its length and the zero byte, is written as the full escaper
// writes it.
TEST(Escape, NamesOfEveryShortLengthFromExactBlocks) {
    const std::string specials[] = {"\\"s, "\x01", "\x80", "\xC3\xA9", "\"", "/", "\0"s};
    for (int32_t ascii = 0; ascii <= 1; ++ascii) {
        for (int32_t options = 0; options <= 1; ++options) {
            for (const std::string &special : specials) {
                for (size_t length = 0; length <= 34; ++length) {
                    for (size_t at = 0; at <= length; at += length > 4 ? length / 4 : 1) {
                        const std::string plain(length, 'k');
                        const std::string input = plain.substr(0, at) + special + plain.substr(at);
                        SCOPED_TRACE(testing::Message() << "ascii " << ascii << " options " << options << " input "
                                                        << testing::PrintToString(input));
                        // Padded past the short-text path's reach: the full
                        // escaper's text, to compare with.
                        const std::string pad(40, 'p');
                        const std::string padded = encodeExact(input + pad, ascii, options);
                        const std::string asText = padded.substr(0, padded.size() - pad.size() - 1) + "\"";
                        ASSERT_EQ(encodeExact(input, ascii, options), asText);
                        Tree tree;
                        Node *doc = tree.object({{input, tree.i32(1)}, {plain, tree.i32(2)}});
                        Encoder encoder;
                        encoder.hooks.itemName = exactName;
                        encoder.hooks.asciiOnly = ascii;
                        encoder.hooks.escapeHtml = options;
                        encoder.hooks.escapeSlash = options;
                        encoder.run(doc);
                        exactTexts.clear();
                        ASSERT_EQ(encoder.text(), "{" + asText + ":1,\"" + plain + "\":2}");
                    }
                }
            }
        }
    }
}

TEST(Escape, MemberNamesUseTheSameEscaper) {
    Tree tree;
    Node *doc = tree.object({{"\xC3\xA9\"/"s, tree.i32(1)}, {"a\0b"s, tree.i32(2)}});
    auto options = [](int32_t ascii) {
        return [ascii](EncoderHooks &h) {
            h.asciiOnly = ascii;
            h.escapeSlash = 1;
        };
    };
    EXPECT_EQ(encodeWith(doc, options(0)), "{\"\xC3\xA9\\\"\\/\":1,\"a\\u0000b\":2}");
    EXPECT_EQ(encodeWith(doc, options(1)), R"({"\u00e9\"\/":1,"a\u0000b":2})");
}

TEST(Escape, MalformedMemberNameFailsForItsValue) {
    Tree tree;
    Node *value = tree.i32(2);
    Node *after = tree.i32(3);
    Node *doc = tree.object({{"ok"s, tree.i32(1)}, {"x\xC3"s, value}, {"after"s, after}});
    Encoder encoder;
    encoder.hooks.asciiOnly = 1;
    EXPECT_EQ(encoder.run(doc), nullptr);
    EXPECT_EQ(encoder.error(), kUnterminated);
    EXPECT_EQ(encoder.hooks.errorObject, value);  // the member's value stands for its name
    EXPECT_EQ(encoder.written(), R"({"ok":1,"x)");
    EXPECT_EQ(value->opened, 0);
    EXPECT_EQ(after->opened, 0);
    EXPECT_EQ(doc->valueFetches, 3);
    EXPECT_EQ(tree.imbalance(), "");
}

}  // namespace
}  // namespace quarl_test
