# Decoding in threads with small stacks (musl's default thread stack is
# 128 KiB): a decode keeps only a few KiB on the stack, the rest of its
# scratch and caches live off it.
import gc
import json
import threading

import pytest

import quarl
from thread_stack import in_thread

LIMIT = 1024


def tweets(count=60):
    """A document like a timeline: non-ASCII and escaped strings, a few of
    them longer than the stack's scratch, many repeated keys and ints (so
    that the decode uses its caches)."""
    statuses = []
    for i in range(count):
        statuses.append({
            "id": 10**15 + i,
            "text": "caf\u00e9 \u65e5\u672c \U0001f600 \"quoted\"\n" * (1 + 40 * (i % 7 == 0)),
            "user": {"id": 1000 + i % 5, "name": "n\u00e4me %d" % i, "tags": ["a", "b\\c"] * 3},
            "retweeted": i % 2 == 0,
            "score": i / 8,
            "reply": None,
        })
    return json.dumps({"statuses": statuses, "search_metadata": {"count": count}})


@pytest.mark.parametrize("stack_size", [64 * 1024, 128 * 1024], ids=["64KiB", "128KiB"])
@pytest.mark.parametrize(
    "text",
    [pytest.param("[1]", id="[1]"), pytest.param(tweets(), id="timeline str"),
     pytest.param(tweets().encode(), id="timeline bytes")],
)
def test_decode_in_a_small_thread(stack_size, text):
    assert in_thread(stack_size, lambda: quarl.decode(text)) == json.loads(text)


@pytest.mark.stack_budget
@pytest.mark.parametrize("open_, close", [("[", "]"), ('{"k":', "}")], ids=["arrays", "objects"])
def test_decode_at_the_depth_limit_in_256KiB(open_, close):
    text = open_ * LIMIT + "1" + close * LIMIT
    value = in_thread(256 * 1024, lambda: quarl.decode(text))
    for _ in range(LIMIT):
        value = value[0] if isinstance(value, list) else value["k"]
    assert value == 1
    too_deep = open_ * (LIMIT + 1) + "1" + close * (LIMIT + 1)
    with pytest.raises(ValueError, match="^Reached object decoding depth limit$"):
        in_thread(256 * 1024, lambda: quarl.decode(too_deep))


def test_load_in_a_small_thread():
    class File:
        def read(self):
            return tweets(20)

    assert in_thread(64 * 1024, lambda: quarl.load(File())) == json.loads(tweets(20))


class DecodesWhenCollected:
    """Cyclic garbage whose finaliser decodes a large document: run by the
    collector in the middle of another decode, it is a decode nested in
    that one, which must not share the other's caches."""

    text = tweets(30)
    results = []

    def __init__(self):
        self.cycle = self

    def __del__(self):
        DecodesWhenCollected.results.append(quarl.decode(self.text))


def test_decodes_nested_by_finalisers_keep_their_own_caches():
    outer = tweets(80)
    expected = json.loads(outer)
    inner = json.loads(DecodesWhenCollected.text)
    old = gc.get_threshold()
    DecodesWhenCollected.results = []
    gc.collect()
    try:
        gc.set_threshold(50)
        for _ in range(3):
            # The garbage is made with the collector off, so that its next
            # run, and the finalisers, come during the decode.
            gc.disable()
            for _ in range(200):
                DecodesWhenCollected()
            before = len(DecodesWhenCollected.results)
            gc.enable()
            assert quarl.decode(outer) == expected
            assert len(DecodesWhenCollected.results) > before, "no finaliser ran during the decode"
    finally:
        gc.enable()
        gc.set_threshold(*old)
        gc.collect()
    assert all(result == inner for result in DecodesWhenCollected.results)


def test_many_threads_decode_side_by_side():
    # Each thread keeps a cache block between its decodes; they must never
    # meet.
    texts = [tweets(10 + i) for i in range(8)]
    failures = []

    def work(text):
        expected = json.loads(text)
        for _ in range(20):
            if quarl.decode(text) != expected:
                failures.append(text[:40])

    threads = [threading.Thread(target=work, args=(text,)) for text in texts]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
