"""Reference and memory discipline of decoding: nothing is left behind on
success or failure, and a failure inside the builder (out of memory, a code
point out of range) is raised, never returned together with a value."""

import gc
import itertools
import sys
import tracemalloc

import pytest

import quarl

try:
    import _testcapi
except ImportError:
    _testcapi = None

# Values chosen to be fresh objects (no small ints, no one-character or
# empty strings, no singletons), so that the container holds the only
# reference to each.
DOCUMENT = '{"list": [100000, "text", 2.5, {"inner": [12345678901234567890]}], "dict": {"deep": "value"}, "float": 3.25}'


def test_decoded_values_are_held_by_their_containers_only():
    value = quarl.decode(DOCUMENT)
    # getrefcount sees its own argument as one more reference.
    assert sys.getrefcount(value) == 2
    inner = [value["list"], value["dict"], value["float"], value["dict"]["deep"]]
    inner += value["list"]
    inner.append(value["list"][3]["inner"])
    inner.append(value["list"][3]["inner"][0])
    keys = list(value) + list(value["dict"]) + list(value["list"][3])
    # Its container, the list `inner` or `keys`, the loop variable and the
    # argument: four references each, none more.
    for item in itertools.chain(inner, keys):
        assert sys.getrefcount(item) == 4, item


@pytest.mark.parametrize(
    "document",
    [
        "[1, 2]" + " " * 10,
        '["caf\u00e9", 2]',
        b"[1, 2]",
        '["caf\u00e9", 2] x',
        b'["\xf4\x90\x80\x80"]',
    ],
    ids=["ascii str", "non-ascii str", "bytes", "failing str", "failing bytes"],
)
def test_input_object_keeps_its_reference_count(document):
    # A fresh object of this test alone; a trailing blank changes nothing.
    document = document + (" " if isinstance(document, str) else b" ")
    before = sys.getrefcount(document)
    try:
        quarl.decode(document)
    except ValueError:
        pass
    assert sys.getrefcount(document) == before


# Documents that fail in each way after having built some values, and one
# that succeeds; each must leave nothing behind. Keys and strings are longer
# than one character, since the interpreter shares those of one.
FAILING = [
    ('{"aa": [1, "xx", {"bb": [2.5, "yyyy", 123456]}, 7 x]}', ValueError),
    ('{"aa": [1, "xx"], "bb": {"cc": "dd"}, "ee": [1,]}', ValueError),
    ('[{"aa": [1, 2]}, {"bb": "cc"}] trailing', ValueError),
    ('{"kk": [1, 2, "text"], "mm": {"nn": "\\uD800x"}}', ValueError),
    (b'{"kk": [1, 2, "text"], "mm": {"nn": ["\xf4\x90\x80\x80"]}}', ValueError),
    ('{"kk": [1, 2, "text"], {"nn": 1}: 2}', ValueError),
    ('{"kk": ["caf\u00e9 au lait", 1 x]}', ValueError),
    ('{"kk": [1, 2, {"tt": "text"}]}', None),
]


def _decode_all(documents, rounds):
    for _ in range(rounds):
        for document, error in documents:
            if error is None:
                quarl.decode(document)
            else:
                with pytest.raises(error):
                    quarl.decode(document)


def _traced_here():
    """Bytes still held that were taken by calls from this file: what the
    decodes leave behind, and not the test runner's own ups and downs."""
    snapshot = tracemalloc.take_snapshot().filter_traces([tracemalloc.Filter(True, __file__)])
    return sum(stat.size for stat in snapshot.statistics("filename"))


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug interpreter")
def test_failing_decodes_do_not_grow_the_total_reference_count():
    _decode_all(FAILING, 10)
    before = sys.gettotalrefcount()
    _decode_all(FAILING, 1000)
    assert sys.gettotalrefcount() - before < 100


@pytest.mark.parametrize(
    "documents, rounds",
    [
        (FAILING, 3000),
        # Past the inline scratch: the heap block must be given back too.
        ([('["%s", "b", 1 x]' % ("a" * 40000), ValueError)], 300),
        ([('["%s", "\\x"]' % ("a" * 40000), ValueError)], 300),
    ],
    ids=["small documents", "long string then engine error", "long string then string error"],
)
def test_failing_decodes_do_not_grow_memory(documents, rounds):
    gc.collect()
    tracemalloc.start()
    try:
        _decode_all(documents, rounds // 10)
        before = _traced_here()
        _decode_all(documents, rounds)
        gc.collect()
        after = _traced_here()
    finally:
        tracemalloc.stop()
    # A single leaked object per decode would pass this bound many times over.
    assert after - before < 32 * 1024


# A document with lists and dicts large enough to be resized several times
# while they are filled, so that failing allocations hit the insertions as
# well as the makers.
ALLOCATING = (
    "{"
    + ", ".join('"key%d": [%s]' % (k, ", ".join(str(100000 + k * 100 + i) for i in range(20))) for k in range(12))
    + ', "text": ["%s", "%s"]}' % ("\u00e9" * 50, "long" * 40)
)


@pytest.mark.skipif(_testcapi is None or not hasattr(_testcapi, "set_nomemory"), reason="needs _testcapi.set_nomemory")
def test_every_single_failing_allocation_raises_memory_error_or_decodes():
    expected = quarl.decode(ALLOCATING)
    outcomes = set()
    for start in range(1000):
        result = error = None
        _testcapi.set_nomemory(start, start + 1)
        try:
            result = quarl.decode(ALLOCATING)
        except BaseException as caught:  # noqa: B902 - anything else than MemoryError is the fault
            error = caught
        finally:
            _testcapi.remove_mem_hooks()
        if error is None:
            assert result == expected
            outcomes.add("value")
        else:
            assert type(error) is MemoryError, repr(error)
            outcomes.add("MemoryError")
    # The sweep reached past the end of the decode's allocations.
    assert outcomes == {"value", "MemoryError"}

