"""Encoding leaves every object with the reference count it had, whether the
call succeeds or fails."""

import decimal
import sys

import pytest

import quarl


class Attributes:
    def __init__(self, value):
        self.value = value


class ToDict:
    def __init__(self, value):
        self.value = value

    def toDict(self):
        return {"v": self.value}


def fresh(tag):
    # Objects made at run time: no interning, no caching.
    return ["item-%s" % tag, 10**18 + len(tag), ("t-%s" % tag).encode(), float(len(tag)) + 0.5]


def counts(objects):
    return [sys.getrefcount(item) for item in objects]


def tree_and_parts():
    keys = ["key-%d" % i for i in range(6)]
    values = fresh("a") + fresh("bb")
    leaves = [Attributes(values[0]), ToDict(values[1])]
    tree = {
        keys[0]: values[:3],
        keys[1]: tuple(values[3:6]),
        keys[2]: {keys[3]: leaves[0], keys[4]: leaves[1]},
        keys[5]: {("b-%d" % i).encode(): values[6 + i] for i in range(2)},
        "ints": {10**20: "\u00e9-%d" % len(keys), 3: None},
    }
    return tree, keys + values + leaves + [tree[keys[2]], tree[keys[5]], tree["ints"]]


@pytest.mark.parametrize(
    "options", [{}, {"sort_keys": True}, {"ensure_ascii": False, "indent": 2}]
)
def test_encoding_twice_leaves_counts_unchanged(options):
    tree, parts = tree_and_parts()
    everything = [tree] + parts
    before = counts(everything)
    first = quarl.encode(tree, **options)
    second = quarl.encode(tree, **options)
    assert first == second
    assert counts(everything) == before


def test_iterators_and_generators_release_their_items():
    items = fresh("iter")
    before = counts(items)
    assert quarl.encode(iter(items)).startswith('["item-iter"')
    assert quarl.encode(x for x in items).startswith('["item-iter"')
    assert counts(items) == before


def failing_values(parts):
    nan = float("nan")

    def generator():
        yield parts[0]
        raise ValueError("stop")

    class BadKey:
        def __str__(self):
            raise ValueError("no name")

    return [
        ({"a": parts, "z": nan}, {}),
        ({"a": parts, "z": nan}, {"sort_keys": True}),
        ([parts, ["x" * 70000], 2**64], {}),
        ({"k": parts[0], BadKey(): parts[1]}, {}),
        ({"k": parts[0], BadKey(): parts[1]}, {"sort_keys": True}),
        ({"k": parts[0], 1: parts[1]}, {"sort_keys": True}),
        ([generator(), parts], {}),
        ([Attributes(parts), "\ud800"], {}),
        ([ToDict(parts), decimal.Decimal("Infinity")], {}),
    ]


def test_failing_encodes_leak_nothing():
    parts = fresh("fail")
    before = counts(parts)
    for value, options in failing_values(parts):
        held = counts([value])
        with pytest.raises((OverflowError, ValueError, TypeError, UnicodeEncodeError)):
            quarl.encode(value, **options)
        assert counts([value]) == held
    assert counts(parts) == before
