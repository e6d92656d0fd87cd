// Long texts: the room they ask for is their counted escaped length, not
// the worst case of their escapes, so the count must never fall short of
// what the escapers write, in any form, mode or option.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/encode/escaped_length.h"
#include "engine/encode/walk.h"
#include "test_walker.h"

namespace quarl_test {
namespace {

// A text in one form: UTF-8 bytes (given through getText or handed over
// ready) or code units, stored with the zero unit after them.
enum class Way { Getter, ReadyUtf8, Units1, Units2, Units4 };

struct Text {
    Way way;
    std::vector<uint32_t> units;  // bytes for the UTF-8 ways
    std::unique_ptr<unsigned char[]> block;

    int32_t form() const {
        switch (way) {
        case Way::Units1: return TextUnits1;
        case Way::Units2: return TextUnits2;
        case Way::Units4: return TextUnits4;
        default: return TextUtf8;
        }
    }
    size_t unitSize() const { return form() == TextUtf8 ? 1 : static_cast<size_t>(form()); }

    const void *data() {
        const size_t size = unitSize();
        block.reset(new unsigned char[(units.size() + 1) * size]);
        for (size_t i = 0; i <= units.size(); ++i) {
            const uint32_t unit = i < units.size() ? units[i] : 0;
            if (size == 1) block[i] = static_cast<unsigned char>(unit);
            else if (size == 2) {
                const uint16_t narrow = static_cast<uint16_t>(unit);
                std::memcpy(block.get() + 2 * i, &narrow, 2);
            } else {
                std::memcpy(block.get() + 4 * i, &unit, 4);
            }
        }
        return block.get();
    }
};

Text *readyText = nullptr;

void openReadyText(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
    if (!readyText || readyText->way == Way::Getter) return openNode(value, info, hooks);
    observe(info);
    ++nodeOf(value)->opened;
    ++nodeOf(value)->closed;
    info->kind = KindText;
    info->ready = 1;
    info->textForm = readyText->form();
    info->text = readyText->data();
    info->textLength = readyText->units.size();
}

struct Options {
    int32_t ascii, html, slash;
};

const Options kOptions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

struct Outcome {
    char *result;
    std::string written;  // everything between outBegin and outPos
    size_t area;
    int overruns;
};

// Encodes the text alone, with a scratch area of `scratchLength` bytes (0:
// the engine's own area, grown as the text needs).
Outcome encodeText(Text &text, const Options &o, size_t scratchLength) {
    Tree tree;
    Node *node = tree.text(std::string(text.units.begin(), text.units.end()));
    Encoder encoder;
    encoder.hooks.openValue = openReadyText;
    encoder.hooks.asciiOnly = o.ascii;
    encoder.hooks.escapeHtml = o.html;
    encoder.hooks.escapeSlash = o.slash;
    readyText = &text;
    Scratch scratch(scratchLength ? scratchLength : 1);
    encoder.run(node, scratchLength ? scratch.data() : nullptr, scratchLength);
    readyText = nullptr;
    Outcome outcome{encoder.result, encoder.written(),
                    static_cast<size_t>(encoder.hooks.outEnd - encoder.hooks.outBegin), 0};
    const bool guarded = scratchLength == 0 || scratch.guardIntact();
    encoder.release();
    outcome.overruns = memory.overruns + (guarded ? 0 : 1);
    return outcome;
}

size_t countOf(Text &text, const Options &o) {
    EncoderHooks hooks{};
    hooks.asciiOnly = o.ascii;
    hooks.escapeHtml = o.html;
    hooks.escapeSlash = o.slash;
    return escapedLength(&hooks, text.data(), text.units.size(), text.form());
}

bool fits(uint32_t unit, Way way) {
    if (way == Way::Units1 || way == Way::Getter || way == Way::ReadyUtf8) return unit < 0x100;
    return way == Way::Units4 || unit < 0x10000;
}

// Units of every kind, and for the UTF-8 ways sequences of every length,
// well-formed or not (a lead followed by ASCII, a stray continuation byte,
// a lead of five bytes, a truncated sequence at the end).
const std::vector<std::vector<uint32_t>> kSpecials = {
    {0x00}, {0x01}, {0x08}, {0x0A}, {0x0B}, {0x1F}, {'"'}, {'\\'}, {'/'}, {'&'}, {'<'}, {'>'}, {0x7F},
    {0x80}, {0xE9}, {0xFF}, {0x416}, {0x800}, {0x4E2D}, {0xD7FF}, {0xFFFF}, {0x10000}, {0x1F600},
    {0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}, {0xC3, 'A'}, {0xF0, 'A', 'B', 'C'},
    {0xF8, 'a'}, {0xFE},
};

TEST(LongText, CountedLengthIsWhatTheEscaperWrites) {
    const Way ways[] = {Way::ReadyUtf8, Way::Units1, Way::Units2, Way::Units4};
    for (Way way : ways) {
        for (const Options &o : kOptions) {
            for (const auto &special : kSpecials) {
                bool usable = true;
                for (uint32_t unit : special) usable = usable && fits(unit, way);
                if (!usable) continue;
                // Every place across the blocks of the count and the escaper,
                // and the very end.
                for (size_t at = 0; at <= 140; at += (at < 70 || at > 130 ? 1 : 13)) {
                    SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << " ascii " << o.ascii
                                                    << " html " << o.html << " slash " << o.slash << " unit "
                                                    << special[0] << " at " << at);
                    Text text{way, std::vector<uint32_t>(140, 'x'), nullptr};
                    text.units.insert(text.units.begin() + static_cast<std::ptrdiff_t>(at), special.begin(),
                                      special.end());
                    const Outcome roomy = encodeText(text, o, 8192);
                    const size_t count = countOf(text, o);
                    // Less the quotes; a refused text wrote only its opening one.
                    if (roomy.result) {
                        EXPECT_EQ(count, roomy.written.size() - 3);  // and the zero byte
                    } else {
                        EXPECT_GE(count, roomy.written.size() - 1);
                    }
                }
            }
        }
    }
}

// Around and past the length from which texts are counted, escapes of
// every kind repeated through the text: the same text (or the same
// refusal) as in an area with room for the worst case, no byte past the
// area, and an area that grew to about the text's length.
TEST(LongText, LongTextsGiveTheSameTextInAnAreaOfTheirSize) {
    const Way ways[] = {Way::Getter, Way::ReadyUtf8, Way::Units1, Way::Units2, Way::Units4};
    const size_t lengths[] = {walk::kLongTextLength - 1, walk::kLongTextLength, walk::kLongTextLength + 101};
    for (Way way : ways) {
        for (const Options &o : kOptions) {
            for (const auto &special : kSpecials) {
                bool usable = true;
                for (uint32_t unit : special) usable = usable && fits(unit, way);
                if (!usable) continue;
                for (size_t length : lengths) {
                    SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << " ascii " << o.ascii
                                                    << " unit " << special[0] << " length " << length);
                    Text text{way, {}, nullptr};
                    // A special every 37 units, so that some straddle every
                    // boundary of the blocks.
                    while (text.units.size() < length) {
                        text.units.insert(text.units.end(), special.begin(), special.end());
                        text.units.resize(text.units.size() + 36, 'y');
                    }
                    text.units.resize(length);
                    const Outcome roomy = encodeText(text, o, 12 * length + 64);
                    const Outcome grown = encodeText(text, o, 0);
                    EXPECT_EQ(grown.result != nullptr, roomy.result != nullptr);
                    EXPECT_EQ(grown.written, roomy.written);
                    EXPECT_EQ(grown.overruns, 0);
                    EXPECT_EQ(roomy.overruns, 0);
                }
            }
        }
    }
    // A plain text past the length grows the area to its size, not six times it.
    Text plain{Way::ReadyUtf8, std::vector<uint32_t>(200000, 'a'), nullptr};
    const Outcome grown = encodeText(plain, kOptions[0], 0);
    EXPECT_NE(grown.result, nullptr);
    EXPECT_LE(grown.area, 2 * (200000 + 32768 + 64));
}

}  // namespace
}  // namespace quarl_test
