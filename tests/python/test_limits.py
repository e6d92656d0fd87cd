"""The nesting limit through every kind of container the walks know, both
ways, and one document of about 100 MB both ways.

The decoder takes at most 1024 nested arrays and objects. The encoder
writes values at levels 0 to 1024 (the top value is level 0), so 1024
nested containers around a scalar is the deepest value both sides accept."""

import gc
import io
import json
import sys

import pytest

import quarl

LIMIT = 1024
DEPTH_DECODE_ERROR = "Reached object decoding depth limit"
DEPTH_ENCODE_ERROR = "^Maximum recursion level reached$"


# MARK: decoding

# Opening and closing text of one level; a sibling before the nested value
# makes every level hold a built value when the limit is hit.
DECODE_LEVELS = {
    "array": ("[", "]"),
    "object": ('{"k":', "}"),
    "array after siblings": ('[0,"s",', "]"),
    "object after siblings": ('{"a":1.5,"b":null,"k":', "}"),
}


def decode_document(levels, kinds, leaf):
    openers = [DECODE_LEVELS[kinds[level % len(kinds)]][0] for level in range(levels)]
    closers = [DECODE_LEVELS[kinds[level % len(kinds)]][1] for level in range(levels)]
    return "".join(openers) + leaf + "".join(reversed(closers))


def descend(value, levels, kinds):
    """The innermost value, checking each level on the way down."""
    for level in range(levels):
        kind = kinds[level % len(kinds)]
        if kind == "array":
            assert type(value) is list and len(value) == 1
            value = value[0]
        elif kind == "array after siblings":
            assert type(value) is list and value[:2] == [0, "s"] and len(value) == 3
            value = value[2]
        elif kind == "object":
            assert type(value) is dict and list(value) == ["k"]
            value = value["k"]
        else:
            assert type(value) is dict and list(value) == ["a", "b", "k"] and value["a"] == 1.5
            value = value["k"]
    return value


DECODE_SHAPES = {
    "arrays": ["array"],
    "objects": ["object"],
    "alternating": ["array", "object"],
    "siblings": ["array after siblings", "object after siblings"],
    "all kinds": ["object", "array after siblings", "array", "object after siblings"],
}


@pytest.mark.parametrize("kinds", list(DECODE_SHAPES.values()), ids=list(DECODE_SHAPES))
@pytest.mark.parametrize("leaf, expected", [("1", 1), ('"caf\u00e9"', "caf\u00e9"), ("[]", []), ("{}", {})])
def test_decode_at_the_limit_and_one_past(kinds, leaf, expected):
    # An empty container as the leaf is one level more.
    levels = LIMIT - 1 if leaf in ("[]", "{}") else LIMIT
    document = decode_document(levels, kinds, leaf)
    for form in (document, document.encode()):
        assert descend(quarl.decode(form), levels, kinds) == expected
    too_deep = decode_document(levels + 1, kinds, leaf)
    for form in (too_deep, too_deep.encode()):
        with pytest.raises(ValueError) as caught:
            quarl.decode(form)
        assert str(caught.value) == DEPTH_DECODE_ERROR


@pytest.mark.parametrize("kinds", list(DECODE_SHAPES.values()), ids=list(DECODE_SHAPES))
@pytest.mark.parametrize("tail", ["", "x", "1,", '"open'])
def test_decode_depth_error_wins_over_the_unfinished_rest(kinds, tail):
    # The text ends, or turns bad, past the limit: the depth is what fails.
    opened = "".join(DECODE_LEVELS[kinds[level % len(kinds)]][0] for level in range(LIMIT + 1))
    with pytest.raises(ValueError) as caught:
        quarl.decode(opened + tail)
    assert str(caught.value) == DEPTH_DECODE_ERROR


def test_decode_limit_holds_for_each_sibling():
    # Two deep members side by side, each at the limit: the depth is counted
    # per path, not summed.
    deep = "[" * (LIMIT - 1) + "1" + "]" * (LIMIT - 1)
    value = quarl.decode("[" + deep + "," + deep + "]")
    assert len(value) == 2
    with pytest.raises(ValueError, match=DEPTH_DECODE_ERROR):
        quarl.decode("[" + deep + ",[" + deep + "]]")


# MARK: encoding


class ToDict:
    def __init__(self, inner):
        self.inner = inner

    def toDict(self):
        return {"k": self.inner}


class Attributes:
    def __init__(self, inner):
        self.k = inner


class Mapping(dict):
    pass


class Sequence(list):
    pass


# How to wrap a value in one level of each kind, and the text of that level.
ENCODE_LEVELS = {
    "list": (lambda inner: [inner], "[", "]"),
    "list subclass": (lambda inner: Sequence([inner]), "[", "]"),
    "tuple": (lambda inner: (inner,), "[", "]"),
    "dict": (lambda inner: {"k": inner}, '{"k":', "}"),
    "dict subclass": (lambda inner: Mapping(k=inner), '{"k":', "}"),
    "dict with int key": (lambda inner: {7: inner}, '{"7":', "}"),
    "toDict": (ToDict, '{"k":', "}"),
    "attributes": (Attributes, '{"k":', "}"),
    "iterator": (lambda inner: iter([inner]), "[", "]"),
    "generator": (lambda inner: (item for item in [inner]), "[", "]"),
    "frozenset": (lambda inner: frozenset([inner]), "[", "]"),
}

ENCODE_SHAPES = {name: [name] for name in ENCODE_LEVELS}
# A frozenset holds only hashable items, so it stays out of the mixture.
ENCODE_SHAPES["every kind in turn"] = [name for name in ENCODE_LEVELS if name != "frozenset"]


def encode_chain(levels, kinds, leaf=1):
    """A value of `levels` nested containers around `leaf`, and its text."""
    value = leaf
    openers = []
    closers = []
    for level in reversed(range(levels)):
        wrap, opener, closer = ENCODE_LEVELS[kinds[level % len(kinds)]]
        value = wrap(value)
        openers.append(opener)
        closers.append(closer)
    return value, "".join(reversed(openers)) + json.dumps(leaf) + "".join(closers)


@pytest.mark.parametrize("kinds", list(ENCODE_SHAPES.values()), ids=list(ENCODE_SHAPES))
@pytest.mark.parametrize("sort_keys", [False, True])
def test_encode_at_the_limit(kinds, sort_keys):
    value, expected = encode_chain(LIMIT, kinds)
    text = quarl.encode(value, sort_keys=sort_keys)
    assert text == expected
    # The deepest text the encoder writes around a scalar is one the
    # decoder reads back.
    assert quarl.encode(quarl.decode(text)) == expected


@pytest.mark.parametrize("kinds", list(ENCODE_SHAPES.values()), ids=list(ENCODE_SHAPES))
@pytest.mark.parametrize("sort_keys", [False, True])
def test_encode_one_past_the_limit(kinds, sort_keys):
    value, _ = encode_chain(LIMIT + 1, kinds)
    with pytest.raises(OverflowError, match=DEPTH_ENCODE_ERROR):
        quarl.encode(value, sort_keys=sort_keys)


def test_encode_limit_with_indent_and_dump():
    kinds = ENCODE_SHAPES["every kind in turn"]
    value, expected = encode_chain(LIMIT, kinds, leaf="caf\u00e9")
    text = quarl.encode(value, indent=3, ensure_ascii=False)
    # The deepest line carries the indentation of its level.
    (deepest,) = [line for line in text.split("\n") if "caf\u00e9" in line]
    assert deepest.startswith(" " * 3 * LIMIT) and deepest[3 * LIMIT] == '"'
    assert text.replace("\n", "").replace(" ", "") == expected.replace("\\u00e9", "\u00e9")

    value, expected = encode_chain(LIMIT, kinds)
    file = io.StringIO()
    quarl.dump(value, file)
    assert file.getvalue() == expected

    value, _ = encode_chain(LIMIT + 1, kinds)
    file = io.StringIO()
    with pytest.raises(OverflowError, match=DEPTH_ENCODE_ERROR):
        quarl.dump(value, file, indent=2)
    assert file.getvalue() == ""


def test_encode_depth_error_deep_in_a_later_member():
    deep, _ = encode_chain(LIMIT, ["list"])
    fine, expected = encode_chain(LIMIT - 1, ["dict"])
    # Siblings at the limit are fine, one level more in the last one is not.
    assert quarl.encode([fine, fine]) == "[" + expected + "," + expected + "]"
    with pytest.raises(OverflowError, match=DEPTH_ENCODE_ERROR):
        quarl.encode({"a": fine, "b": [1, 2, deep]})
    with pytest.raises(OverflowError, match=DEPTH_ENCODE_ERROR):
        quarl.encode({"b": [1, 2, deep], "a": fine}, sort_keys=True)


# MARK: a document of about 100 MB


def large_value():
    """Some 100 MB of JSON text: many small records (every scalar kind,
    repeated keys, escapes, non-ASCII text), long flat arrays and a few long
    strings. The floats are multiples of 1/8, read exactly on both paths."""
    texts = [
        "record %d: plain words, a \"quote\", a back\\slash, a tab\t, a/slash <&> and \u00e9\u4e2d\U0001f600 %s"
        % (index, "x" * (index % 97))
        for index in range(1000)
    ]
    records = [
        {
            "id": index,
            "name": "item-%d" % index,
            "text": texts[index % len(texts)],
            "score": (index % 100000) / 8,
            "big": 2**64 - 1 - index,
            "negative": -(index * 12345),
            "flags": [True, False, None],
            "tags": ["t%d" % (index % 50), "\u00e9t\u00e9"],
            "nested": {"level": {"deeper": [index % 7, {"x": "\n"}]}},
        }
        for index in range(220000)
    ]
    return {
        "records": records,
        "numbers": list(range(-500000, 500000)),
        "floats": [index / 8 for index in range(500000)],
        "long ascii": "ab\"cd\\" * 1000000,
        "long wide": "\u00e9\u4e2d\U0001f600" * 300000,
    }


@pytest.fixture
def collector_paused():
    # Millions of containers come and go; the collector's passes over them
    # would take most of the test's time and prove nothing here.
    gc.collect()
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


@pytest.mark.large
def test_document_of_about_100_mb_both_ways(collector_paused):
    blocks_before = sys.getallocatedblocks()

    value = large_value()
    text = quarl.encode(value)
    assert 90_000_000 < len(text) < 130_000_000
    # The standard library writes the same text for these values; compared
    # on a sample of records and the flat arrays, and on the length of all.
    sample = {"records": value["records"][::997], "numbers": value["numbers"], "floats": value["floats"]}
    assert quarl.encode(sample) == json.dumps(sample, separators=(",", ":"))
    assert len(text) == len(json.dumps(value, separators=(",", ":")))

    decoded = quarl.decode(text)
    assert decoded == value
    del decoded
    data = text.encode()
    decoded = quarl.decode(data, precise_float=True)
    assert decoded == value
    assert quarl.encode(decoded) == text
    del decoded, data

    wide = quarl.encode(value, ensure_ascii=False, indent=1, sort_keys=True)
    assert quarl.decode(wide) == value
    del wide, value, text, sample

    gc.collect()
    if blocks_before:
        # Millions of blocks were in use; a leaked tree or text would keep
        # many, a leaked buffer or two a handful.
        assert sys.getallocatedblocks() - blocks_before < 1000
