"""The result str of texts of every length around the places where the
output moves: out of the call's stack area into the str it is written in
(ASCII mode) or into the engine's heap area (UTF-8), and each growth after
that."""

import json
import sys

import pytest

import quarl

# Text lengths: the stack area is 2048 bytes, the str then doubles to
# 32 KiB and grows by a quarter from there.
LENGTHS = [0, 1, 2046, 2047, 2048, 2049, 4095, 4096, 4097, 32767, 32768, 32769, 40961, 1 << 20]


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_texts_of_every_length_come_back_whole(length, ensure_ascii):
    # A list of one string: two brackets and two quotes around the text.
    value = ["x" * max(length - 4, 0)] if length >= 4 else list(range(length))
    expected = json.dumps(value, separators=(",", ":"))
    text = quarl.encode(value, ensure_ascii=ensure_ascii)
    assert text == expected
    assert text.isascii()


@pytest.mark.parametrize("items", [10, 400, 20000])
def test_many_small_values_across_growths(items):
    value = [{"k%d" % n: [n, -n, n / 4, None, True, "\u00e9\u20ac"]} for n in range(items)]
    assert quarl.encode(value) == json.dumps(value, separators=(",", ":"))
    assert quarl.encode(value, ensure_ascii=False) == json.dumps(value, separators=(",", ":"), ensure_ascii=False)


@pytest.mark.parametrize("before", [0, 3000, 100000])
def test_failure_after_the_text_moved(before):
    with pytest.raises(OverflowError, match="^Invalid Nan value when encoding double$"):
        quarl.encode(["x" * before, float("nan")])
    # Bytes that ASCII mode copies unchanged make the text invalid UTF-8.
    with pytest.raises(UnicodeDecodeError):
        quarl.encode(["x" * before, b"\xfe"])


class Text(str):
    pass


# UTF-8 mode: the result str is made from what is known of the texts
# written (their widest character), unless bytes or names make it take the
# strict decoding. A str of the wrong width would compare unequal to the
# same characters in the right one.
WIDE_VALUES = {
    "ascii": ["plain", 1],
    "latin-1": ["caf\u00e9", "x"],
    "two bytes": ["caf\u00e9", "\u20ac"],
    "four bytes": ["\u20ac", "\U0001f600", "\u00e9"],
    "str subclass": [Text("\u20ac"), "a"],
    "latin-1 key": [{"cl\u00e9": "v"}],
    "wide key": [{"\U0001f600": "\u00e9"}],
    "bytes": [b"caf\xc3\xa9", "\u20ac"],
    "escapes": ["\u00e9\n\"\\\x01", "\u2028"],
}


@pytest.mark.parametrize("values", list(WIDE_VALUES.values()), ids=list(WIDE_VALUES))
@pytest.mark.parametrize("repeat", [1, 3000])
def test_utf8_results_have_the_width_of_their_widest_character(values, repeat):
    value = values * repeat
    expected = json.dumps(
        [v.decode() if isinstance(v, bytes) else v for v in value], separators=(",", ":"), ensure_ascii=False
    )
    assert quarl.encode(value, ensure_ascii=False) == expected


# Characters of every UTF-8 length at every place relative to the blocks in
# which the text is widened into the str, next to one another and near the
# str's end; with a non-ASCII key the whole text takes the strict decoding.
@pytest.mark.parametrize("wide", ["\u00e9", "\u0416", "\u4e2d", "\U0001f600"])
@pytest.mark.parametrize("mate", ["", "\u00ff", "\u4e2d\u0416", "\U0001f600\u00e9"])
@pytest.mark.parametrize("keyed", [False, True])
def test_wide_characters_at_every_offset(wide, mate, keyed):
    for lead in range(34):
        for tail in range(0, 34, 3):
            value = ["a" * lead + wide + mate + "b" * tail, (wide + "\n" + mate) * (tail % 7)]
            if keyed:
                value = {"cl\u00e9": value}
            expected = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
            assert quarl.encode(value, ensure_ascii=False) == expected


# ASCII text with a character beyond ASCII here and there, as names and
# words in other scripts come: every place of the first one relative to the
# blocks, the others a stride on, and the text ending in ASCII or in one.
@pytest.mark.parametrize("wide", ["\u00e9", "\u0416", "\u4e2d", "\U0001f600"])
@pytest.mark.parametrize("stride", [9, 31, 70])
def test_few_wide_characters_in_long_ascii_text(wide, stride):
    for first in range(40):
        for length in (first + 1, 150, 301):
            chars = ["a"] * length
            for at in range(first, length, stride):
                chars[at] = wide
            value = ["".join(chars), "tail"]
            expected = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
            assert quarl.encode(value, ensure_ascii=False) == expected


# The result is a str like any other of its characters: the same hash,
# bytes, width and behaviour as a dict key or an interned name.
@pytest.mark.parametrize("value", [[1, 2, 3], {"a": 1}, ["caf\u00e9"], ["\u20ac"], ["\U0001f600", "x"]])
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_results_behave_as_the_same_str(value, ensure_ascii):
    text = quarl.encode(value, ensure_ascii=ensure_ascii)
    same = json.dumps(value, separators=(",", ":"), ensure_ascii=ensure_ascii)
    assert text == same and hash(text) == hash(same)
    assert text.isascii() == same.isascii()
    assert text.encode("utf-8") == same.encode("utf-8") and text.encode("utf-16") == same.encode("utf-16")
    assert {text: 1}[same] == 1
    assert sys.intern(text) == same and text[1:] + "!" == same[1:] + "!"
