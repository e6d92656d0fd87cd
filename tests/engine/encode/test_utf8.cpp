// The shared code point and UTF-8 arithmetic: every code point written and
// read back, the strict check at its edges, surrogate halves and widening.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/utf8.h"

namespace quarl_test {
namespace {

using quarl::assembleFour;
using quarl::assembleThree;
using quarl::assembleTwo;

const unsigned char *bytesOf(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

template <typename Unit = uint32_t>
std::string written(uint32_t point) {
    char out[4];
    return std::string(out, quarl::writeMultiByte<Unit>(out, point));
}

TEST(Utf8, KnownForms) {
    const struct {
        uint32_t point;
        const char *bytes;
    } cases[] = {
        {0x80, "\xC2\x80"},           {0x7FF, "\xDF\xBF"},           {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},     {0xFFFF, "\xEF\xBF\xBF"},      {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        EXPECT_EQ(written(c.point), c.bytes);
    }
}

// Each code point from U+0080 on, in every unit width that can hold it:
// the same bytes, the length utf8Length says, read back by the assembly of
// its length and by takeWellFormed; the strict check refuses exactly the
// surrogates.
TEST(Utf8, EveryCodePointRoundTrips) {
    for (uint32_t point = 0x80; point <= 0x10FFFF; ++point) {
        const std::string bytes = written(point);
        if (point < 0x100) {
            ASSERT_EQ(bytes, written<uint8_t>(point));
        }
        if (point < 0x10000) {
            ASSERT_EQ(bytes, written<uint16_t>(point));
        }
        ASSERT_EQ(bytes.size(), quarl::utf8Length(point)) << point;
        const unsigned char *p = bytesOf(bytes);
        const uint32_t assembled =
            bytes.size() == 2 ? assembleTwo(p) : bytes.size() == 3 ? assembleThree(p) : assembleFour(p);
        ASSERT_EQ(assembled, point);
        if (quarl::isSurrogate(point)) {
            ASSERT_EQ(quarl::wellFormedLength(p, p + bytes.size()), 0) << point;
            continue;
        }
        ASSERT_EQ(quarl::wellFormedLength(p, p + bytes.size()), static_cast<ptrdiff_t>(bytes.size())) << point;
        // One byte short is refused: nothing past end is read.
        ASSERT_EQ(quarl::wellFormedLength(p, p + bytes.size() - 1), 0) << point;
        ASSERT_EQ(quarl::takeWellFormed(p), point);
        ASSERT_EQ(p, bytesOf(bytes) + bytes.size());
    }
}

TEST(Utf8, StrictCheckRefusesMalformedSequences) {
    const char *const refused[] = {
        "\x80",             // a continuation byte first
        "\xC0\x80",         // overlong lead bytes
        "\xC1\xBF",         //
        "\xC2\x41",         // no continuation
        "\xE0\x9F\xBF",     // overlong three bytes
        "\xED\xA0\x80",     // a surrogate
        "\xF0\x8F\xBF\xBF", // overlong four bytes
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xF5\x80\x80\x80", // no such lead
        "\xFF",
    };
    for (const char *text : refused) {
        const std::string bytes = text;
        SCOPED_TRACE(bytes);
        EXPECT_EQ(quarl::wellFormedLength(bytesOf(bytes), bytesOf(bytes) + bytes.size()), 0);
    }
}

TEST(Utf8, SurrogateHalves) {
    for (uint32_t point = 0x10000; point <= 0x10FFFF; ++point) {
        const uint32_t high = quarl::highSurrogateOf(point);
        const uint32_t low = quarl::lowSurrogateOf(point);
        ASSERT_TRUE(quarl::isHighSurrogate(high) && !quarl::isLowSurrogate(high)) << point;
        ASSERT_TRUE(quarl::isLowSurrogate(low) && !quarl::isHighSurrogate(low)) << point;
        ASSERT_EQ(quarl::joinSurrogates(high, low), point);
    }
    EXPECT_FALSE(quarl::isSurrogate(0xD7FF));
    EXPECT_TRUE(quarl::isSurrogate(0xD800));
    EXPECT_TRUE(quarl::isSurrogate(0xDFFF));
    EXPECT_FALSE(quarl::isSurrogate(0xE000));
}

}  // namespace
}  // namespace quarl_test
