// String escaping: the inside of a JSON string, written from UTF-8 bytes.
#include <cstdint>

#include "engine/encode/writers.h"

namespace quarl {
namespace {

// Class codes of the first byte of a character. The two-character escapes'
// codes are the offsets of their pairs in kEscapePairs, so the pair is found
// without a second table.
enum : uint8_t {
    ClassEnd = 0,  // zero byte: end of text at `end`, else an embedded NUL
    ClassCopy = 1,
    ClassLead2 = 2,
    ClassLead3 = 3,
    ClassLead4 = 4,
    ClassLead5 = 5,  // unsupported lengths
    ClassLead6 = 6,
    ClassBackspace = 10,
    ClassTab = 12,
    ClassNewline = 14,
    ClassFormFeed = 16,
    ClassReturn = 18,
    ClassQuote = 20,
    ClassBackslash = 22,
    ClassSlash = 24,  // escaped only with escapeSlash
    ClassHtml = 29,   // & < >, escaped only with escapeHtml
    ClassControl = 30,
};

// Offsets 10, 12, ..., 24 hold the pairs for the codes above.
constexpr char kEscapePairs[] = "          \\b\\t\\n\\f\\r\\\"\\\\\\/";
static_assert(sizeof(kEscapePairs) == ClassSlash + 3, "pair table out of step with class codes");

constexpr char kHexDigits[] = "0123456789abcdef";

struct ByteClasses {
    uint8_t code[256];
};

// Built at compile time: ASCII control bytes, the escaped punctuation, then
// (ASCII-only mode) the UTF-8 lead bytes by their top bits. In pass-through
// mode every byte of 0x80 and above is copied.
constexpr ByteClasses makeByteClasses(bool decodeUtf8) {
    ByteClasses table{};
    for (int byte = 0; byte < 256; ++byte) {
        uint8_t code = ClassCopy;
        if (byte == 0x00) code = ClassEnd;
        else if (byte < 0x20) code = ClassControl;
        else if (decodeUtf8 && byte >= 0xC0 && byte <= 0xDF) code = ClassLead2;
        else if (decodeUtf8 && byte >= 0xE0 && byte <= 0xEF) code = ClassLead3;
        else if (decodeUtf8 && byte >= 0xF0 && byte <= 0xF7) code = ClassLead4;
        else if (decodeUtf8 && byte >= 0xF8 && byte <= 0xFB) code = ClassLead5;
        else if (decodeUtf8 && byte >= 0xFC && byte <= 0xFD) code = ClassLead6;
        table.code[byte] = code;
    }
    table.code['\b'] = ClassBackspace;
    table.code['\t'] = ClassTab;
    table.code['\n'] = ClassNewline;
    table.code['\f'] = ClassFormFeed;
    table.code['\r'] = ClassReturn;
    table.code['"'] = ClassQuote;
    table.code['\\'] = ClassBackslash;
    table.code['/'] = ClassSlash;
    table.code['&'] = ClassHtml;
    table.code['<'] = ClassHtml;
    table.code['>'] = ClassHtml;
    return table;
}

constexpr ByteClasses kAsciiClasses = makeByteClasses(true);
constexpr ByteClasses kRawClasses = makeByteClasses(false);

// Per sequence length n (index): mask of the lead byte's payload bits and the
// smallest code point that needs n bytes.
constexpr uint8_t kLeadPayloadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
constexpr uint32_t kSmallestCodePoint[5] = {0, 0, 0x80, 0x800, 0x10000};

constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kHighSurrogateBase = 0xD800;
constexpr uint32_t kLowSurrogateBase = 0xDC00;

constexpr const char *kUnterminated = "Unterminated UTF-8 sequence when encoding string";
constexpr const char *kUnsupportedLength = "Unsupported UTF-8 sequence length when encoding string";
constexpr const char *kOverlong[5] = {
    nullptr,
    nullptr,
    "Overlong 2 byte UTF-8 sequence detected when encoding string",
    "Overlong 3 byte UTF-8 sequence detected when encoding string",
    "Overlong 4 byte UTF-8 sequence detected when encoding string",
};

// \u and four hex digits of the low 16 bits.
inline char *writeUnicodeEscape(char *out, uint32_t unit) {
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHexDigits[(unit >> 12) & 0xF];
    out[3] = kHexDigits[(unit >> 8) & 0xF];
    out[4] = kHexDigits[(unit >> 4) & 0xF];
    out[5] = kHexDigits[unit & 0xF];
    return out + 6;
}

[[gnu::cold, gnu::noinline]] int32_t failEscape(EncodedValue value, EncoderHooks *hooks, char *out,
                                                const char *message) {
    hooks->errorText = message;
    hooks->errorObject = value;
    hooks->outPos = out;
    return 0;
}

// One loop for both modes: the pass-through table has no lead-byte codes, so
// the UTF-8 branches are never taken there.
template <bool DecodeUtf8>
inline int32_t escapeText(EncodedValue value, EncoderHooks *hooks, const char *begin, const char *end) {
    const ByteClasses &classes = DecodeUtf8 ? kAsciiClasses : kRawClasses;
    const bool escapeHtml = hooks->escapeHtml != 0;
    const bool escapeSlash = hooks->escapeSlash != 0;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(begin);
    const unsigned char *stop = reinterpret_cast<const unsigned char *>(end);
    char *out = hooks->outPos;

    for (;;) {
        const unsigned char byte = *in;
        const uint8_t code = classes.code[byte];
        if (code == ClassCopy) {
            *out++ = static_cast<char>(byte);
            ++in;
            continue;
        }
        switch (code) {
        case ClassEnd:
            if (in >= stop) {
                hooks->outPos = out;
                return 1;
            }
            out = writeUnicodeEscape(out, 0);
            ++in;
            break;
        case ClassControl:
            out = writeUnicodeEscape(out, byte);
            ++in;
            break;
        case ClassHtml:
            if (escapeHtml) out = writeUnicodeEscape(out, byte);
            else *out++ = static_cast<char>(byte);
            ++in;
            break;
        case ClassSlash:
            if (!escapeSlash) {
                *out++ = static_cast<char>(byte);
                ++in;
                break;
            }
            [[fallthrough]];
        case ClassBackspace:
        case ClassTab:
        case ClassNewline:
        case ClassFormFeed:
        case ClassReturn:
        case ClassQuote:
        case ClassBackslash:
            out[0] = kEscapePairs[code];
            out[1] = kEscapePairs[code + 1];
            out += 2;
            ++in;
            break;
        default:
            // Only the ASCII-only table has lead-byte codes.
            if constexpr (DecodeUtf8) {
                if (code > ClassLead4) return failEscape(value, hooks, out, kUnsupportedLength);
                const int length = code;
                // Never read a sequence past `end`.
                if (stop - in < length) return failEscape(value, hooks, out, kUnterminated);
                // Continuation bytes are not checked: only their low six bits count.
                uint32_t point = byte & kLeadPayloadMask[length];
                for (int i = 1; i < length; ++i) point = (point << 6) | (in[i] & 0x3Fu);
                if (point < kSmallestCodePoint[length]) return failEscape(value, hooks, out, kOverlong[length]);
                if (length == 4) {
                    point -= kFirstSupplementary;
                    out = writeUnicodeEscape(out, kHighSurrogateBase + (point >> 10));
                    out = writeUnicodeEscape(out, kLowSurrogateBase + (point & 0x3FF));
                } else {
                    out = writeUnicodeEscape(out, point);
                }
                in += length;
            } else {
                (void)value;
                *out++ = static_cast<char>(byte);
                ++in;
            }
            break;
        }
    }
}

}  // namespace

int32_t escapeAscii(EncodedValue value, EncoderHooks *hooks, const char *begin, const char *end) {
    return escapeText<true>(value, hooks, begin, end);
}

int32_t escapeRaw(EncoderHooks *hooks, const char *begin, const char *end) {
    return escapeText<false>(nullptr, hooks, begin, end);
}

}  // namespace quarl
