"""The decode entry points: accepted inputs, arguments, the precise_float
option, the load file protocol, and how failures reach the caller."""

import io

import pytest

import quarl

DECODERS = [quarl.decode, quarl.loads]


@pytest.fixture(params=DECODERS, ids=["decode", "loads"])
def decode(request):
    return request.param


class Text(str):
    pass


class Blob(bytes):
    pass


# ---------------------------------------------------------------------------
# Inputs

@pytest.mark.parametrize(
    "document",
    [
        '{"a": [1, 2.5]}',
        b'{"a": [1, 2.5]}',
        Text('{"a": [1, 2.5]}'),
        Blob(b'{"a": [1, 2.5]}'),
    ],
    ids=["str", "bytes", "str subclass", "bytes subclass"],
)
def test_accepted_input_types(decode, document):
    assert decode(document) == {"a": [1, 2.5]}


@pytest.mark.parametrize(
    "document",
    ['["h\u00e9", "\u20ac", "\U0001d11e"]', Text('["h\u00e9", "\u20ac", "\U0001d11e"]')],
    ids=["str", "str subclass"],
)
def test_non_ascii_str_goes_through_utf8(decode, document):
    expected = ["h\u00e9", "\u20ac", "\U0001d11e"]
    assert decode(document) == expected
    assert decode(document.encode("utf-8")) == expected


@pytest.mark.parametrize(
    "document",
    [bytearray(b"[1, 2]"), memoryview(b"[1, 2]"), 12, None, ["[1]"], object()],
    ids=["bytearray", "memoryview", "int", "None", "list", "object"],
)
def test_rejected_input_types(decode, document):
    with pytest.raises(TypeError) as caught:
        decode(document)
    assert str(caught.value) == "Expected String or Unicode"


def test_top_level_values(decode):
    assert decode("1") == 1
    assert decode('"x"') == "x"
    assert decode("null") is None


def test_str_with_lone_surrogate_raises_the_conversion_error(decode):
    with pytest.raises(UnicodeEncodeError):
        decode('["\ud800"]')


def test_bytes_with_embedded_nul_is_trailing_data(decode):
    with pytest.raises(ValueError) as caught:
        decode(b"[1]\x00")
    assert str(caught.value) == "Trailing data"


# ---------------------------------------------------------------------------
# Arguments and precise_float

# The fast path builds 0.3 as 3 * 0.1; the precise path rounds correctly.
FAST_POINT_THREE = 3 * 0.1


def test_fast_and_precise_paths_differ():
    assert FAST_POINT_THREE != 0.3


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda f: f("[0.3]"), FAST_POINT_THREE),
        (lambda f: f("[0.3]", True), 0.3),
        (lambda f: f("[0.3]", precise_float=True), 0.3),
        (lambda f: f(obj="[0.3]", precise_float=True), 0.3),
        (lambda f: f("[0.3]", 1), 0.3),
        (lambda f: f("[0.3]", [0]), 0.3),
        (lambda f: f("[0.3]", precise_float=False), FAST_POINT_THREE),
        (lambda f: f("[0.3]", precise_float=0), FAST_POINT_THREE),
        (lambda f: f("[0.3]", None), FAST_POINT_THREE),
        (lambda f: f("[0.3]", ""), FAST_POINT_THREE),
    ],
    ids=[
        "default", "positional True", "keyword True", "both keywords", "1", "non-empty list",
        "False", "0", "None", "empty str",
    ],
)
def test_precise_float_by_truth_value(decode, call, expected):
    assert call(decode) == [expected]


def test_precise_float_leaves_integers_on_the_fast_path(decode):
    value = decode("[42, 18446744073709551615]", precise_float=True)
    assert value == [42, 18446744073709551615]
    assert all(type(item) is int for item in value)


class Unjudgeable:
    def __bool__(self):
        raise ZeroDivisionError("no truth here")


def test_failing_truth_test_of_precise_float_propagates(decode):
    with pytest.raises(ZeroDivisionError, match="no truth here"):
        decode("[0.3]", precise_float=Unjudgeable())


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        (("1", True, 3), {}),
        (("1",), {"bogus": 1}),
        ((), {"precise_float": True}),
        (("1",), {"obj": "2"}),
    ],
    ids=["no argument", "three arguments", "unknown keyword", "no obj", "obj twice"],
)
def test_bad_arguments(decode, args, kwargs):
    with pytest.raises(TypeError):
        decode(*args, **kwargs)


# ---------------------------------------------------------------------------
# Engine messages become ValueError with the text exactly

DEPTH_LIMIT = 1024

MALFORMED = [
    ("", "Expected object or value"),
    (" \t\r\n", "Expected object or value"),
    ("\f[]", "Expected object or value"),
    ("[] x", "Trailing data"),
    ("1 2", "Trailing data"),
    ("truex", "Trailing data"),
    ("tru", "Unexpected character found when decoding 'true'"),
    ("fals", "Unexpected character found when decoding 'false'"),
    ("nul", "Unexpected character found when decoding 'null'"),
    ("[1,]", "Unexpected character found when decoding array value (1)"),
    ("[1 2]", "Unexpected character found when decoding array value (2)"),
    ("[truex]", "Unexpected character found when decoding array value (2)"),
    ("[,]", "Expected object or value"),
    ("[1,,2]", "Expected object or value"),
    ("{,}", "Expected object or value"),
    ('{"a" 1}', "No ':' found when decoding object value"),
    ('{"a":1 "b":2}', "Unexpected character in found when decoding object value"),
    ("{1:2}", "Key name of object must be 'string' when decoding 'object'"),
    ("{null:2}", "Key name of object must be 'string' when decoding 'object'"),
    ('{["x"]:1}', "Key name of object must be 'string' when decoding 'object'"),
    ('{{"a":"b"}:1}', "Key name of object must be 'string' when decoding 'object'"),
    ("[" * (DEPTH_LIMIT + 1) + "]" * (DEPTH_LIMIT + 1), "Reached object decoding depth limit"),
    ('{"a":' * (DEPTH_LIMIT + 1) + "1" + "}" * (DEPTH_LIMIT + 1), "Reached object decoding depth limit"),
    ('"abc', "Unmatched ''\"' when when decoding 'string'"),
    ('"\\uD83D', "Unmatched ''\"' when when decoding 'string'"),
    ('"\\x"', "Unrecognized escape sequence when decoding 'string'"),
    ('"\\U0041"', "Unrecognized escape sequence when decoding 'string'"),
    ('"\\', "Unterminated escape sequence when decoding 'string'"),
    ('"\\u12G4"', "Unexpected character in unicode escape sequence when decoding 'string'"),
    ('"\\u12"', "Unexpected character in unicode escape sequence when decoding 'string'"),
    ('"\\u12', "Unterminated unicode escape sequence when decoding 'string'"),
    ('"\\uD83D"', "Unpaired high surrogate when decoding 'string'"),
    ('"\\uD83D\\u0041"', "Unpaired high surrogate when decoding 'string'"),
    (b'"\xf8\x88\x80\x80\x80"', "Invalid UTF-8 sequence length when decoding 'string'"),
    (b'"\xfc\x84\x80\x80\x80\x80"', "Invalid UTF-8 sequence length when decoding 'string'"),
    (b'"\xc3\x28"', "Invalid octet in UTF-8 sequence when decoding 'string'"),
    (b'"\xe2\x82', "Invalid octet in UTF-8 sequence when decoding 'string'"),
    (b'"\xc0\x80"', "Overlong 2 byte UTF-8 sequence detected when decoding 'string'"),
    (b'"\xe0\x80\x80"', "Overlong 3 byte UTF-8 sequence detected when encoding string"),
    (b'"\xf0\x80\x80\x80"', "Overlong 4 byte UTF-8 sequence detected when decoding 'string'"),
    ("18446744073709551616", "Value is too big!"),
    ("[100000000000000000000.5]", "Value is too big!"),
    ("-9223372036854775809", "Value is too small"),
]


def _case_id(case):
    document = case[0]
    text = document if isinstance(document, str) else document.decode("latin-1")
    return ascii(text[:20])


@pytest.mark.parametrize("document, message", MALFORMED, ids=[_case_id(c) for c in MALFORMED])
def test_engine_message_is_the_value_error_text(decode, document, message):
    with pytest.raises(ValueError) as caught:
        decode(document)
    assert type(caught.value) is quarl.JSONDecodeError
    assert str(caught.value) == message
    if isinstance(document, str):
        with pytest.raises(ValueError) as caught:
            decode(document.encode("utf-8"))
        assert str(caught.value) == message


def test_range_error_only_on_the_precise_path(decode):
    assert decode("1e400") == float("inf")
    with pytest.raises(ValueError) as caught:
        decode("1e400", precise_float=True)
    assert str(caught.value) == "Range error when decoding numeric as double"


def test_depth_limit_itself_decodes(decode):
    nested = decode("[" * DEPTH_LIMIT + "]" * DEPTH_LIMIT)
    for _ in range(DEPTH_LIMIT - 1):
        (nested,) = nested
    assert nested == []


# ---------------------------------------------------------------------------
# load

class Reader:
    """A file whose read returns a fixed object and counts its calls."""

    def __init__(self, text):
        self.text = text
        self.calls = 0

    def read(self, *args):
        assert args == ()
        self.calls += 1
        return self.text


@pytest.mark.parametrize(
    "file",
    [io.StringIO('{"a": [1, "\u00e9"]}'), io.BytesIO('{"a": [1, "\u00e9"]}'.encode()), Reader(Text('{"a": [1, "\u00e9"]}'))],
    ids=["StringIO", "BytesIO", "str subclass"],
)
def test_load_reads_the_whole_file(file):
    assert quarl.load(file) == {"a": [1, "\u00e9"]}


def test_load_calls_read_once():
    reader = Reader("[1, 2]")
    assert quarl.load(reader) == [1, 2]
    assert reader.calls == 1


def test_load_forwards_its_keywords():
    assert quarl.load(io.StringIO("[0.3]")) == [FAST_POINT_THREE]
    assert quarl.load(io.StringIO("[0.3]"), precise_float=True) == [0.3]
    with pytest.raises(TypeError):
        quarl.load(io.StringIO("[0.3]"), bogus=True)


class NoRead:
    pass


class ReadNotCallable:
    read = "not a method"


class ReadRaises:
    def read(self):
        raise OSError("disk on fire")


class ReadPropertyRaises:
    @property
    def read(self):
        raise RuntimeError("property failed")


@pytest.mark.parametrize("file", [NoRead(), ReadNotCallable(), 42, None], ids=["no read", "read not callable", "int", "None"])
def test_load_rejects_non_files(file):
    with pytest.raises(TypeError) as caught:
        quarl.load(file)
    assert str(caught.value) == "expected file"


def test_load_propagates_the_exception_of_read():
    with pytest.raises(OSError, match="disk on fire"):
        quarl.load(ReadRaises())


def test_load_propagates_an_exception_of_the_read_lookup():
    with pytest.raises(RuntimeError, match="property failed"):
        quarl.load(ReadPropertyRaises())


@pytest.mark.parametrize("text", [42, None, bytearray(b"[]"), ["[]"]], ids=["int", "None", "bytearray", "list"])
def test_load_rejects_what_read_returns_unless_text(text):
    with pytest.raises(TypeError) as caught:
        quarl.load(Reader(text))
    assert str(caught.value) == "Expected String or Unicode"


def test_load_takes_one_positional_argument():
    with pytest.raises(TypeError):
        quarl.load()
    with pytest.raises(TypeError):
        quarl.load(io.StringIO("[]"), True)


def test_load_reports_engine_messages():
    with pytest.raises(ValueError) as caught:
        quarl.load(io.StringIO("[] x"))
    assert str(caught.value) == "Trailing data"
