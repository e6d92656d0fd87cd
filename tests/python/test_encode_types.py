"""How each kind of Python value is written: the classifier's steps."""

import datetime
import decimal
import json

import pytest

import quarl


class MyInt(int):
    pass


class MyStr(str):
    pass


class MyBytes(bytes):
    pass


class MyFloat(float):
    pass


class MyDict(dict):
    pass


class MyList(list):
    pass


class MyTuple(tuple):
    pass


class MyDate(datetime.date):
    def toordinal(self):
        return 1


class MyDateTime(datetime.datetime):
    pass


class Utc(datetime.tzinfo):
    def utcoffset(self, moment):
        return datetime.timedelta(hours=5)


@pytest.mark.parametrize(
    "value, expected",
    [
        (True, "true"),
        (False, "false"),
        (None, "null"),
        ([True, 1, False, 0], "[true,1,false,0]"),
        (0, "0"),
        (-1, "-1"),
        (2**31, "2147483648"),
        (2**63 - 1, "9223372036854775807"),
        (-(2**63), "-9223372036854775808"),
        (2**63, "9223372036854775808"),
        (2**64 - 1, "18446744073709551615"),
        (b"bytes", '"bytes"'),
        (b"", '""'),
        ("", '""'),
        ("ascii \"quoted\"\n", '"ascii \\"quoted\\"\\n"'),
        ("\u00e9\u4e2d\U0001f600", '"\\u00e9\\u4e2d\\ud83d\\ude00"'),
        (1.5, "1.5"),
        (-0.25, "-0.25"),
        (decimal.Decimal("1.5"), "1.5"),
        (decimal.Decimal("-2"), "-2.0"),
        (datetime.date(1970, 1, 1), "0"),
        (datetime.date(1970, 1, 2), "86400"),
        (datetime.date(1969, 12, 31), "-86400"),
        (datetime.date(2000, 1, 1), "946684800"),
        (datetime.date(1, 1, 1), "-62135596800"),
        (datetime.date(9999, 12, 31), "253402214400"),
        (datetime.datetime(2000, 1, 1, 12, 30, 15), "946729815"),
        (datetime.datetime(1970, 1, 1, 0, 0, 1, 999999), "1"),
        (datetime.datetime(7000, 1, 1), "158731488000"),
        (datetime.date(7000, 1, 1), "158731488000"),
        (datetime.datetime(2000, 1, 1, 12, 30, 15, tzinfo=Utc()), "946729815"),
        (datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc), "946684800"),
    ],
)
def test_scalars(value, expected):
    assert quarl.encode(value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        (MyInt(7), "7"),
        (MyInt(2**64 - 1), "18446744073709551615"),
        (MyStr("s\u00e9"), '"s\\u00e9"'),
        (MyBytes(b"b"), '"b"'),
        (MyFloat(2.5), "2.5"),
        (MyDict(a=1), '{"a":1}'),
        (MyList([1, 2]), "[1,2]"),
        (MyTuple((1, 2)), "[1,2]"),
        (MyDate(2000, 1, 1), "946684800"),
        (MyDateTime(2000, 1, 1, 0, 0, 1), "946684801"),
    ],
)
def test_subclasses_of_builtins_as_their_base(value, expected):
    assert quarl.encode(value) == expected


@pytest.mark.parametrize("value", [2**64, -(2**63) - 1, 2**100, -(2**100), MyInt(2**64)])
def test_ints_outside_both_ranges(value):
    with pytest.raises(OverflowError):
        quarl.encode(value)
    with pytest.raises(OverflowError):
        quarl.encode([value, 1])
    with pytest.raises(OverflowError):
        quarl.encode({"a": value, "b": 1})


def test_str_in_pass_through_mode():
    text = "\u00e9\u4e2d\U0001f600 plain"
    assert quarl.encode(text, ensure_ascii=False) == '"' + text + '"'
    assert quarl.encode(MyStr(text), ensure_ascii=False) == '"' + text + '"'


@pytest.mark.parametrize("ensure_ascii", [True, False])
@pytest.mark.parametrize("value", ["\ud800", "a\udfffb", ["ok", "\ud83d"], MyStr("\udc00")])
def test_lone_surrogate_raises(value, ensure_ascii):
    with pytest.raises(UnicodeEncodeError):
        quarl.encode(value, ensure_ascii=ensure_ascii)


@pytest.mark.parametrize(
    "value, ensure_ascii, error, message",
    [
        (b"\xff", False, UnicodeDecodeError, None),
        (b"\xff", True, UnicodeDecodeError, None),
        (b"\xf8", True, OverflowError, "^Unsupported UTF-8 sequence length when encoding string$"),
        (float("nan"), True, OverflowError, "^Invalid Nan value when encoding double$"),
        (float("inf"), True, OverflowError, "^Invalid Inf value when encoding double$"),
        (decimal.Decimal("NaN"), True, OverflowError, "^Invalid Nan value when encoding double$"),
    ],
)
def test_scalar_errors(value, ensure_ascii, error, message):
    with pytest.raises(error, match=message):
        quarl.encode(value, ensure_ascii=ensure_ascii)


def test_bytes_pass_through_unchanged():
    assert quarl.encode(b"\xc3\xa9", ensure_ascii=False) == '"\u00e9"'
    assert quarl.encode(b"\xc3\xa9") == '"\\u00e9"'


# MARK: toDict, iteration, attributes


class DictMaker:
    def __init__(self, result):
        self.result = result

    def toDict(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result

    def __iter__(self):
        raise AssertionError("toDict comes first")


class NotCallableToDict:
    toDict = 5
    visible = 1


@pytest.mark.parametrize(
    "value, options, expected",
    [
        (DictMaker({"b": 1, "a": [2]}), {}, '{"b":1,"a":[2]}'),
        (DictMaker({"b": 1, "a": [2]}), {"sort_keys": True}, '{"a":[2],"b":1}'),
        (DictMaker(MyDict(x=None)), {}, '{"x":null}'),
        (DictMaker([1, 2]), {}, "null"),
        (DictMaker("text"), {}, "null"),
        (DictMaker(ValueError("nope")), {}, "null"),
        ([DictMaker(KeyError("k")), 1], {}, "[null,1]"),
        (NotCallableToDict(), {}, "null"),
    ],
)
def test_to_dict(value, options, expected):
    assert quarl.encode(value, **options) == expected


def two_items():
    yield 1
    yield "two"


class IterableInt(int):
    """An int that is also an iterator is walked, never taken as an int."""

    def __iter__(self):
        return self

    def __next__(self):
        raise StopIteration


@pytest.mark.parametrize(
    "value, expected",
    [
        (two_items(), '[1,"two"]'),
        (iter([1, [2]]), "[1,[2]]"),
        ({3}, "[3]"),
        (frozenset(), "[]"),
        (range(3), "[0,1,2]"),
        (bytearray(b"ab"), "[97,98]"),
        ({"k": 1}.keys(), '["k"]'),
        ({"k": 1}.items(), '[["k",1]]'),
        (map(str, [1, 2]), '["1","2"]'),
        (IterableInt(5), "[]"),
        (iter(()), "[]"),
    ],
)
def test_iterables_as_arrays(value, expected):
    assert quarl.encode(value) == expected


class Plain:
    klass = "shared"

    def __init__(self):
        self.zeta = [1]
        self.a = 1
        self._b = 2
        self.fn = len

    def m(self):
        return 3

    @property
    def broken(self):
        raise RuntimeError("property fails")

    @property
    def computed(self):
        return "c"


class NoDir:
    def __dir__(self):
        raise RuntimeError("no listing")


class OddDir:
    def __dir__(self):
        return ["", "x", "__class__", "missing"]

    x = 1


class NumberDir:
    def __dir__(self):
        return [2, 1]


def test_plain_instances_by_public_non_callable_attributes():
    assert quarl.encode(Plain()) == '{"a":1,"computed":"c","klass":"shared","zeta":[1]}'


def test_object_with_odd_listing():
    # An empty name is a member like any other when the lookup finds it; an
    # entry that is not found, or not a str, is skipped.
    value = OddDir()
    setattr(value, "", 0)
    assert quarl.encode(value) == '{"":0,"x":1}'
    assert quarl.encode(NumberDir()) == "{}"


def test_object_that_cannot_be_listed_fails_the_call():
    for value in (NoDir(), [1, NoDir(), 2], {"a": NoDir(), "b": 1}):
        with pytest.raises(RuntimeError, match="no listing"):
            quarl.encode(value)


# Texts of every storage width, short and longer than any fixed buffer,
# several in one call so that each is written after others of other sizes.
WIDE_TEXTS = [
    "caf\u00e9",
    "\u00ff" * 3000,
    "\u4e2d\u6587 mixed with ascii " * 300,
    "\U0001f600\u00e9\u4e2d",
    "\U0001f600" * 2000,
    "\u00e9",
]


@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_wide_texts_of_every_width_in_one_call(ensure_ascii):
    value = WIDE_TEXTS + list(reversed(WIDE_TEXTS)) + [{"k": t} for t in WIDE_TEXTS]
    assert quarl.encode(value, ensure_ascii=ensure_ascii) == json.dumps(
        value, ensure_ascii=ensure_ascii, separators=(",", ":")
    )


# A str subclass is read through the classifier into a buffer sized for the
# most bytes its characters can take: texts that fill it (every character
# at its widest, three-byte runs that end within the last group of eight)
# and ASCII runs around the 8- and 32-character steps, in every width.
SUBCLASS_TEXTS = [
    "\u4e2d" * n for n in (1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 1000)
] + [
    "a" * n + wide + "b" * m
    for n in (7, 31, 33, 64)
    for m in (0, 8, 40)
    for wide in ("\u00e9", "\u20ac", "\U0001f600")
] + ["\U0001f600" * 50, "\u00ff" * 100, "\u07ff\u0800\uffff\U00010000" * 20]


@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_str_subclasses_of_every_width_and_length(ensure_ascii):
    value = [MyStr(t) for t in SUBCLASS_TEXTS]
    assert quarl.encode(value, ensure_ascii=ensure_ascii) == json.dumps(
        SUBCLASS_TEXTS, ensure_ascii=ensure_ascii, separators=(",", ":")
    )


@pytest.mark.parametrize("ensure_ascii", [True, False])
@pytest.mark.parametrize(
    "value",
    [
        "\u00e9" * 5000 + "\ud800",
        "\U0001f600\udfff",
        "x\u4e2d" * 3000 + "\udc00x",
        MyStr("\u00e9\ud800"),
        MyStr("\u4e2d" * 100 + "\udc00" + "\u4e2d" * 20),
    ],
)
def test_lone_surrogate_after_other_text_raises_the_codecs_error(value, ensure_ascii):
    with pytest.raises(UnicodeEncodeError) as expected:
        str(value).encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as raised:
        quarl.encode(["\u00e9" * 3000, value], ensure_ascii=ensure_ascii)
    assert str(raised.value) == str(expected.value)
