"""The decode's quick paths: the caches of short strings and of integers in
larger documents, the keys' hashes, the strs made without the interpreter's
checks, and the conversion of a str input to UTF-8. Results equal those of the
standard json; the cache keeps no reference past the call."""

import gc
import json
import os
import subprocess
import sys
import tracemalloc

import pytest
from hypothesis import given, strategies as st

import quarl

# Keys and short values repeated across many objects, long enough for the
# cache to be on; lengths up to past the longest cached ones (64 bytes), and
# near misses.
KEYS = ["id", "name", "k" * 8, "k" * 9, "key_%02d" % 7, "a" * 31, "a" * 32, "a" * 33, "ab" * 20, "c" * 64, "c" * 65, "x"]
ROWS = [{k: ("v%d" % (i % 7)) if j % 2 else i for j, k in enumerate(KEYS)} for i in range(60)]
DOCUMENT = json.dumps(ROWS, indent=1)


def test_cached_strings_give_the_values_of_json():
    assert len(DOCUMENT) > 16 * 1024
    assert quarl.decode(DOCUMENT) == json.loads(DOCUMENT)
    assert quarl.decode(DOCUMENT.encode()) == json.loads(DOCUMENT)
    # Strings that share a cache slot (equal length, equal first and last
    # words) or differ in one middle byte stay apart.
    rows = [{"abcdefgh%sabcdefgh" % c: c * 3 for c in "0123456789"} for _ in range(50)]
    text = json.dumps(rows)
    assert quarl.decode(text) == rows
    # Past sixteen bytes the hash reads three words only, so these share a
    # set and a tag: found in either slot of it, moved, and evicted in turn.
    alike = ["k" * 10 + c + "k" * 29 for c in "abc"]
    rows = [{alike[i % 3]: i, alike[i % 2]: alike[(i // 3) % 3], alike[i * 7 % 3]: "v"} for i in range(300)]
    assert quarl.decode(json.dumps(rows)) == rows


def test_cache_holds_no_reference_after_the_call():
    value = quarl.decode(DOCUMENT)
    # One-character strings are the interpreter's shared ones; leave them out.
    strings = [s for row in value for item in row.items() for s in item if isinstance(s, str) and len(s) > 1]
    occurrences = {}
    for s in strings:
        occurrences[id(s)] = occurrences.get(id(s), 0) + 1
    for s in strings:
        # Its containers, the list `strings` the same number of times, the
        # loop variable and the argument.
        assert sys.getrefcount(s) == 2 * occurrences[id(s)] + 2, s


# Keys of every length up to past three hash words, in each width of str and
# with escapes, in a small document and (repeated) in one past the cache's
# threshold, where a key's second use is a cache hit.
HASHED_KEYS = [
    (c * n)[:n] for n in range(26) for c in ("k", "\u00e9", "\u20ac", "\U0001f600", "a\n")
] + ["\x7f\x01", "~" * 70]


def _check_keys_hash_as_equal_fresh_strs(module):
    for document in (json.dumps({k: i for i, k in enumerate(HASHED_KEYS)}), json.dumps([{k: 0 for k in HASHED_KEYS}] * 30)):
        value = module.decode(document)
        for row in value if isinstance(value, list) else [value]:
            for key in row:
                # A stored hash that is wrong is what hash() returns: it must
                # be the one an equal str built anew gets.
                fresh = "".join(list(key))
                assert hash(key) == hash(fresh), key
                assert key in row and row[fresh] == row[key]


def test_keys_hash_as_equal_fresh_strs():
    _check_keys_hash_as_equal_fresh_strs(quarl)
    assert quarl.decode(json.dumps({k: 1 for k in HASHED_KEYS}).encode()) == {k: 1 for k in HASHED_KEYS}


@pytest.mark.parametrize("seed", ["0", "1", "4294967295"])
def test_keys_hash_as_equal_fresh_strs_with_any_hash_seed(seed):
    # The secret of the str hash is set when the interpreter starts.
    code = "import quarl, test_decode_fast_paths as t; t._check_keys_hash_as_equal_fresh_strs(quarl)"
    environment = dict(os.environ, PYTHONHASHSEED=seed)
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, "-c", code], cwd=here, env=environment, check=True, timeout=120)


def test_short_strs_made_directly_are_plain_strs():
    texts = ["ab", "abc", "abcd", "abcdefg", "abcdefgh", "a" * 16, "a" * 17, "x" * 64, "y" * 65]
    value = quarl.decode(json.dumps(texts))
    assert value == texts
    for made, expected in zip(value, texts):
        assert type(made) is str and made.isascii()
        assert sys.getsizeof(made) == sys.getsizeof(expected)
        assert made.encode() == expected.encode() and made + "" == expected
        assert hash(made) == hash(expected)


# Text of two-byte UTF-8 sequences, taken whole: each end of their range,
# Latin-1 and wider (a UCS-2 str), single characters (the interpreter's
# shared ones up to U+00FF), among plain bytes past a scan block, as keys; and such text
# followed by what the quick path leaves to the full reader.
TWO_BYTE_TEXTS = [
    "\u00e9", "\u0080", "\u00ff", "\u0100", "\u07ff", "Zo\u00eb M\u00fcller", "\u041f\u0440\u0438\u0432\u0435\u0442",
    "\u00e9\u0100", "a" * 40 + "\u00e9" + "b" * 40, "\u00e9" * 50, "\u00e9\n", "\u00e9\u20ac", "\u00e9\U0001f600",
    "\u00e9\x01\x7f", "\u00e9\\\"",
]


@pytest.mark.parametrize("text", TWO_BYTE_TEXTS)
def test_two_byte_text_makes_the_strs_of_json(text):
    for document in (json.dumps([text, {text: text}], ensure_ascii=False), json.dumps(text, ensure_ascii=False)):
        expected = json.loads(document)
        for made in (quarl.decode(document), quarl.decode(document.encode())):
            assert made == expected
            value = made if isinstance(made, str) else made[0]
            assert sys.getsizeof(value) == sys.getsizeof(text)
            if len(text) == 1 and ord(text) < 0x100:
                assert value is (expected if isinstance(expected, str) else expected[0])


@pytest.mark.parametrize(
    "document, message",
    [
        (b'["a\xc1\xbf"]', "Overlong 2 byte UTF-8 sequence detected when decoding 'string'"),
        (b'["\xc3\xa9\xc0\x80"]', "Overlong 2 byte UTF-8 sequence detected when decoding 'string'"),
        (b'["\xc3\xa9\xc3"]', "Invalid octet in UTF-8 sequence when decoding 'string'"),
        (b'["\xc3\xa9', "Unmatched ''\"' when when decoding 'string'"),
    ],
)
def test_two_byte_text_gone_wrong_fails_as_before(document, message):
    with pytest.raises(quarl.JSONDecodeError) as caught:
        quarl.decode(document)
    assert caught.value.msg == message and caught.value.pos == 1


# Integers just past the interpreter's shared ones, at the 32- and 64-bit
# edges, beyond them, and a run of values far more than the cache's slots,
# each repeated, so that values share and take over slots.
INTS = [-6, 257, -(2**31), -(2**31) - 1, 2**31 - 1, 2**31, -(2**63), 2**63 - 1, 2**63, 2**64 - 1]
INTS += list(range(-100_000, 100_000 + 3000 * 7, 7))


def test_cached_ints_give_the_values_of_json():
    rows = [[n, n, {"n": n}] for n in INTS for _ in range(2)]
    value = quarl.decode(json.dumps(rows))
    assert value == rows
    assert all(type(n) is int for row in value for n in row[:2])


def test_int_cache_holds_no_reference_after_the_call():
    value = quarl.decode(json.dumps([INTS, INTS[::-1], "p" * 4096]))
    numbers = [n for n in value[0] + value[1] if not -5 <= n <= 256]
    occurrences = {}
    for n in numbers:
        occurrences[id(n)] = occurrences.get(id(n), 0) + 1
    for n in numbers:
        assert sys.getrefcount(n) == 2 * occurrences[id(n)] + 2, n


@pytest.mark.parametrize(
    "document",
    [DOCUMENT, DOCUMENT[:-3] + "x]", DOCUMENT.replace('"v6"', '"\\uD800x"', 1)],
    ids=["whole", "trailing junk", "bad escape late"],
)
def test_repeated_decodes_do_not_grow_memory(document):
    def run(rounds):
        for _ in range(rounds):
            try:
                quarl.decode(document)
            except ValueError:
                pass

    gc.collect()
    tracemalloc.start()
    try:
        run(20)
        before = tracemalloc.get_traced_memory()[0]
        run(300)
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < 32 * 1024


def _texts():
    # Every width of str, with ASCII runs that end on and off the blocks of
    # eight characters, and text whose UTF-8 is three times its length.
    pieces = ["\u00e9", "\u00ff", "\u20ac", "\u4e2d", "\U0001f600", "\U0010ffff", "\x7f", "\x01"]
    for piece in pieces:
        for run in (0, 1, 7, 8, 9, 15, 16, 17):
            yield "a" * run + piece + "b" * (run + 3)
            yield piece * (run + 1)
    yield "\u4e2d" * 5000
    yield "\U0001f600" * 3000 + "a" * 100


@pytest.mark.parametrize("text", list(_texts()))
def test_str_input_of_every_width_reads_as_its_utf8(text):
    document = json.dumps([text, {text: text}], ensure_ascii=False)
    assert quarl.decode(document) == [text, {text: text}]
    assert quarl.decode(document) == quarl.decode(document.encode("utf-8"))


@pytest.mark.parametrize("document", ['["\u00e9\ud800"]', '["\u20ac", "\udfff"]', '["\U0001f600\ud83d"]'])
def test_str_with_a_surrogate_raises_what_the_codec_raises(document):
    with pytest.raises(UnicodeEncodeError) as expected:
        document.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as caught:
        quarl.decode(document)
    assert str(caught.value) == str(expected.value)


# Runs of three-byte characters, taken eight at a time, with the edges of that
# range, a two-byte or four-byte character or ASCII breaking a group at every
# place, in strs of two and four bytes a character.
def _three_byte_runs():
    for edge in ("\u0800", "\uffff", "\ud7ff", "\ue000"):
        yield edge * 17
    for breaker in ("a", "\u07ff", "\U00010000"):
        for at in range(9):
            yield "\u3042" * at + breaker + "\u4e2d" * (16 - at) + "x" * 33
    yield ("\u65e5\u672c" * 9 + "ab") * 40 + "\U0001f600"


@pytest.mark.parametrize("text", list(_three_byte_runs()))
def test_runs_of_three_byte_characters_read_as_their_utf8(text):
    document = json.dumps([text], ensure_ascii=False)
    assert quarl.decode(document) == [text]


@pytest.mark.parametrize("at", [0, 3, 7, 8, 15])
@pytest.mark.parametrize("wide", ["", "\U0001f600"])
def test_surrogate_inside_a_run_of_three_byte_characters_raises_what_the_codec_raises(at, wide):
    document = '["' + wide + "\u4e2d" * at + "\udc00" + "\u4e2d" * 20 + '"]'
    with pytest.raises(UnicodeEncodeError) as expected:
        document.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as caught:
        quarl.decode(document)
    assert str(caught.value) == str(expected.value)


# Text of every str width: ASCII runs broken by characters of one to four
# UTF-8 bytes, in runs of their own, so that the conversion's blocks of
# eight and thirty-two characters end on and off every kind of character.
_pieces = st.sampled_from(["a", "b" * 7, "c" * 31, "\u00e9", "\u00ff", "\u0416", "\u4e2d", "\uffff", "\U0001f600", "\U0010ffff", '"', "\\", "\n"])
_texts_of_every_width = st.lists(_pieces, max_size=40).map("".join)


@given(_texts_of_every_width, st.integers(0, 40))
def test_str_input_with_any_text_reads_as_json_reads_it(text, padding):
    # Padded past the size from which the cache of short strings is on.
    document = json.dumps({"pad": "p" * (padding * 120), text: [text, {text[:20]: text[-20:]}]}, ensure_ascii=False)
    assert quarl.decode(document) == json.loads(document)
    assert quarl.decode(document.encode("utf-8")) == json.loads(document)


# Keys of every length the cache handles (two to sixty-four bytes, and past
# it) drawn from a small alphabet, so that many share their first and last
# words and their slots.
_keys = st.text(alphabet="ab", min_size=0, max_size=70)


@given(st.lists(st.tuples(_keys, _keys), min_size=1, max_size=30))
def test_many_nearly_equal_keys_keep_their_own_values(pairs):
    rows = [{k: v for k, v in pairs} for _ in range(40)]
    # Padded so that the cache is on however short the keys are.
    document = json.dumps([rows, [dict(reversed(list(row.items()))) for row in rows], "p" * 4096])
    assert quarl.decode(document) == json.loads(document)


# Nested containers of the quick strings, and documents cut or spoiled at a
# random place: the same value, or the same message as the engine gives for
# the bytes input.
_values = st.recursive(
    st.none() | st.booleans() | st.integers(-(2**63), 2**64 - 1) | _texts_of_every_width,
    lambda inner: st.lists(inner, max_size=5) | st.dictionaries(_texts_of_every_width, inner, max_size=5),
    max_leaves=30,
)


@given(_values, st.integers(0, 400), st.sampled_from(["", "x", "]", "}", ",", '"', "\\", "\u00e9", "\U0001f600"]))
def test_spoiled_documents_fail_alike_for_str_and_bytes(value, cut, spoiler):
    document = json.dumps(value, ensure_ascii=False)
    assert quarl.decode(document) == value
    spoiled = document[: cut % (len(document) + 1)] + spoiler
    outcomes = []
    for given_input in (spoiled, spoiled.encode("utf-8")):
        try:
            outcomes.append(("value", quarl.decode(given_input)))
        except ValueError as error:
            outcomes.append(("error", str(error)))
    assert outcomes[0] == outcomes[1]
    try:
        expected = json.loads(spoiled)
    except ValueError:
        return
    # What the standard json accepts, quarl reads the same (quarl is the more
    # lenient of the two, so no claim is made the other way).
    assert outcomes[0] == ("value", expected)
