// The optional paths of the hooks: scalars handed over ready in the
// ValueInfo (texts as UTF-8 or as code units of 1, 2 or 4 bytes), empty
// containers handed over whole, the one-call nextEntry walk, and the
// outHighBytes report. Each must give the text that the plain hooks give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_walker.h"

namespace quarl_test {
namespace {

using namespace std::string_literals;

// Texts handed over as code units, by node; each block holds exactly the
// units and a zero unit, so that the address sanitizer sees any read past.
struct UnitText {
    // Code points, one per unit, since each form is given just the values that fit its units;
    // surrogates are put in on purpose by the fallback test.
    std::vector<uint32_t> points;
    // One of the TextUnits values, which is also the size of a unit in bytes; unitBlock relies on
    // that.
    int32_t form;
};

// Looked up by openReady; a text node without an entry is handed over as UTF-8. Keys are node
// addresses, so the map is cleared after use: a later tree may get a node at the same address and
// would pick up the old units.
std::map<const Node *, UnitText> unitTexts;
// Owns the blocks handed to the engine, which reads them after openReady has returned. They may be
// cleared only when the run is over.
std::vector<std::unique_ptr<unsigned char[]>> unitBlocks;

const void *unitBlock(const UnitText &text) {
    const size_t size = static_cast<size_t>(text.form);
    unitBlocks.emplace_back(new unsigned char[(text.points.size() + 1) * size]);
    unsigned char *block = unitBlocks.back().get();
    // Runs one step past the last point to store the zero unit. Units are written in the machine's
    // byte order through memcpy, at offsets of i times the unit size.
    for (size_t i = 0; i <= text.points.size(); ++i) {
        const uint32_t point = i < text.points.size() ? text.points[i] : 0;
        if (size == 1) block[i] = static_cast<unsigned char>(point);
        else if (size == 2) {
            const uint16_t unit = static_cast<uint16_t>(point);
            std::memcpy(block + 2 * i, &unit, 2);
        } else {
            std::memcpy(block + 4 * i, &point, 4);
        }
    }
    return block;
}

// Scalars go ready, with no state; they count as opened and closed at once,
// so that the tree's balance check still holds for the containers.
void openReady(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
    Node *node = nodeOf(value);
    // The scalar kinds are taken as the range from KindNull to KindText, so a new kind placed
    // inside it would be treated as ready. Containers, invalid nodes and texts marked as missing
    // go through the plain hook, which keeps their state and errors.
    if (node->kind > KindText || node->kind < KindNull || node->textMissing) return openNode(value, info, hooks);
    observe(info);
    ++node->opened;
    ++node->closed;
    info->kind = node->kind;
    info->ready = 1;
    // Null, booleans and texts set no number below, so this keeps a value left from an earlier
    // item out of the info.
    info->number.asInt64 = 0;
    switch (node->kind) {
    case KindInt32: info->number.asInt32 = static_cast<int32_t>(node->integer); break;
    case KindInt64: info->number.asInt64 = node->integer; break;
    case KindUInt64: info->number.asUInt64 = node->unsignedInteger; break;
    case KindDouble: info->number.asDouble = node->number; break;
    case KindText: {
        // The form is chosen by node, so one document can mix texts given as units with texts
        // given as UTF-8.
        auto units = unitTexts.find(node);
        if (units == unitTexts.end()) {
            info->textForm = TextUtf8;
            info->text = node->text.c_str();
            // The length is passed separately and counts a zero byte inside the text, which a
            // search for the terminator would cut short. The pointer goes into the node's own
            // string, so no block is needed.
            info->textLength = node->text.size();
        } else {
            info->textForm = units->second.form;
            info->text = unitBlock(units->second);
            // Counted in units, not bytes: three units of four bytes give 3, and the closing zero
            // unit is left out.
            info->textLength = units->second.points.size();
        }
        break;
    }
    default: break;
    }
}

// Does in one call what the next, value and name hooks do in three, by calling those same
// functions. The node's counters therefore advance as in the plain walk, and the two walks can be
// compared by their counts.
int32_t nextNodeEntry(EncodedValue value, ValueInfo *info, EncodedValue *item, const char **name, size_t *length) {
    const int32_t more = nextNodeItem(value, info);
    // At the end there is no current item, so item and name are left untouched and the value hook
    // is not asked.
    if (!more) return 0;
    *item = nodeItemValue(value, info);
    // Array items have no name, so name and length are set for objects alone.
    if (nodeOf(value)->kind == KindObject) *name = nodeItemName(value, info, length);
    return more;
}

// UTF-8 of code points, surrogates included, as the plain hooks hand it.
std::string utf8(const std::vector<uint32_t> &points) {
    // The usual ranges give one to four bytes: 0xE9 becomes C3 A9, 0x4E2D becomes E4 B8 AD and
    // 0x1F600 becomes F0 9F 98 80. A zero point becomes a zero byte, which the string keeps.
    std::string out;
    for (uint32_t point : points) {
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

struct Options {
    int32_t ascii, html, slash, indent;
};

void apply(EncoderHooks &h, const Options &o) {
    h.asciiOnly = o.ascii;
    h.escapeHtml = o.html;
    h.escapeSlash = o.slash;
    h.indentWidth = o.indent;
}

// Plain output, each escaping group on its own, everything together with an indentation of 2, and
// ASCII with slash escaping but without HTML, so that the options are seen to act independently.
const Options kOptionSets[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 1, 0}, {1, 1, 1, 2}, {1, 0, 1, 0}};

// The text of a code-unit string and of its UTF-8 through the plain hooks.
void expectUnitsMatch(const std::vector<uint32_t> &points, int32_t form, const Options &o) {
    Tree tree;
    // The node's own text is empty, so if the engine asked getText instead of reading the units,
    // the output would be an empty string and the comparison would fail for any nonempty text.
    Node *asUnits = tree.text("");
    // The entry has to exist before the run, because openReady consults the map when the engine
    // opens the node.
    unitTexts[asUnits] = UnitText{points, form};
    Encoder ready;
    ready.hooks.openValue = openReady;
    apply(ready.hooks, o);
    ready.hooks.outUnitTrailBytes = 12345;  // the engine's to set
    ready.run(asUnits);
    // The reference takes the other route: the same points as UTF-8, through the plain hooks and
    // with the same options.
    const std::string expected = encodeWith(tree.text(utf8(points)), [&](EncoderHooks &h) { apply(h, o); });
    ASSERT_EQ(ready.text(), expected);
    EXPECT_EQ(asUnits->scalarFetches, 0);
    // All the continuation bytes come from the units, and are counted only
    // when they are written as they stand.
    const std::string text = ready.text();
    // Continuation bytes have 10 as their top two bits. The two bytes C3 A9 count one, the four of
    // 0x1F600 count three. In ASCII mode the characters are written as escapes, so the expected
    // count is zero.
    const auto trailing = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) == 0x80; });
    EXPECT_EQ(ready.hooks.outUnitTrailBytes, o.ascii ? 0u : static_cast<size_t>(trailing));
    // Both are emptied for the next call, the blocks no longer being needed once the text has been
    // compared.
    unitTexts.clear();
    unitBlocks.clear();
}

TEST(ReadyValues, ScalarsGiveThePlainTextWithoutGettersOrClose) {
    Tree tree;
    // Holds each scalar kind, with the extremes of the integers, a double that carries, negative
    // zero, one in exponent form, and a text with a quote, a slash, a two-byte character and an
    // inner zero byte. The lowest signed values are written as a subtraction because their
    // magnitude does not fit the signed type.
    Node *doc = tree.object({
        {"n"s, tree.null()},
        {"t"s, tree.boolean(true)},
        {"f"s, tree.boolean(false)},
        {"i"s, tree.array({tree.i32(-2147483647 - 1), tree.i64(-9223372036854775807 - 1), tree.u64(UINT64_MAX)})},
        {"d"s, tree.array({tree.dbl(0.95), tree.dbl(-0.0), tree.dbl(1e17)})},
        {"s"s, tree.array({tree.text(""), tree.text("a\"/\xC3\xA9\0b"s)})},
    });
    for (const Options &o : kOptionSets) {
        const std::string plain = encodeWith(doc, [&](EncoderHooks &h) { apply(h, o); });
        Encoder ready;
        ready.hooks.openValue = openReady;
        apply(ready.hooks, o);
        ready.run(doc);
        EXPECT_EQ(ready.text(), plain);
    }
    // One check after all the runs suffices, as the nodes' counters add up over them.
    EXPECT_EQ(tree.imbalance(), "");
}

TEST(ReadyValues, ReadyFailuresKeepTheirMessages) {
    Tree tree;
    Node *nan = tree.dbl(std::nan(""));
    Node *after = tree.text("after");
    // The refused value stands in the middle, so that the test sees the item after it stay
    // unopened even though a ready value has no state to close.
    Node *doc = tree.array({tree.i32(1), nan, after});
    Encoder ready;
    ready.hooks.openValue = openReady;
    EXPECT_EQ(ready.run(doc), nullptr);
    EXPECT_EQ(ready.error(), "Invalid Nan value when encoding double");
    EXPECT_EQ(ready.hooks.errorObject, nan);
    EXPECT_EQ(after->opened, 0);

    // A lead byte that promises one more byte, at the very end of the text. In ASCII mode the
    // sequence must be decoded to be escaped, so the missing byte is noticed.
    Node *bad = tree.text("\xC3");
    Encoder ascii;
    ascii.hooks.openValue = openReady;
    ascii.hooks.asciiOnly = 1;
    EXPECT_EQ(ascii.run(tree.array({bad})), nullptr);
    EXPECT_EQ(ascii.error(), "Unterminated UTF-8 sequence when encoding string");
    EXPECT_EQ(ascii.hooks.errorObject, bad);
    EXPECT_EQ(tree.imbalance(), "");
}

// Every character that a text can hold in each form, alone and at every
// position of plain runs of several lengths.
TEST(ReadyValues, CodeUnitsGiveTheTextOfTheirUtf8) {
    const std::vector<uint32_t> specials1 = {0x00, 0x01, 0x08, 0x0A, 0x1F, '"', '\\', '/', '&', '<', '>',
                                             0x7F, 0x80, 0xA0, 0xE9, 0xFF};
    // Each wider form repeats the characters of the narrower one and adds those it alone can hold.
    // The additions sit at the edges: 0x7FF and 0x800, where UTF-8 goes from two bytes to three,
    // and 0xD7FF and 0xE000, on either side of the surrogates.
    std::vector<uint32_t> specials2 = specials1;
    for (uint32_t point : {0x100u, 0x7FFu, 0x800u, 0x4E2Du, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu}) specials2.push_back(point);
    std::vector<uint32_t> specials4 = specials2;
    for (uint32_t point : {0x10000u, 0x1F600u, 0x10FFFFu}) specials4.push_back(point);
    const struct {
        int32_t form;
        const std::vector<uint32_t> &specials;
    } forms[] = {{TextUnits1, specials1}, {TextUnits2, specials2}, {TextUnits4, specials4}};
    for (const auto &f : forms) {
        for (const Options &o : kOptionSets) {
            for (uint32_t special : f.specials) {
                for (size_t length : {0, 1, 7, 8, 9, 16, 17, 24, 33}) {
                    // Going up to length itself puts the character after the last plain one too.
                    // The insertion makes the text one unit longer: length 8 is tried as nine
                    // texts of nine units.
                    for (size_t at = 0; at <= length; ++at) {
                        SCOPED_TRACE(testing::Message() << "form " << f.form << " ascii " << o.ascii << " html "
                                                        << o.html << " special " << special << " length " << length
                                                        << " at " << at);
                        std::vector<uint32_t> points(length, 'x');
                        points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), special);
                        expectUnitsMatch(points, f.form, o);
                    }
                }
            }
        }
    }
}

// Short texts go one unit at a time: every length up to past that path's
// reach, with an escaped or wide character at every place, among plain
// ASCII and among wide characters of the form.
TEST(ReadyValues, ShortUnitTextsOfEveryLength) {
    const struct {
        int32_t form;
        std::vector<uint32_t> specials;
        // A filler that is not ASCII and suits the form: 0xEB takes two bytes in UTF-8, 0x4E2D
        // three and 0x1F600 four.
        uint32_t wide;
    } forms[] = {{TextUnits1, {0x00, 0x1F, '"', '\\', '/', '<', 0x7F, 0x80, 0xFF}, 0xEB},
                 {TextUnits2, {0x00, '\n', '"', '\\', '&', 0xE9, 0x7FF, 0x800, 0xFFFF}, 0x4E2D},
                 {TextUnits4, {0x00, '\t', '"', '\\', '>', 0xE9, 0x4E2D, 0x10000, 0x10FFFF}, 0x1F600}};
    for (const auto &f : forms) {
        for (const Options &o : kOptionSets) {
            for (uint32_t special : f.specials) {
                for (size_t length = 0; length <= 20; ++length) {
                    for (size_t at = 0; at <= length; ++at) {
                        SCOPED_TRACE(testing::Message() << "form " << f.form << " ascii " << o.ascii << " html "
                                                        << o.html << " special " << special << " length " << length
                                                        << " at " << at);
                        std::vector<uint32_t> points(length, 'z');
                        points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), special);
                        expectUnitsMatch(points, f.form, o);
                        // The same place again among wide fillers, so that the special character
                        // follows and precedes characters which are themselves escaped or written
                        // as several bytes, depending on the options.
                        std::vector<uint32_t> wide(length, f.wide);
                        wide.insert(wide.begin() + static_cast<std::ptrdiff_t>(at), special);
                        expectUnitsMatch(wide, f.form, o);
                    }
                }
            }
        }
    }
}

// Runs of wide characters, which pass-through mode may take several at a
// time, broken by every kind of neighbour at every place: ASCII that is
// copied or escaped, characters of another length, the zero unit.
TEST(ReadyValues, WideRunsBrokenAtEveryPlace) {
    const struct {
        int32_t form;
        std::vector<uint32_t> wide;
    } forms[] = {{TextUnits1, {0x80, 0xE9, 0xFF}},
                 {TextUnits2, {0xE9, 0x416, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFF}},
                 {TextUnits4, {0xE9, 0x4E2D, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF}}};
    const std::vector<uint32_t> neighbours = {'a', ' ', '"', '\\', '/', 0x01, 0x1F, 0x00, 0x7F, 0xE9, 0x416, 0x4E2D};
    // With every option off, wide characters are written as UTF-8 bytes; ASCII mode would turn
    // them into escapes and the runs would not be passed through.
    const Options plain{0, 0, 0, 0};
    for (const auto &f : forms) {
        for (uint32_t wide : f.wide) {
            for (uint32_t neighbour : neighbours) {
                // Leaves out neighbours too large for the unit: one byte allows values below 256,
                // so 0x416 and 0x4E2D are skipped there. The four-byte form is tested first
                // because it holds them all, and because shifting a 32-bit value by 32 is
                // undefined.
                if (f.form != TextUnits4 && neighbour >= (1u << (8 * f.form))) continue;
                for (size_t length : {2, 7, 8, 9, 15, 16, 17, 25}) {
                    for (size_t at = 0; at <= length; ++at) {
                        SCOPED_TRACE(testing::Message() << "form " << f.form << " wide " << wide << " neighbour "
                                                        << neighbour << " length " << length << " at " << at);
                        std::vector<uint32_t> points(length, wide);
                        points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), neighbour);
                        // Every other one of another width too.
                        std::vector<uint32_t> mixed = points;
                        // Replaces the odd places with characters from the form's list, picked by
                        // position, so that neighbouring units need different numbers of UTF-8
                        // bytes. With the three one-byte entries, places 1, 3 and 5 take entries
                        // 1, 0 and 2.
                        for (size_t i = 1; i < mixed.size(); i += 2) mixed[i] = f.wide[i % f.wide.size()];
                        expectUnitsMatch(points, f.form, plain);
                        expectUnitsMatch(mixed, f.form, plain);
                    }
                }
            }
        }
    }
}

TEST(ReadyValues, LongRunsOfEveryCharacter) {
    // Surrogates are left out of the two wider lists, since a single one would make the engine
    // give up the units and ask getText. The four-byte list takes every seventh point, which still
    // leaves about 159000 of them and reaches all lengths of UTF-8.
    std::vector<uint32_t> latin, basic, all;
    for (uint32_t point = 0; point < 0x100; ++point) latin.push_back(point);
    for (uint32_t point = 1; point < 0x10000; ++point)
        if (point < 0xD800 || point > 0xDFFF) basic.push_back(point);
    for (uint32_t point = 1; point < 0x110000; point += 7)
        if (point < 0xD800 || point > 0xDFFF) all.push_back(point);
    for (const Options &o : kOptionSets) {
        expectUnitsMatch(latin, TextUnits1, o);
        expectUnitsMatch(basic, TextUnits2, o);
        expectUnitsMatch(all, TextUnits4, o);
    }
}

// The text reserve covers the longest escapes of each form: texts that fill
// a small scratch area exactly leave its guard alone.
TEST(ReadyValues, UnitReserveCoversTheLongestEscapes) {
    const struct {
        int32_t form;
        uint32_t point;
        int32_t ascii;
    } cases[] = {{TextUnits1, 0x01, 1}, {TextUnits2, 0x4E2D, 1}, {TextUnits4, 0x1F600, 1},
                 {TextUnits4, 0x01, 0}, {TextUnits2, 0x01, 0}, {TextUnits4, 0x1F600, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "form " << c.form << " point " << c.point << " ascii " << c.ascii);
        Tree tree;
        Node *text = tree.text("");
        // Fifty copies of one character, so the size of the output is known exactly: 50 control
        // characters of six bytes plus two quotes make 302.
        const std::vector<uint32_t> points(50, c.point);
        unitTexts[text] = UnitText{points, c.form};
        // A point above 0xFFFF is escaped as a surrogate pair, two escapes of six bytes. Otherwise
        // six bytes is the most that one unit can need, also for a control character outside ASCII
        // mode.
        const size_t perUnit = c.form == TextUnits4 && c.ascii ? 12 : 6;
        // The first area has room for the longest text but not for its terminator, the second has
        // room for both, and 258 is too small for any text that uses the full six or twelve bytes
        // per unit.
        for (size_t length : {perUnit * 50 + 2, perUnit * 50 + 3, size_t(258)}) {
            Scratch scratch(length);
            Encoder encoder;
            encoder.hooks.openValue = openReady;
            encoder.hooks.asciiOnly = c.ascii;
            encoder.run(text, scratch.data(), scratch.length);
            EXPECT_TRUE(scratch.guardIntact());
            EXPECT_EQ(encoder.text(), encodeWith(tree.text(utf8(points)), [&](EncoderHooks &h) {
                          h.asciiOnly = c.ascii;
                      }));
        }
        unitTexts.clear();
        unitBlocks.clear();
    }
}

// A surrogate unit has no UTF-8: what was written of the text is dropped
// and getText decides, without closeValue.
TEST(ReadyValues, SurrogateUnitsFallBackToGetText) {
    // One-byte units are left out, as they cannot hold a surrogate.
    for (int32_t form : {TextUnits2, TextUnits4}) {
        for (int32_t ascii = 0; ascii <= 1; ++ascii) {
            // The four values are the first and last of the high and of the low surrogates, so
            // both ends of each range are tried.
            for (uint32_t surrogate : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
                // Short texts and long ones.
                for (size_t before : {0, 5, 20}) {
                    SCOPED_TRACE(testing::Message() << "form " << form << " ascii " << ascii << " unit " << surrogate
                                                    << " units before " << before);
                    Tree tree;
                    Node *text = tree.text("from getText");
                    // These units come first and are valid, so there may already be output to take
                    // back when the surrogate is met. Outside ASCII mode five of them stand for
                    // ten bytes, five of which are continuation bytes that must not stay in the
                    // count.
                    std::vector<uint32_t> points(before, 0xE9);
                    points.push_back(surrogate);
                    unitTexts[text] = UnitText{points, form};
                    Encoder encoder;
                    encoder.hooks.openValue = openReady;
                    encoder.hooks.asciiOnly = ascii;
                    encoder.run(tree.array({tree.i32(1), text, tree.i32(2)}));
                    // The node's own text differs from its units, so the output shows which of the
                    // two was used. The numbers around it show that nothing of the dropped part
                    // remains and that the walk goes on.
                    EXPECT_EQ(encoder.text(), R"([1,"from getText",2])");
                    EXPECT_EQ(text->scalarFetches, 1);
                    // What was dropped is not counted.
                    EXPECT_EQ(encoder.hooks.outUnitTrailBytes, 0u);

                    // getText refusing it too: the engine's own message.
                    Node *missing = tree.text("");
                    unitTexts[missing] = UnitText{points, form};
                    Encoder failing;
                    failing.hooks.openValue = openReady;
                    failing.hooks.asciiOnly = ascii;
                    // With the fallback refusing as well, the run has to fail; the output then
                    // ends at the bracket, without even the opening quote of the text.
                    failing.hooks.getText = [](EncodedValue, ValueInfo *, size_t *) -> const char * { return nullptr; };
                    EXPECT_EQ(failing.run(tree.array({missing})), nullptr);
                    EXPECT_EQ(failing.error(), "utf-8 encoding error");
                    EXPECT_EQ(failing.hooks.errorObject, missing);
                    EXPECT_EQ(failing.written(), "[");
                    EXPECT_EQ(tree.imbalance(), "");
                    unitTexts.clear();
                    unitBlocks.clear();
                }
            }
        }
    }
}

TEST(ReadyValues, NextEntryWalksAsTheThreeHooks) {
    Tree tree;
    // A member with no name at all, as distinct from the member with an empty name in the document
    // below.
    Member unnamed{std::nullopt, tree.i32(1)};
    Node *nested = tree.object({{"a"s, tree.array({tree.i32(1), tree.invalid(), tree.array({})})},
                                {""s, tree.object({unnamed, {"x"s, tree.invalid()}})},
                                {"\xC3\xA9"s, tree.object({})}});
    // The failure comes in the first member of a nested object, with a further member and a
    // further array after it, so that both walks have items left when the error arises.
    Node *failing = tree.array({tree.object({{"k"s, tree.dbl(INFINITY)}, {"l"s, tree.i32(3)}}), tree.array({tree.null()})});
    for (Node *doc : {nested, failing}) {
        for (const Options &o : kOptionSets) {
            for (bool readyScalars : {false, true}) {
                SCOPED_TRACE(testing::Message() << "ascii " << o.ascii << " indent " << o.indent << " ready "
                                                << readyScalars);
                Encoder plain;
                apply(plain.hooks, o);
                // The node's counters are never reset and the document is walked many times, so
                // each run is measured as a difference from the values noted here.
                const int nextBefore = doc->nextCalls;
                const int nameBefore = doc->nameFetches;
                plain.run(doc);
                const int plainNext = doc->nextCalls - nextBefore;
                const int plainNames = doc->nameFetches - nameBefore;
                Encoder entries;
                apply(entries.hooks, o);
                entries.hooks.nextEntry = nextNodeEntry;
                if (readyScalars) entries.hooks.openValue = openReady;
                entries.run(doc);
                EXPECT_EQ(entries.text(), plain.text());
                EXPECT_EQ(entries.error(), plain.error());
                // After an error too, every item is still fetched.
                EXPECT_EQ(doc->nextCalls - nextBefore - plainNext, plainNext);
                // The difference since the start covers both runs; taking the plain run off leaves
                // the calls of the second, which must be as many. If the plain run fetched 3
                // names, the total has to be 6.
                EXPECT_EQ(doc->nameFetches - nameBefore - plainNames, plainNames);
            }
        }
    }
    EXPECT_EQ(tree.imbalance(), "");
}

// Empty containers handed over whole (scalars ready too); they count as
// opened, ended and closed at once for the tree's balance check.
void openReadyEmpty(EncodedValue value, ValueInfo *info, EncoderHooks *hooks) {
    Node *node = nodeOf(value);
    // Anything but an empty array or object is passed on to openReady, which in turn leaves
    // containers with items to the plain hook.
    if ((node->kind != KindArray && node->kind != KindObject) || !node->items.empty()) {
        return openReady(value, info, hooks);
    }
    observe(info);
    ++node->opened;
    // The engine will call neither the item nor the closing hooks for this value, so all three
    // counters are advanced here; otherwise the balance check would report the container as left
    // open.
    ++node->ended;
    ++node->closed;
    info->kind = node->kind;
    info->ready = kReadyEmpty;
}

TEST(ReadyValues, EmptyContainersHandedOverWholeWriteAsTheirWalks) {
    Tree tree;
    Node *nan = tree.dbl(std::nan(""));
    std::vector<Node *> empties;
    // Builds an empty container and remembers it, so that the item hook calls on exactly these
    // nodes can be compared later.
    auto empty = [&](bool object) {
        empties.push_back(object ? tree.object({}) : tree.array({}));
        return empties.back();
    };
    Node *nested = tree.object({{"a"s, empty(false)},
                                {"b"s, tree.array({empty(true), tree.i32(1), empty(false), tree.array({empty(false)})})},
                                {""s, empty(true)},
                                {"c"s, tree.object({{"d"s, empty(true)}})}});
    Node *topEmpty = empty(false);
    Node *failing = tree.array({tree.i32(1), nan, empty(false)});
    // Four containers deep with the innermost empty, so that the limits 2 and 3 tried below are
    // both less than its depth.
    Node *deep = tree.array({tree.array({tree.array({empty(true)})})});
    for (Node *doc : {nested, topEmpty, failing, deep}) {
        for (const Options &o : kOptionSets) {
            for (int32_t maxDepth : {0, 2, 3}) {
                for (bool entries : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "ascii " << o.ascii << " indent " << o.indent << " depth "
                                                    << maxDepth << " entries " << entries);
                    Encoder plain;
                    apply(plain.hooks, o);
                    plain.hooks.maxDepth = maxDepth;
                    if (entries) plain.hooks.nextEntry = nextNodeEntry;
                    plain.run(doc);
                    std::vector<int> calls;
                    // Noted after the plain run, which does walk the empty containers, and before
                    // the other one, which must leave the counts as they are.
                    for (Node *node : empties) calls.push_back(node->nextCalls);
                    Encoder whole;
                    apply(whole.hooks, o);
                    whole.hooks.maxDepth = maxDepth;
                    if (entries) whole.hooks.nextEntry = nextNodeEntry;
                    whole.hooks.openValue = openReadyEmpty;
                    whole.run(doc);
                    EXPECT_EQ(whole.text(), plain.text());
                    EXPECT_EQ(whole.error(), plain.error());
                    // The object blamed has to agree as well as the message, so that an empty
                    // container handed over whole fails at the same value as a walked one.
                    EXPECT_EQ(whole.hooks.errorObject, plain.hooks.errorObject);
                    // No item hook for the empty ones.
                    for (size_t i = 0; i < empties.size(); ++i) EXPECT_EQ(empties[i]->nextCalls, calls[i]);
                }
            }
        }
    }
    EXPECT_EQ(tree.imbalance(), "");
}

TEST(ReadyValues, HighBytesAreReported) {
    // The flag says that high bytes may be present. In ASCII mode it is 0 when all characters were
    // escaped, even those of several bytes, and 1 when a stray byte such as 0x80 or 0xFF was in
    // the text. Outside ASCII mode it is 1 even for plain text.
    const struct {
        std::string text;
        int32_t ascii;
        int32_t high;
    } cases[] = {
        {"plain", 1, 0},        {"\xC3\xA9", 1, 0}, {"\xF0\x9F\x98\x80", 1, 0}, {"\x80", 1, 1},
        {"x\xFF", 1, 1},        {std::string(20, 'y') + "\xBF", 1, 1}, {"plain", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        for (bool ready : {false, true}) {
            Tree tree;
            Encoder encoder;
            if (ready) encoder.hooks.openValue = openReady;
            encoder.hooks.asciiOnly = c.ascii;
            encoder.run(tree.object({{"k"s, tree.text(c.text)}}));
            EXPECT_EQ(encoder.hooks.outHighBytes, c.high);
        }
    }
    // Member names are reported in the same way: here the value is a number, so the high byte can
    // come from the name alone.
    Tree tree;
    Encoder name;
    name.hooks.asciiOnly = 1;
    name.run(tree.object({{"\xFE"s, tree.i32(1)}}));
    EXPECT_EQ(name.hooks.outHighBytes, 1);
}

// The double writer against the fixed-point rules written out the slow way:
// digits one at a time, trailing zeros stripped one at a time.
std::string referenceDouble(double d, int32_t p) {
    // Powers of ten up to 1e15 are exact as doubles, so the scaling below rounds just once. The
    // index p must lie between 0 and 15.
    static const double powers[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double m = std::fabs(d);
    if (m > 1e16) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15e", d);
        return text;
    }
    // The value is at most 1e16 here, so the cast fits in 64 bits and the subtraction gives the
    // exact fraction.
    uint64_t whole = static_cast<uint64_t>(m);
    const double fraction = m - static_cast<double>(whole);
    const double scaled = fraction * powers[p];
    uint64_t q = static_cast<uint64_t>(scaled);
    // The scaled fraction is at most 1e15, below 2^53, so its whole part converts back exactly and
    // the comparison with 0.5 is a true test for a tie.
    const double rest = scaled - static_cast<double>(q);
    // Negative zero is not less than zero and gets no sign, while a small negative number keeps
    // its sign even when the digits round to zero.
    std::string sign = d < 0 ? "-" : "";
    if (p == 0) {
        // Without fraction digits a tie goes to the even whole number: 2.5 gives 2 and 3.5 gives
        // 4.
        if (fraction > 0.5 || (fraction == 0.5 && (whole & 1))) ++whole;
        return sign + std::to_string(whole);
    }
    // A tie goes up from an odd digit string and also from zero: 0.05 with one digit scales to 0.5
    // and gives 0.1, where plain half to even would give 0.0.
    if (rest > 0.5 || (rest == 0.5 && ((q & 1) || q == 0))) ++q;
    // Rounding up may fill the fraction completely: 0.95 with one digit goes from 9 to 10, which
    // becomes a whole 1 and a zero fraction.
    if (static_cast<double>(q) == powers[p]) {
        ++whole;
        q = 0;
    }
    if (q == 0) return sign + std::to_string(whole) + ".0";
    std::string digits = std::to_string(q);
    // Restores the zeros lost in the integer: 1.00000001 with ten digits has q = 100, is padded to
    // 0000000100 and then stripped to 00000001. The carry above keeps q to at most p digits, so
    // the subtraction cannot wrap, and q is not zero, so the stripping stops.
    digits.insert(0, static_cast<size_t>(p) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    return sign + std::to_string(whole) + "." + digits;
}

TEST(ReadyValues, DoublesOfEveryScaleAndPrecision) {
    std::mt19937_64 random(20240601);
    std::vector<double> values = {0.5, 0.05, 0.95, 0.995, 1e-8, 1.00000001, 12345678.87654321, 0.1234567890123456,
                                  9999999999999998.0, 1e16, 0.000000123, 99999999.99999999};
    for (int i = 0; i < 3000; ++i) {
        // Dropping 11 bits leaves 53, which a double holds exactly, and the scaling by up to 2^-63
        // spreads the values from below 2^53 down to small fractions. All stay under 1e16 and so
        // in fixed point.
        values.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 64)));
        // Negative values with at most eight decimals, which leave trailing zeros to strip at the
        // higher precisions: 12345678 gives -0.12345678.
        values.push_back(-static_cast<double>(random() % 100000000) / 1e8);
    }
    for (double value : values) {
        for (int32_t p = 0; p <= 15; ++p) {
            Tree tree;
            // The assertion ends the test at the first difference, since with thousands of values
            // at 16 precisions a wrong rule would otherwise flood the output.
            ASSERT_EQ(encodeWith(tree.dbl(value), [p](EncoderHooks &h) { h.fractionDigits = p; }),
                      referenceDouble(value, p))
                << value << " with " << p << " digits";
        }
    }
}

}  // namespace
}  // namespace quarl_test
