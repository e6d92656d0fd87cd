# The six functions take their arguments in the vectorcall convention and
# read the usual calls themselves; every call must still end exactly as the
# interpreter's argument parser, with the functions' formats and keyword
# lists, would have it: the same result, or the same exception and message,
# on every CPython. The parser itself (through _testcapi) is the reference.
import io

import pytest

import quarl

testcapi = pytest.importorskip("_testcapi")

ENCODE_KEYWORDS = ["obj", "ensure_ascii", "double_precision", "encode_html_chars", "escape_forward_slashes",
                   "sort_keys", "indent"]
DECODE_KEYWORDS = ["obj", "precise_float"]


def encode_reference(args, kwargs):
    """The parser on encode's arguments: double_precision may be None,
    else it is read as "i" reads it, in its place among the others."""
    precision = args[2] if len(args) > 2 else kwargs.get("double_precision")
    unit = "O" if precision is None else "i"
    testcapi.parse_tuple_and_keywords(tuple(args), dict(kwargs), "O|O%sOOOi" % unit, ENCODE_KEYWORDS)


def decode_reference(args, kwargs):
    testcapi.parse_tuple_and_keywords(tuple(args), dict(kwargs), "O|O", DECODE_KEYWORDS)


def outcome(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - compared below
        return type(error), str(error)
    return None


class Index:
    def __index__(self):
        return 3


class Number(int):
    pass


class Key(str):
    pass


def runtime(name):
    """The name as a str made at run time, not the interned one that a
    call site passes: it must name the same option."""
    made = "".join([name[:1], name[1:]])
    assert made == name and made is not name
    return made


# (positional arguments after none, keyword arguments): each is taken by
# encode and dumps, and (less its first argument) by dump with a file.
ENCODE_CALLS = [
    ((), {}),
    ((), {"obj": [1]}),
    ((), {"indent": 1}),
    (([1],), {}),
    (([1],), {"obj": [2]}),
    (([1],), {"obj": [2], "indent": 1}),
    (([1],) * 7, {}),
    (([1],) * 8, {}),
    (([1], True), {"ensure_ascii": False}),
    (([1], True, 3, 0, 0, 0), {"indent": 2}),
    (([1], True, 3, 0, 0, 0, 2), {"indent": 2}),
    (([1],), {"bogus": 1}),
    (([1],), {"Indent": 1}),
    (([1],), {"ind\u00e9nt": 1}),
    (([1],), {Key("indent"): 3}),
    (([1],), {"indent": "x", "bogus": 1}),
    (([1],), {"indent": 2, "bogus": 1}),
    (([1],), {"indent": 1.5}),
    (([1],), {"indent": 2**31}),
    (([1],), {"indent": -(2**31) - 1}),
    (([1],), {"indent": -(2**31)}),
    (([1],), {"indent": -(2**30)}),
    (([1],), {"indent": -(2**30) - 1}),
    (([1.5],), {"double_precision": 2**30 - 1}),
    (([1.5],), {"double_precision": 2**30}),
    (([1],), {"indent": True}),
    (([1],), {"indent": Number(2)}),
    (([1],), {"indent": Index()}),
    (([1],), {"indent": None}),
    (([1.5],), {"double_precision": "x"}),
    (([1.5],), {"double_precision": 2**40}),
    (([1.5],), {"double_precision": 1.5}),
    (([1.5],), {"double_precision": None}),
    (([1.5], True, None), {}),
    (([1.5], True, "x"), {}),
    (([1.5], True, "x"), {"indent": "y"}),
    (([1.5],), {"double_precision": Index(), "indent": Index()}),
    (([1],), {"sort_keys": 1, "ensure_ascii": 0, "encode_html_chars": [], "escape_forward_slashes": "y"}),
    (({"b": "\u00e9", "a": 1},), {runtime("sort_keys"): 1, "ensure_ascii": 0}),
    (([1.5],), {runtime("double_precision"): 0, runtime("indent"): 2}),
    (([1],), {runtime("obj"): [2]}),
    (([1], True), {runtime("ensure_ascii"): False}),
    (([1],), {Key("sort_keys"): 1}),
]

DECODE_CALLS = [
    ((), {}),
    ((), {"obj": "[1]"}),
    ((), {"precise_float": True}),
    (("[1]",), {}),
    (("[1]",), {"obj": "[1]"}),
    (("[1.5]", True), {}),
    (("[1.5]", None), {}),
    (("[1]", True), {"precise_float": True}),
    (("[1]", 1, 2), {}),
    (("[1]",), {"bogus": 1}),
    (("[1]",), {"precise_float": 1, "bogus": 1}),
    (("[1]",), {"Precise_float": 1}),
    (("[1]",), {Key("precise_float"): 1}),
    (("[1.5]",), {runtime("precise_float"): 1}),
    (("[1]", True), {runtime("precise_float"): 1}),
    ((5,), {"bogus": 1}),
]


def call_id(call):
    args, kwargs = call
    return "%d positional, %s" % (len(args), ",".join(map(str, kwargs)) or "no keywords")


@pytest.mark.parametrize("function", [quarl.encode, quarl.dumps], ids=["encode", "dumps"])
@pytest.mark.parametrize("args, kwargs", ENCODE_CALLS, ids=map(call_id, ENCODE_CALLS))
def test_encode_takes_its_arguments_as_the_parser(function, args, kwargs):
    expected = outcome(encode_reference, args, kwargs)
    assert outcome(function, *args, **kwargs) == expected
    if expected is None:
        # The same call with every argument by position gives the same text.
        values = dict(zip(ENCODE_KEYWORDS, args), **{str(k): v for k, v in kwargs.items()})
        defaults = [True, 10, False, False, False, False, 0]
        ordered = [values.get(name, default) for name, default in zip(ENCODE_KEYWORDS[1:], defaults)]
        assert function(*args, **kwargs) == function(values["obj"], *ordered)


@pytest.mark.parametrize("function", [quarl.decode, quarl.loads], ids=["decode", "loads"])
@pytest.mark.parametrize("args, kwargs", DECODE_CALLS, ids=map(call_id, DECODE_CALLS))
def test_decode_takes_its_arguments_as_the_parser(function, args, kwargs):
    expected = outcome(decode_reference, args, kwargs)
    got = outcome(function, *args, **kwargs)
    if expected is None and got is not None:
        # The arguments passed; the input itself may be refused.
        assert got == (TypeError, "Expected String or Unicode")
    else:
        assert got == expected


class File:
    def __init__(self):
        self.reads = 0
        self.texts = []

    def read(self):
        self.reads += 1
        return "[1.5]"

    def write(self, text):
        self.texts.append(text)


DUMP_CALLS = [call for call in ENCODE_CALLS if call[0]]
LOAD_CALLS = [call for call in DECODE_CALLS if call[0]]


@pytest.mark.parametrize("args, kwargs", DUMP_CALLS, ids=map(call_id, DUMP_CALLS))
def test_dump_hands_its_keywords_to_encode(args, kwargs):
    # dump(obj, file, **options): encode's parser sees obj and the options.
    file = File()
    got = outcome(quarl.dump, args[0], file, **kwargs)
    expected = outcome(encode_reference, args[:1], kwargs)
    assert got == expected
    assert file.texts == ([] if expected else [quarl.encode(args[0], **kwargs)])


@pytest.mark.parametrize("args, kwargs", LOAD_CALLS, ids=map(call_id, LOAD_CALLS))
def test_load_hands_its_keywords_to_decode(args, kwargs):
    file = File()
    got = outcome(quarl.load, file, **kwargs)
    assert got == outcome(decode_reference, ("[1.5]",), kwargs)
    # read runs first, whatever the keywords.
    assert file.reads == 1


@pytest.mark.parametrize(
    "call, args, kwargs, message",
    [
        (quarl.dump, (), {}, "function takes exactly 2 arguments (0 given)"),
        (quarl.dump, ([1],), {}, "function takes exactly 2 arguments (1 given)"),
        (quarl.dump, ([1],), {"indent": 1}, "function takes exactly 2 arguments (1 given)"),
        (quarl.dump, ([1], io.StringIO(), 2), {}, "function takes exactly 2 arguments (3 given)"),
        (quarl.load, (), {}, "function takes exactly 1 argument (0 given)"),
        (quarl.load, (), {"precise_float": True}, "function takes exactly 1 argument (0 given)"),
        (quarl.load, (io.StringIO("[1]"), True), {}, "function takes exactly 1 argument (2 given)"),
    ],
)
def test_dump_and_load_take_their_positional_arguments_exactly(call, args, kwargs, message):
    assert outcome(call, *args, **kwargs) == (TypeError, message)


def test_dump_finds_no_file_before_it_reads_options():
    # As ever, the file is judged before encode's keywords.
    assert outcome(quarl.dump, [1], 5, bogus=1) == (TypeError, "expected file")
    assert outcome(quarl.load, 5, bogus=1) == (TypeError, "expected file")


# Calls whose keywords are read inline once their names have been met: each
# is made several times, so that the later ones find every name by pointer,
# and must give what the same values by position give. The last rows hold a
# value that is not taken inline (an int for a truth option, a bool or a
# large int for an integer one) next to ones that are.
REPEATED_KEYWORDS = [
    {"ensure_ascii": False},
    {"ensure_ascii": True},
    {"sort_keys": True, "ensure_ascii": False},
    {"indent": 2, "sort_keys": True},
    {"double_precision": None},
    {"double_precision": 3, "indent": -(2**30) + 1},
    {"escape_forward_slashes": True, "encode_html_chars": True, "ensure_ascii": False, "sort_keys": False,
     "double_precision": 0, "indent": 1},
    {"ensure_ascii": 0},
    {"ensure_ascii": False, "sort_keys": 1},
    {"indent": True},
    {"indent": -(2**31), "ensure_ascii": False},
    {"double_precision": 2**30, "sort_keys": True},
]


@pytest.mark.parametrize("kwargs", REPEATED_KEYWORDS, ids=lambda kwargs: ",".join(kwargs))
def test_repeated_keyword_calls_give_the_text_of_the_values_by_position(kwargs):
    obj = {"b": [1.25, "\u00e9</a>", None], "a": 10**20}
    defaults = [True, 10, False, False, False, False, 0]
    ordered = [kwargs.get(name, default) for name, default in zip(ENCODE_KEYWORDS[1:], defaults)]
    expected = outcome(quarl.dumps, obj, *ordered) or quarl.dumps(obj, *ordered)
    for _ in range(3):
        assert (outcome(quarl.dumps, obj, **kwargs) or quarl.dumps(obj, **kwargs)) == expected


@pytest.mark.parametrize("value", [True, False, 1, None])
def test_repeated_decode_keyword_calls_give_the_number_of_the_value_by_position(value):
    text = "[2.2250738585072014e-308, 1.7976931348623157e308]"
    for _ in range(3):
        assert repr(quarl.loads(text, precise_float=value)) == repr(quarl.loads(text, value))


def test_a_keyword_named_twice_keeps_its_last_value():
    # Only C code can pass one name twice; the call reads as the parser
    # reads the keywords gathered in a dict: the last value stands.
    for first, last in [(True, False), (False, True), (False, False)]:
        for _ in range(2):
            got = testcapi.pyobject_vectorcall(quarl.dumps, (["\u00e9"], first, last), ("ensure_ascii", "ensure_ascii"))
            assert got == quarl.dumps(["\u00e9"], ensure_ascii=last)
