"""How encode reads its arguments: the one-object call and the usual keyword
call are read without the argument parser, and must give what the parser
gives, errors included. A call with a second positional argument always goes
through the parser, so it stands as the reference here."""

import io

import pytest

import quarl

VALUE = {"b": [1, 2.5, "x</>"], "\u00e9": None, "a": 1 / 3}

DEFAULTS = {
    "ensure_ascii": True,
    "double_precision": 10,
    "encode_html_chars": False,
    "escape_forward_slashes": False,
    "sort_keys": False,
    "indent": 0,
}


class Key(str):
    pass


class Number(int):
    pass


def parsed(value, **options):
    """The same call with every option by position: through the parser."""
    merged = {**DEFAULTS, **{str(name): given for name, given in options.items()}}
    return quarl.encode(value, *merged.values())


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"indent": 2},
        {"indent": -(2**31)},
        {"indent": 2**31 - 1 - (2**31 - 4)},
        {"double_precision": 3},
        {"double_precision": True},
        {"double_precision": Number(2)},
        {"double_precision": None},
        {"ensure_ascii": False, "sort_keys": 1},
        {"encode_html_chars": "yes", "escape_forward_slashes": [1]},
        {"sort_keys": True, "indent": 1, "double_precision": 15, "ensure_ascii": 0},
        {Key("indent"): 3},
    ],
)
def test_keyword_calls_match_the_parser(options):
    assert quarl.encode(VALUE, **options) == parsed(VALUE, **options)
    assert quarl.dumps(VALUE, **options) == parsed(VALUE, **options)


@pytest.mark.parametrize(
    "options",
    [
        {"unknown": 1},
        {"indent": 2, "unknown": 1},
        {"unknown": 1, "indent": "x"},
        {"Indent": 1},
        {"ind\u00e9nt": 1},
        {"indent": 1.5},
        {"indent": 2**31},
        {"indent": -(2**31) - 1},
        {"double_precision": 1.5},
        {"double_precision": -(2**40)},
        {"obj": 1},
    ],
)
def test_bad_keyword_calls_fail_as_the_parser_fails(options):
    with pytest.raises(Exception) as reference:
        quarl.encode(VALUE, True, **options)
    with pytest.raises(type(reference.value)) as error:
        quarl.encode(VALUE, **options)
    assert str(error.value) == str(reference.value)


def test_bad_calls_without_keywords():
    with pytest.raises(TypeError, match=r"missing required argument 'obj' \(pos 1\)"):
        quarl.encode()
    with pytest.raises(TypeError):
        quarl.encode(1, True, 10, False, False, False, 0, "extra")
    assert quarl.encode(obj=[1]) == "[1]"
    assert quarl.encode(1, **{}) == "1"


def test_option_code_runs_once_and_in_order():
    ran = []

    class Index:
        def __index__(self):
            ran.append("index")
            return 2

    class Truth:
        def __init__(self, name):
            self.name = name

        def __bool__(self):
            ran.append(self.name)
            return True

    options = {name: Truth(name) for name in ["sort_keys", "escape_forward_slashes", "ensure_ascii"]}
    options["indent"] = Index()
    options["encode_html_chars"] = Truth("encode_html_chars")
    assert quarl.encode({"b": "/", "a": 1}, **options) == '{\n  "a":1,\n  "b":"\\/"\n}'
    # The parser converts the integer, then the truth tests run in a fixed
    # order, whatever the order of the keywords.
    assert ran == ["index", "ensure_ascii", "encode_html_chars", "escape_forward_slashes", "sort_keys"]


@pytest.mark.parametrize("options", [{}, {"indent": 1}, {"sort_keys": True}])
def test_dump_with_and_without_options(options):
    file = io.StringIO()
    assert quarl.dump(VALUE, file, **options) is None
    assert file.getvalue() == quarl.encode(VALUE, **options)
