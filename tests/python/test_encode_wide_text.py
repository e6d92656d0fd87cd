"""Texts of every storage width, written from their code units: the same
text as the UTF-8 route gives, in both modes, as values and as keys."""

import json
import re

import pytest
from hypothesis import given
from hypothesis import strategies as st

import quarl

# Any character but the surrogates, which have no UTF-8; the widths of a str
# follow from its widest character, so the mix covers all three.
characters = st.characters(blacklist_categories=("Cs",))
texts = st.text(characters, max_size=40) | st.builds(
    lambda head, wide, tail: head + wide + tail,
    st.text(characters, max_size=20),
    st.sampled_from(["\u00e9", "\u4e2d", "\U0001f600", "\x00", '"', "\\"]),
    st.text(characters, max_size=20),
)


# json escapes DEL in ASCII mode; quarl copies it. An escape is one that an
# even number of backslashes (none included) stands before.
DEL_ESCAPE = re.compile(r"(?<!\\)((?:\\\\)*)\\u007f")


def dumps(value, ensure_ascii, **options):
    text = json.dumps(value, ensure_ascii=ensure_ascii, separators=(",", ":"), **options)
    return DEL_ESCAPE.sub("\\1\x7f", text) if ensure_ascii else text


def expected(value, ensure_ascii, html=False, slash=False):
    text = dumps(value, ensure_ascii)
    # json never escapes these; in its output they stand only for themselves.
    if html:
        text = text.replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")
    if slash:
        text = text.replace("/", "\\/")
    return text


@given(texts, st.booleans(), st.booleans(), st.booleans())
def test_text_values_match_the_standard_library(text, ensure_ascii, html, slash):
    options = dict(ensure_ascii=ensure_ascii, encode_html_chars=html, escape_forward_slashes=slash)
    assert quarl.encode(text, **options) == expected(text, ensure_ascii, html, slash)
    assert quarl.encode([text, text], **options) == expected([text, text], ensure_ascii, html, slash)


@given(st.dictionaries(texts, texts, max_size=5), st.booleans(), st.booleans())
def test_keys_match_the_standard_library(value, ensure_ascii, sort_keys):
    assert quarl.encode(value, ensure_ascii=ensure_ascii, sort_keys=sort_keys) == dumps(
        value, ensure_ascii, sort_keys=sort_keys
    )


# Special characters at every position of plain runs, in texts of each width.
@pytest.mark.parametrize("ensure_ascii", [True, False])
@pytest.mark.parametrize("wide", ["", "\u00ff", "\u0100", "\uffff", "\U0010ffff"])
@pytest.mark.parametrize("special", ["\x00", "\x1f", '"', "\\", "/", "<", "\x7f", "\x80", "\u07ff", "\u0800",
                                     "\ufffd", "\U00010000"])
def test_special_characters_at_every_position(ensure_ascii, wide, special):
    for length in range(0, 20):
        for at in range(0, length + 1):
            text = wide + "x" * at + special + "y" * (length - at)
            assert quarl.encode(text, ensure_ascii=ensure_ascii) == expected(text, ensure_ascii)


@pytest.mark.parametrize("ensure_ascii", [True, False])
@pytest.mark.parametrize("text", ["\u00e9\ud800", "\ud800" + "x" * 30, "\u4e2d" * 9 + "\udfff", "\U0001f600\udc00",
                                  "a\udbff\udfff"])
def test_surrogates_raise_the_codecs_error_as_values_and_keys(text, ensure_ascii):
    with pytest.raises(UnicodeEncodeError) as expected_error:
        text.encode("utf-8")
    for value in (text, [1, text], {"k": text}, {text: 1}):
        with pytest.raises(UnicodeEncodeError) as raised:
            quarl.encode(value, ensure_ascii=ensure_ascii)
        assert str(raised.value) == str(expected_error.value)


def test_ascii_result_is_a_plain_ascii_str():
    text = quarl.encode({"a": ["\u00e9", "\U0001f600", 1.5]})
    assert text == '{"a":["\\u00e9","\\ud83d\\ude00",1.5]}'
    assert text.isascii() and len(text.encode("ascii")) == len(text)


@pytest.mark.parametrize("value", [b"\x80", b"ok\xbf", [b"\xfe"]])
def test_high_bytes_copied_in_ascii_mode_still_fail_the_decoding(value):
    with pytest.raises(UnicodeDecodeError):
        quarl.encode(value)


# The str made from UTF-8 output: ASCII runs that end on and off the blocks
# of sixteen and sixty-four bytes, broken by characters of each UTF-8
# length and of each str width, alone and in runs.
_runs = st.sampled_from(["a", "b" * 15, "c" * 16, "d" * 17, "e" * 63, "f" * 64, "g" * 65, "\u00e9", "\u00ff",
                         "\u0100", "\u07ff", "\u0800", "\u4e2d" * 9, "\uffff", "\U00010000", "\U0001f600" * 5,
                         "\U0010ffff"])


@given(st.lists(_runs, max_size=30).map("".join))
def test_utf8_output_makes_the_str_json_makes(text):
    assert quarl.encode([text, {text: 1}], ensure_ascii=False) == dumps([text, {text: 1}], False)


# Long results, whose characters are counted in rounds of 4080 bytes: the
# rounds' edges, and rounds full of multi-byte characters.
@pytest.mark.parametrize("text", ["\u00e9" * 2037, "\u00e9" * 2038, "\u00e9" * 2039, "\u4e2d" * 5000,
                                  "x" + "\U0001f600" * 3000, "a\u00e9" * 3000])
def test_long_utf8_output_makes_the_str_json_makes(text):
    assert quarl.encode([text, {text: 1}], ensure_ascii=False) == dumps([text, {text: 1}], False)


# Bytes values are written as they stand without ensure_ascii: every malformed
# form, after a long ASCII run or not, fails as the codec's decoding does.
@pytest.mark.parametrize("bad", [b"\xff", b"\x80", b"\xc0\x80", b"\xc2", b"\xe0\x9f\xbf", b"\xed\xa0\x80",
                                 b"\xef\xbf", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80"])
@pytest.mark.parametrize("before", [b"", b"x" * 70])
def test_malformed_bytes_fail_as_the_codec_fails(bad, before):
    value = [before + bad + "\u00e9".encode()]
    with pytest.raises(UnicodeDecodeError) as expected_error:
        (b'["' + before + bad + "\u00e9".encode() + b'"]').decode("utf-8")
    with pytest.raises(UnicodeDecodeError) as raised:
        quarl.encode(value, ensure_ascii=False)
    assert str(raised.value) == str(expected_error.value)
