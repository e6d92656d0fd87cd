// The bytes at which the escaper's runs of plain bytes stop, as one
// predicate of the scan layer for a word or a block: shared by the escaper
// and the short-text path, so that both stop at the same bytes.
#pragma once

#include "engine/block_scan.h"
#include "engine/encode/encoder.h"

namespace quarl {

constexpr unsigned char kFirstPrintable = 0x20;

// The bytes a run stops at beyond the control bytes, the quote and the
// backslash, when an option is on. An option that is off repeats the quote,
// which costs nothing.
struct RunStops {
    unsigned char slash, ampersand, less, greater;
};

// The stops of a call's options.
inline RunStops makeRunStops(const EncoderHooks *hooks) {
    const unsigned char off = '"';
    const bool html = hooks->escapeHtml != 0;
    return RunStops{hooks->escapeSlash ? static_cast<unsigned char>('/') : off,
                    html ? static_cast<unsigned char>('&') : off, html ? static_cast<unsigned char>('<') : off,
                    html ? static_cast<unsigned char>('>') : off};
}

// Marks of the bytes that a run stops at: below 0x20, the quote, the
// backslash; 0x80 and above in ASCII-only mode (DecodeUtf8); and with
// Options the bytes of `stops`. A byte marked is not necessarily special
// (0x80 and above in ASCII-only mode, say): the escaper's byte loop decides.
template <bool DecodeUtf8, bool Options, typename Bytes>
inline Bytes runStopMarks(Bytes bytes, const RunStops &stops) {
    using namespace scan;
    Bytes hits = DecodeUtf8 ? signedBytesBelow(bytes, kFirstPrintable) : bytesBelow(bytes, kFirstPrintable);
    hits = hits | equalBytes(bytes, '"') | equalBytes(bytes, '\\');
    if (Options) {
        hits = hits | equalBytes(bytes, stops.slash) | equalBytes(bytes, stops.ampersand) |
               equalBytes(bytes, stops.less) | equalBytes(bytes, stops.greater);
    }
    return hits;
}

// The same without options (neither escapeHtml nor escapeSlash).
template <bool DecodeUtf8, typename Bytes>
inline Bytes plainStopMarks(Bytes bytes) {
    return runStopMarks<DecodeUtf8, false>(bytes, RunStops{'"', '"', '"', '"'});
}

}  // namespace quarl
