"""Long texts: written in an area of about their escaped size, so that the
text is the same as for short ones and the memory peak stays near the
result's size."""

import json
import tracemalloc

import pytest

import quarl

# From this length on a text's room is counted rather than its worst case.
LONG = 16384


class MyStr(str):
    pass


def expected(value, ensure_ascii, html=False, slash=False):
    text = json.dumps(value, ensure_ascii=ensure_ascii, separators=(",", ":"))
    # json never escapes these; in its output they stand only for themselves.
    if html:
        text = text.replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")
    if slash:
        text = text.replace("/", "\\/")
    return text


# A pattern repeated through the text, so that its escapes fall on every
# boundary of the blocks the text is counted and written in.
PATTERNS = ["a", 'x"y\\z', "\n\x01\t\x1f", "/<&>", "\u00e9a", "\u4e2d\u6587 ", "\U0001f600!", "\x00b"]


@pytest.mark.parametrize("pattern", PATTERNS)
@pytest.mark.parametrize("length", [LONG - 1, LONG, LONG + 1, 6 * LONG + 7])
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_long_text_matches_the_standard_library(pattern, length, ensure_ascii):
    text = (pattern * (length // len(pattern) + 1))[:length]
    for options in (dict(), dict(encode_html_chars=True, escape_forward_slashes=True)):
        html = slash = bool(options)
        want = expected(text, ensure_ascii, html, slash)
        assert quarl.encode(text, ensure_ascii=ensure_ascii, **options) == want
        # Behind other output, as a member, and through the str's own
        # getter (a subclass).
        doc = {"k": [1, text, MyStr(text)]}
        assert quarl.encode(doc, ensure_ascii=ensure_ascii, **options) == expected(doc, ensure_ascii, html, slash)


def test_many_long_texts_match_the_standard_library():
    texts = [("\u00e9\"" * (LONG // 2 + i))[: LONG + 13 * i] for i in range(40)] + ["x" * LONG] * 40
    for ensure_ascii in (True, False):
        assert quarl.encode(texts, ensure_ascii=ensure_ascii) == expected(texts, ensure_ascii)


def encode_peak(value):
    quarl.encode(value)
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        result = quarl.encode(value)
        peak = tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()
    return peak, len(result)


# One long text makes most of the result: in ASCII mode the peak is the
# result itself, not the room for the worst case of the text's escapes.
@pytest.mark.parametrize("text", ["x" * (1 << 20), '"' * (1 << 19), "\n" * (1 << 19)])
def test_encode_peak_of_a_long_text_stays_near_the_result(text):
    peak, size = encode_peak([text])
    assert peak <= 1.3 * size
