"""Calls repeated many times leave the interpreter's memory as they found it,
and every object handed in (documents, values, keys, files) with the
reference count it had, whether the calls succeed or fail.

Real-world documents come from the folder named by QUARL_CORPUS, by default
../shared/corpus next to the checkout; their tests are skipped without it."""

import decimal
import gc
import io
import itertools
import os
import sys
import tracemalloc
from pathlib import Path

import pytest

import quarl

CHECKOUT = Path(__file__).resolve().parents[2]
CORPUS = Path(os.environ.get("QUARL_CORPUS", CHECKOUT.parent / "shared" / "corpus"))
CORPUS_FILES = sorted(CORPUS.glob("*.json")) if CORPUS.is_dir() else []

# Under PYTHONMALLOC=malloc the interpreter counts no blocks; the bytes that
# tracemalloc sees stand in for them.
COUNTS_BLOCKS = sys.getallocatedblocks() > 0


def memory_in_use():
    gc.collect()
    # The interpreter's attribute cache holds the names of recent lookups,
    # filed by their address. A lookup from C makes a fresh name each time;
    # where freed addresses are not handed out again at once (the C
    # allocator under a sanitizer), each such name stays in an entry of its
    # own.
    sys._clear_type_cache()
    if COUNTS_BLOCKS:
        return sys.getallocatedblocks()
    return tracemalloc.get_traced_memory()[0]


def growth(action, rounds, warm_up):
    """What `rounds` calls of `action` leave allocated, after `warm_up`
    calls have filled the caches and free lists: blocks, or traced bytes."""
    tracing = not COUNTS_BLOCKS
    if tracing:
        tracemalloc.start()
    try:
        for _ in range(warm_up):
            action()
        before = memory_in_use()
        for _ in range(rounds):
            action()
        return memory_in_use() - before
    finally:
        if tracing:
            tracemalloc.stop()


# A leak of one block a call shows as `rounds` blocks (at least 16 bytes
# each when traced); the bounds stay well below that, and above what the
# interpreter's free lists keep from one moment to the next (a few hundred
# blocks).
def assert_flat(action, rounds):
    grown = growth(action, rounds, warm_up=max(2, rounds // 4))
    bound = max(rounds // 2, 250) if COUNTS_BLOCKS else max(rounds * 8, 4000)
    assert grown < bound, "%d %s left after %d calls" % (grown, "blocks" if COUNTS_BLOCKS else "bytes", rounds)


def counts(objects):
    return [sys.getrefcount(item) for item in objects]


def shared_by_the_interpreter(item):
    # Singletons, small ints and one-character strings are everybody's:
    # their counts move with whatever else runs.
    if item is None or item is True or item is False:
        return True
    if type(item) is int and -5 <= item <= 256:
        return True
    return type(item) in (str, bytes, tuple) and len(item) <= 1


def parts_of(value):
    """Every container, key and leaf of a decoded tree that is its own
    object."""
    found = []
    pending = [value]
    while pending:
        item = pending.pop()
        if not shared_by_the_interpreter(item):
            found.append(item)
        if type(item) is list:
            pending.extend(item)
        elif type(item) is dict:
            pending.extend(item.keys())
            pending.extend(item.values())
    return found


class Sink:
    """A file that takes every text and keeps none."""

    def __init__(self):
        self.calls = 0

    def write(self, text):
        self.calls += 1


class Reader:
    def __init__(self, text):
        self.text = text

    def read(self):
        return self.text


# MARK: corpus documents


def corpus_params():
    if not CORPUS_FILES:
        return [pytest.param(None, marks=pytest.mark.skip(reason="no corpus at %s" % CORPUS))]
    return [pytest.param(path, id=path.name) for path in CORPUS_FILES]


@pytest.mark.parametrize("path", corpus_params())
def test_corpus_documents_both_ways_leave_memory_and_counts_unchanged(path):
    data = path.read_bytes()
    text = data.decode("utf-8")
    try:
        value = quarl.decode(data)
    except ValueError as error:
        pytest.skip("not a document quarl reads: %s" % error)
    parts = parts_of(value)
    sink = Sink()
    reader = Reader(data)
    watched = [data, text, value, sink, reader] + parts
    before = counts(watched)

    def both_ways():
        quarl.decode(data)
        quarl.decode(text, precise_float=True)
        quarl.load(reader)
        quarl.encode(value)
        quarl.encode(value, sort_keys=True, ensure_ascii=False, indent=2)
        quarl.dump(value, sink, escape_forward_slashes=True)

    # A few calls for the large documents, more for the small ones.
    rounds = max(1, min(20, 1_000_000 // len(data)))
    grown = growth(both_ways, rounds, warm_up=1)
    # A document kept alive, or a buffer per call, is far above this.
    assert grown < (100 if COUNTS_BLOCKS else 16 * 1024)
    assert counts(watched) == before
    assert sink.calls == rounds + 1


# MARK: failing decodes

DECODE_FAILURES = {
    "bad literal": [
        ('{"aa": [1, "xx", tru]}', ValueError),
        ('["caf\u00e9 au lait", nulL]', ValueError),
        ('{"kk": {"mm": falsey}}', ValueError),
    ],
    "bad escape": [
        ('["abcd", "ab\\qcd"]', ValueError),
        ('{"kk": ["\\u12G4"]}', ValueError),
        ('{"kk": "\\uD800\\u0041"}', ValueError),
        ('["%s\\x"]' % ("long " * 2000), ValueError),
        ('["abc\\', ValueError),
    ],
    "bad UTF-8": [
        (b'["abcd", "\xc3\x28"]', ValueError),
        (b'{"kk": ["\xf8\x88\x80\x80\x80"]}', ValueError),
        (b'{"kk": "\xe0\x80\x80"}', ValueError),
        # A code point above U+10FFFF: the interpreter's own ValueError.
        (b'["abcd", {"kk": "\xf4\x90\x80\x80"}]', ValueError),
        (b'["abcd", "\xc3', ValueError),
    ],
    "too deep": [
        ("[" * 1025 + "]" * 1025, ValueError),
        ('{"kk": [1, "xx", ' + '{"kk": [' * 600, ValueError),
        ('[{"kk": "' + "\u00e9" * 40 + '", "mm": ' * 1100, ValueError),
    ],
    "trailing data": [
        ('{"aa": [1, 2], "bb": "cc"} x', ValueError),
        ('[1, "two"] [3]', ValueError),
        ('["one"]\x00["two"]', ValueError),
    ],
    "number out of range": [
        ('[1, "xx", 18446744073709551616]', ValueError),
        ('{"kk": [-9223372036854775809]}', ValueError),
        ('{"kk": [100000000000000000000.5]}', ValueError),
    ],
    "structure": [
        ('{"aa": 1 "bb": 2}', ValueError),
        ('[1, 2, ["xx",]]', ValueError),
        ('{"aa": {1: 2}}', ValueError),
        ('{"aa" [1]}', ValueError),
    ],
    "not text": [
        ('["\ud800 lone"]', UnicodeEncodeError),
        (bytearray(b'["abcd"]'), TypeError),
    ],
}

DECODE_CASES = [
    pytest.param(document, error, id="%s %d" % (kind, index))
    for kind, cases in DECODE_FAILURES.items()
    for index, (document, error) in enumerate(cases)
]


def fresh(document):
    # A new object equal to the table's, which only this test holds.
    return document[:1] + document[1:]


@pytest.mark.parametrize("document, error", DECODE_CASES)
def test_failing_decodes_leave_memory_and_counts_unchanged(document, error):
    document = fresh(document)
    reader = Reader(document)
    watched = [document, reader]
    before = counts(watched)

    def fail():
        with pytest.raises(error):
            quarl.decode(document)
        with pytest.raises(error):
            quarl.decode(document, True)
        with pytest.raises(error):
            quarl.load(reader)

    # The deep documents walk a thousand levels each time: fewer calls
    # suffice, since what they could lose grows with the depth.
    assert_flat(fail, 100 if len(document) > 1000 else 1000)
    assert counts(watched) == before


def test_range_error_of_the_precise_path_leaves_memory_and_counts_unchanged():
    document = fresh('{"kk": [1.5, "xx", 1e400]}')
    before = counts([document])

    def fail():
        with pytest.raises(ValueError, match="^Range error when decoding numeric as double$"):
            quarl.decode(document, precise_float=True)

    assert_flat(fail, 1000)
    assert counts([document]) == before


class RaisingRead:
    def read(self):
        raise OSError("read failed")


class ReadsWrongType:
    def __init__(self, result):
        self.result = result

    def read(self):
        return self.result


@pytest.mark.parametrize(
    "file, error",
    [
        (RaisingRead(), OSError),
        (ReadsWrongType(12345678901), TypeError),
        (ReadsWrongType(bytearray(b"[1, 2]")), TypeError),
        (ReadsWrongType(["[1, 2]"]), TypeError),
        (object(), TypeError),
    ],
    ids=["read raises", "read gives int", "read gives bytearray", "read gives list", "no read"],
)
def test_failing_loads_leave_memory_and_counts_unchanged(file, error):
    watched = [file] + list(getattr(file, "__dict__", {}).values())
    before = counts(watched)

    def fail():
        with pytest.raises(error):
            quarl.load(file)

    assert_flat(fail, 1000)
    assert counts(watched) == before


# MARK: failing encodes

serial = itertools.count()


class Parts:
    """Fresh objects of one test, to be built into the values encoded: their
    counts must come back to where they were."""

    def __init__(self):
        n = next(serial)
        self.text = "text-%d" % n
        self.wide = "caf\u00e9-%d" % n
        self.key = "key-%d" % n
        self.wide_key = "cl\u00e9-%d" % n
        self.int_key = 10**20 + n
        self.number = 10**18 + n
        self.real = n + 0.5
        self.blob = b"blob-%d" % n
        self.items = [self.text, self.wide, self.number, self.real, self.blob]
        self.sortable = {self.key: self.items, self.wide_key: (self.text, self.real)}
        self.tree = {self.key: self.sortable, self.int_key: [self.number]}
        self.sink = Sink()
        self.failing_file = RaisingWrite()

    def all(self):
        return list(vars(self).values())


class BadKey:
    def __str__(self):
        raise LookupError("no name")

    def __lt__(self, other):
        return False

    def __gt__(self, other):
        return False


class BadLess:
    def __init__(self, name):
        self.name = name

    def __lt__(self, other):
        raise ArithmeticError("no order")

    def __hash__(self):
        return hash(self.name)


class RaisingToDict:
    def __init__(self, held):
        self.held = held

    def toDict(self):
        raise ValueError("cleared by the encoder")


class Loop:
    def toDict(self):
        return {"again": self}


class RaisingFloat(decimal.Decimal):
    def __float__(self):
        raise ZeroDivisionError("no float")


class RaisingKeys(dict):
    def keys(self):
        raise ArithmeticError("no keys")


class ListsMissingKey(dict):
    def keys(self):
        return list(super().keys()) + ["absent-key"]


class RaisingTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class RaisingWrite:
    def write(self, text):
        raise OSError("write failed")


def raising_items(p):
    yield p.text
    yield p.tree
    raise ValueError("iterator failed")


def nested(levels, leaf):
    value = leaf
    for _ in range(levels):
        value = [value]
    return value


class Unlistable:
    def __dir__(self):
        raise RuntimeError("no listing")


class Attributes:
    def __init__(self, a, b):
        self.a = a
        self.b = b


def self_containing(p):
    looped = [p.text]
    looped.append(looped)
    return looped


# Each call fails in its own way after having walked some of the parts.
ENCODE_FAILURES = {
    "int out of range": (lambda p: quarl.encode([p.tree, p.items, 2**64 + p.number]), OverflowError),
    "int below range, sorted": (
        lambda p: quarl.encode({p.key: p.sortable, p.wide_key: [-(2**63) - 1]}, sort_keys=True),
        OverflowError,
    ),
    "lone surrogate value": (lambda p: quarl.encode([p.tree, p.wide + "\ud800"]), UnicodeEncodeError),
    "lone surrogate key": (lambda p: quarl.encode({p.key: p.items, "\udc00" + p.key: 1}), UnicodeEncodeError),
    "bad UTF-8 bytes": (
        lambda p: quarl.encode([p.tree, b"\xff" + p.blob], ensure_ascii=False),
        UnicodeDecodeError,
    ),
    "inf": (lambda p: quarl.encode({p.key: p.tree, p.wide_key: float("inf")}), OverflowError),
    "nan sorted": (
        lambda p: quarl.encode({p.key: p.sortable, p.wide_key: float("nan")}, sort_keys=True),
        OverflowError,
    ),
    "decimal inf": (lambda p: quarl.encode([p.items, decimal.Decimal("Infinity")]), OverflowError),
    "too deep": (lambda p: quarl.encode(nested(1030, p.tree)), OverflowError),
    "too deep with indent": (
        lambda p: quarl.encode([p.items, nested(1030, p.items)], indent=2),
        OverflowError,
    ),
    "self-containing list": (lambda p: quarl.encode(self_containing(p)), OverflowError),
    "toDict loop": (lambda p: quarl.encode([p.tree, Loop()]), OverflowError),
    "raising iterator": (lambda p: quarl.encode([p.items, raising_items(p)]), ValueError),
    # The engine's error ends the walks that are still open.
    "iterator ended by nan": (
        lambda p: quarl.encode([p.tree, itertools.chain([float("nan")], iter(p.items))]),
        OverflowError,
    ),
    "attributes ended by depth": (
        lambda p: quarl.encode(Attributes(nested(1030, p.text), p.items)),
        OverflowError,
    ),
    "key conversion ended by inf": (
        lambda p: quarl.encode({p.key: float("inf"), p.wide_key: p.items, p.int_key: 1}),
        OverflowError,
    ),
    "raising key str": (lambda p: quarl.encode({p.key: p.tree, BadKey(): p.items}), LookupError),
    "raising key str sorted": (
        lambda p: quarl.encode({p.key: p.sortable, BadKey(): p.items}, sort_keys=True),
        LookupError,
    ),
    "incomparable keys": (
        lambda p: quarl.encode({p.key: p.tree, p.int_key: p.items}, sort_keys=True),
        TypeError,
    ),
    "raising comparison": (
        lambda p: quarl.encode({BadLess(p.key): p.tree, BadLess(p.text): 1}, sort_keys=True),
        ArithmeticError,
    ),
    "raising keys": (
        lambda p: quarl.encode([p.sortable, RaisingKeys({p.key: p.items})], sort_keys=True),
        ArithmeticError,
    ),
    "missing listed key": (
        lambda p: quarl.encode(ListsMissingKey({p.key: p.items}), sort_keys=True),
        KeyError,
    ),
    "raising decimal float": (lambda p: quarl.encode([p.tree, RaisingFloat("1.5")]), ZeroDivisionError),
    "raising option truth": (lambda p: quarl.encode(p.sortable, sort_keys=RaisingTruth()), ZeroDivisionError),
    "raising write": (lambda p: quarl.dump(p.tree, p.failing_file), OSError),
    "raising write with options": (lambda p: quarl.dump(p.tree, p.failing_file, indent=1), OSError),
    "encoding fails before write": (lambda p: quarl.dump([p.tree, float("nan")], p.sink), OverflowError),
    "no write": (lambda p: quarl.dump(p.tree, p.items), TypeError),
    "unlistable object": (lambda p: quarl.encode({p.key: Unlistable(), p.wide_key: p.items}), RuntimeError),
    # Cleared by the encoder: the calls succeed.
    "raising toDict": (lambda p: quarl.encode([p.tree, RaisingToDict(p.items)]), None),
}


# These walk a thousand levels each time, as the deep documents above.
DEEP_ENCODES = {
    "too deep", "too deep with indent", "self-containing list", "toDict loop", "attributes ended by depth",
}


@pytest.mark.parametrize("call, error", list(ENCODE_FAILURES.values()), ids=list(ENCODE_FAILURES))
def test_failing_encodes_leave_memory_and_counts_unchanged(call, error, request):
    deep = request.node.callspec.id in DEEP_ENCODES
    p = Parts()
    watched = p.all()
    before = counts(watched)

    def fail():
        if error is None:
            call(p)
        else:
            with pytest.raises(error):
                call(p)

    assert_flat(fail, 100 if deep else 1000)
    assert counts(watched) == before
    assert p.sink.calls == 0
