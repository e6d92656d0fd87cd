"""Encoding on small thread stacks: musl gives threads 128 KiB, and an
ordinary document must encode with 64 KiB, the deepest accepted one (1024
levels below the top) with 256 KiB. A call that overflows its stack crashes
the process, so each case runs in a thread of its own with the stack size
set."""

import json

import pytest

import quarl
from thread_stack import in_thread


def status(number):
    # Shaped like a status of a social network's API: nested objects, lists,
    # long texts, non-ASCII and escaped characters, numbers of every kind.
    return {
        "id": 250075927172759552 + number,
        "id_str": str(250075927172759552 + number),
        "text": "caf\u00e9 \u2603 \U0001f600 \"quoted\" line\nbreak " * 4,
        "truncated": False,
        "user": {
            "id": number,
            "name": "Name \u00e9 %d" % number,
            "followers_count": 1000 + number,
            "profile_colors": ["C0DEED", "0084B4"],
            "entities": {"url": {"urls": [{"url": "http://example.com/%d" % number, "indices": [0, 22]}]}},
        },
        "coordinates": None if number % 2 else [-75.25, 40.5],
        "retweet_count": number * 3,
        "score": number / 4,
    }


DOCUMENT = {"statuses": [status(n) for n in range(800)], "search_metadata": {"count": 800, "query": "%23freebandnames"}}


def deep_list(levels):
    value = []
    for _ in range(levels - 1):
        value = [value]
    return value


def deep_dict(levels):
    value = {}
    for _ in range(levels - 1):
        value = {"k": value}
    return value


OPTIONS = [{}, {"ensure_ascii": False}, {"sort_keys": True}, {"indent": 2, "ensure_ascii": False}]
OPTION_IDS = ["ascii", "utf-8", "sort_keys", "indent"]


@pytest.mark.parametrize("options", OPTIONS, ids=OPTION_IDS)
def test_ordinary_document_in_a_64_kib_thread(options):
    text = in_thread(64 * 1024, lambda: quarl.encode(DOCUMENT, **options))
    assert len(text) > 300_000  # well past any area on the stack
    assert json.loads(text) == DOCUMENT


@pytest.mark.stack_budget
@pytest.mark.parametrize("make", [deep_list, deep_dict], ids=["lists", "dicts"])
@pytest.mark.parametrize("options", OPTIONS, ids=OPTION_IDS)
def test_deepest_document_in_a_256_kib_thread(make, options):
    # Values down to level 1024 are accepted (the top is level 0): the same
    # text as on the main thread's large stack.
    value = make(1025)
    assert in_thread(256 * 1024, lambda: quarl.encode(value, **options)) == quarl.encode(value, **options)
    with pytest.raises(OverflowError, match="^Maximum recursion level reached$"):
        in_thread(256 * 1024, lambda: quarl.encode([value], **options))
