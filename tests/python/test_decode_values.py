"""What the builder makes of each JSON value: Python types, the singletons,
repeated keys, strings of every kind of code point, integers at the edges."""

import math

import pytest

import quarl


@pytest.mark.parametrize(
    "document, expected, kind",
    [
        ("{}", {}, dict),
        ("[]", [], list),
        ('""', "", str),
        ('"abc"', "abc", str),
        ("0", 0, int),
        ("-0", 0, int),
        ("007", 7, int),
        ("2147483647", 2147483647, int),
        ("2147483648", 2147483648, int),
        ("-2147483648", -2147483648, int),
        ("9223372036854775807", 9223372036854775807, int),
        ("9223372036854775808", 9223372036854775808, int),
        ("18446744073709551615", 18446744073709551615, int),
        ("-9223372036854775808", -9223372036854775808, int),
        ("2.5", 2.5, float),
        ("1E2", 100.0, float),
        ("-0.5", -0.5, float),
    ],
)
def test_scalar_and_container_types(document, expected, kind):
    value = quarl.decode(document)
    assert type(value) is kind
    assert value == expected


def test_negative_zero_double():
    value = quarl.decode("-0.0")
    assert value == 0.0 and math.copysign(1.0, value) == -1.0


def test_literals_are_the_singletons():
    value = quarl.decode("[true,false,null]")
    assert value[0] is True and value[1] is False and value[2] is None


def test_last_of_repeated_keys_wins():
    assert quarl.decode('{"a":1,"b":3,"a":2}') == {"a": 2, "b": 3}
    assert list(quarl.decode('{"b":1,"a":2,"b":3}')) == ["b", "a"]


def test_members_and_elements_keep_document_order():
    text = '{"z": [3, 2, 1], "y": {"x": [], "w": {}}, "v": "u"}'
    value = quarl.decode(text)
    assert list(value) == ["z", "y", "v"]
    assert value["z"] == [3, 2, 1]
    assert list(value["y"]) == ["x", "w"]


@pytest.mark.parametrize(
    "document, expected",
    [
        ('"\\uD834\\uDD1E"', "\U0001d11e"),
        ('"\\ud83d\\ude00"', "\U0001f600"),
        ('"\\u00e9\\u00E9"', "\u00e9\u00e9"),
        ('"\\u0000"', "\x00"),
        ('"\\uDE00"', "\ude00"),
        ('"a\\"b\\\\c\\/d\\b\\f\\n\\r\\t"', 'a"b\\c/d\b\f\n\r\t'),
        (b'"\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"', "\u00e9\u20ac\U0001d11e"),
        (b'"\xed\xa0\x80"', "\ud800"),
        (b'"\x01\t\n\x7f"', "\x01\t\n\x7f"),
        (b'"\x80"', "\x80"),
        (b'"\xc3\xc3"', "\u00c3"),
        ('{"\U0001f600": "\u00e9"}', {"\U0001f600": "\u00e9"}),
    ],
    ids=[
        "surrogate pair", "lowercase pair", "hex either case", "escaped NUL", "lone low surrogate",
        "two-character escapes", "raw multi-byte", "raw surrogate", "raw control bytes",
        "stray continuation byte", "continuation with bit 6 set", "non-BMP key",
    ],
)
def test_strings(document, expected):
    assert quarl.decode(document) == expected


def test_long_strings_past_the_inline_scratch():
    # The first string with more than 32768 bytes after its quote moves the
    # scratch to the heap; later strings of the document reuse it.
    long_text = "\u00e9" * 30000 + "x" * 20000
    document = '["%s", "short", "%s"]' % (long_text, long_text[::-1])
    assert quarl.decode(document) == [long_text, "short", long_text[::-1]]


@pytest.mark.parametrize(
    "document, code_point",
    [
        (b'"\xf4\x90\x80\x80"', 0x110000),
        (b'"\xf7\xbf\xbf\xbf"', 0x1FFFFF),
        (b'["ok", "\xf4\x90\x80\x80"]', 0x110000),
        (b'{"k": {"\xf5\x80\x80\x80": 1}}', 0x140000),
    ],
    ids=["top", "largest", "in array", "as key"],
)
def test_code_point_above_unicode_raises_the_interpreters_value_error(document, code_point):
    with pytest.raises(ValueError) as caught:
        quarl.decode(document)
    assert type(caught.value) is ValueError
    assert "U+%x" % code_point in str(caught.value)


@pytest.mark.parametrize(
    "document, expected",
    [
        ('{"a":1,}', {"a": 1}),
        ("[-]", [0]),
        ("[-,1]", [0, 1]),
        ("[1., 1e, 1e+, 1e-, 1.e5, -.5]", [1.0, 1.0, 1.0, 1.0, 100000.0, -0.5]),
        ("1.2345678901234567890", 1.234567890123456),
        ("9007199254740993.0", 9007199254740992.0),
        ("[1e-400]", [0.0]),
        (' \t\r\n[ \t\r\n1 \t\r\n] \t\r\n', [1]),
    ],
    ids=[
        "comma before brace", "lone minus", "lone minus then more", "digitless fraction and exponent",
        "fraction cut at 15 digits", "magnitude rounded", "underflow", "all four blanks",
    ],
)
def test_leniency_beyond_strict_json(document, expected):
    assert quarl.decode(document) == expected
