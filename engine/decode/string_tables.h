// Lookup tables of the string reader.
#pragma once

#include <array>
#include <cstdint>

namespace quarl {

// What the byte at the start of a character begins. 1 to 4 are the length of
// the UTF-8 sequence it leads.
enum ByteClass : uint8_t {
    ClassSingle = 1,
    ClassLead2 = 2,
    ClassLead3 = 3,
    ClassLead4 = 4,
    ClassEnd = 50,
    ClassQuote = 51,
    ClassEscape = 52,
    ClassBadLead = 53,
};

// Control bytes, 0x7F and stray continuation bytes stand for themselves:
// the reader passes them through rather than rejecting them.
constexpr std::array<uint8_t, 256> makeByteClasses() {
    std::array<uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        uint8_t c = ClassSingle;
        if (b >= 0xF8) c = ClassBadLead;
        else if (b >= 0xF0) c = ClassLead4;
        else if (b >= 0xE0) c = ClassLead3;
        else if (b >= 0xC0) c = ClassLead2;
        classes[b] = c;
    }
    classes[0x00] = ClassEnd;
    classes['"'] = ClassQuote;
    classes['\\'] = ClassEscape;
    return classes;
}
// Made by makeByteClasses from the byte ranges above.
constexpr std::array<uint8_t, 256> kByteClasses = makeByteClasses();

constexpr std::array<uint8_t, 256> makePlainBytes() {
    std::array<uint8_t, 256> plain{};
    for (int b = 1; b < 0x80; ++b) plain[b] = 1;
    plain['"'] = 0;
    plain['\\'] = 0;
    return plain;
}
// Made by makePlainBytes: 1 for a byte that is a code point by itself and
// also ASCII (0x01..0x7F but '"' and '\\'), else 0: a run of such bytes is the
// string's text as it stands.
constexpr std::array<uint8_t, 256> kPlainBytes = makePlainBytes();

// Marks a byte that is no hex digit in kHexDigitValues.
constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> makeHexDigitValues() {
    std::array<uint8_t, 256> values{};
    for (int b = 0; b < 256; ++b) values[b] = kNotHex;
    for (int d = 0; d < 10; ++d) values['0' + d] = static_cast<uint8_t>(d);
    for (int d = 0; d < 6; ++d) {
        values['a' + d] = static_cast<uint8_t>(10 + d);
        values['A' + d] = static_cast<uint8_t>(10 + d);
    }
    return values;
}
// Made by makeHexDigitValues: 0-9, a-f and A-F to their values, else kNotHex.
constexpr std::array<uint8_t, 256> kHexDigitValues = makeHexDigitValues();

constexpr std::array<uint8_t, 256> makeEscapeUnits() {
    std::array<uint8_t, 256> units{};
    units['"'] = '"';
    units['\\'] = '\\';
    units['/'] = '/';
    units['b'] = '\b';
    units['f'] = '\f';
    units['n'] = '\n';
    units['r'] = '\r';
    units['t'] = '\t';
    return units;
}
// Made by makeEscapeUnits: the letter after a backslash to the code point of
// a two-byte escape; 0 for every other byte (no such escape yields 0).
constexpr std::array<uint8_t, 256> kEscapeUnits = makeEscapeUnits();

}  // namespace quarl
