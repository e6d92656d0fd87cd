"""Arrays and objects: the walks of tuples, lists, dicts and iterators,
member names, key order, nesting and long texts."""

import json
import tracemalloc

import pytest

import quarl


class MyStr(str):
    pass


class MyBytes(bytes):
    pass


class Named:
    def __str__(self):
        return "named"


class Unnameable:
    def __str__(self):
        raise LookupError("no name")


def test_tuples_and_lists_alike():
    assert quarl.encode((1, (2, [3]))) == quarl.encode([1, [2, [3]]]) == "[1,[2,[3]]]"


@pytest.mark.parametrize("value, expected", [((), "[]"), ([], "[]"), ({}, "{}"), (iter([]), "[]")])
@pytest.mark.parametrize("sort_keys", [False, True])
def test_empty_containers(value, expected, sort_keys):
    assert quarl.encode(value, sort_keys=sort_keys) == expected


@pytest.mark.parametrize(
    "key, name",
    [
        ("s", "s"),
        ("\u00e9", "\\u00e9"),
        (MyStr("sub"), "sub"),
        (b"k", "k"),
        (MyBytes(b"kb"), "kb"),
        (1, "1"),
        (-7, "-7"),
        (None, "None"),
        (True, "True"),
        (1.5, "1.5"),
        ((1, 2), "(1, 2)"),
        (Named(), "named"),
        ("", ""),
    ],
)
@pytest.mark.parametrize("sort_keys", [False, True])
def test_member_names_from_keys(key, name, sort_keys):
    assert quarl.encode({key: 0}, sort_keys=sort_keys) == '{"%s":0}' % name


@pytest.mark.parametrize("sort_keys", [False, True])
def test_member_names_of_mixed_kinds_in_one_dict(sort_keys):
    # ASCII str keys are written from the keys themselves, the others from
    # their UTF-8; the kinds alternate so that each follows the others.
    keys = ["plain", "caf\u00e9", "k" * 40, "\U0001f600", MyStr("sub"), "\u4e2d" * 30, "", "z"]
    value = {key: index for index, key in enumerate(keys)}
    expected = json.dumps(value, sort_keys=sort_keys, separators=(",", ":"))
    assert quarl.encode(value, sort_keys=sort_keys) == expected
    assert quarl.encode(value, sort_keys=sort_keys, ensure_ascii=False) == json.dumps(
        value, sort_keys=sort_keys, separators=(",", ":"), ensure_ascii=False
    )


def test_member_names_are_escaped_in_both_modes():
    value = {'q"\u00e9</': 1}
    assert quarl.encode(value) == '{"q\\"\\u00e9</":1}'
    assert quarl.encode(value, ensure_ascii=False, escape_forward_slashes=True) == '{"q\\"\u00e9<\\/":1}'


@pytest.mark.parametrize(
    "value, expected",
    [
        ({10: "x", 2: "y"}, '{"2":"y","10":"x"}'),
        ({"b": 1, "a": 2, "B": 3}, '{"B":3,"a":2,"b":1}'),
        ({"\u00e9": 1, "z": 2}, '{"z":2,"\\u00e9":1}'),
        ({"b": {"d": 1, "c": 2}, "a": [{"z": 0, "y": 1}]}, '{"a":[{"y":1,"z":0}],"b":{"c":2,"d":1}}'),
    ],
)
def test_sort_keys(value, expected):
    assert quarl.encode(value, sort_keys=True) == expected


def test_unsorted_dicts_keep_their_order():
    assert quarl.encode({10: "x", 2: "y", "a": None}) == '{"10":"x","2":"y","a":null}'


@pytest.mark.parametrize("value", [{1: 1, "a": 2}, {"x": {None: 1, 0: 2}}, [{b"a": 1, "a": 2}]])
def test_incomparable_keys_raise(value):
    with pytest.raises(TypeError):
        quarl.encode(value, sort_keys=True)


@pytest.mark.parametrize("sort_keys", [False, True])
@pytest.mark.parametrize(
    "value, error",
    [
        ({"\ud800": 1}, UnicodeEncodeError),
        ({"ok": 1, "\udfff": 2, "after": 3}, UnicodeEncodeError),
        ({Unnameable(): 1}, LookupError),
    ],
)
def test_keys_that_give_no_name_raise(value, error, sort_keys):
    with pytest.raises(error):
        quarl.encode(value, sort_keys=sort_keys)


def test_generator_raising_after_two_items():
    def items():
        yield 1
        yield 2
        raise ValueError("third")

    with pytest.raises(ValueError, match="third"):
        quarl.encode(items())
    with pytest.raises(ValueError, match="third"):
        quarl.encode({"a": [0, items(), 4]})


def test_self_containing_containers_hit_the_depth_limit():
    looped = [1]
    looped.append(looped)
    with pytest.raises(OverflowError, match="^Maximum recursion level reached$"):
        quarl.encode(looped)
    cyclic = {}
    cyclic["me"] = cyclic
    with pytest.raises(OverflowError, match="^Maximum recursion level reached$"):
        quarl.encode(cyclic, sort_keys=True)


def nested(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


def test_depth_limit_is_1024_levels():
    assert quarl.encode(nested(1024)) == "[" * 1025 + "]" * 1025
    with pytest.raises(OverflowError, match="^Maximum recursion level reached$"):
        quarl.encode(nested(1025))


@pytest.mark.parametrize(
    "value",
    [
        ["x" * 1000] * 200,
        "\u00e9" * 70000,
        {"k%d" % i: list(range(20)) for i in range(2000)},
    ],
)
@pytest.mark.parametrize("options", [{}, {"ensure_ascii": False, "indent": 3}])
def test_long_texts_come_back_whole(value, options):
    text = quarl.encode(value, **options)
    assert len(text.encode()) > 65536
    assert json.loads(text) == value


def test_failure_after_outgrowing_the_area_gives_the_memory_back():
    value = ["long text"] * 20000 + [float("nan")]
    with pytest.raises(OverflowError, match="^Invalid Nan value when encoding double$"):
        quarl.encode(value)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(20):
            with pytest.raises(OverflowError):
                quarl.encode(value)
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # Each failing call grew an area of some 256 KiB; none may stay behind.
    assert grown < 64 * 1024


def test_error_in_a_nested_member_fails_the_whole_call():
    with pytest.raises(OverflowError, match="^Invalid Inf value when encoding double$"):
        quarl.encode({"a": [1, {"b": float("-inf")}], "c": 2})
