"""quarl.JSONDecodeError: every message of malformed JSON, with its position
in characters for str input and in bytes for bytes input, and the ways
callers catch, copy and pickle it."""

import copy
import io
import json
import pickle
import subprocess
import sys

import pytest

import quarl

WIDE = "\u00e9\u20ac\U0001f600"  # 2, 3 and 4 bytes of UTF-8
DEPTH_LIMIT = 1024

# (document, message, pos in characters). pos is the offending character:
# the one that starts no value, the separator that is none, the first
# character of a bad literal or of a number out of range, the last character
# of a key that is no string, and the opening quote of a malformed string.
# Most documents hold non-ASCII text (and some a newline) before the error,
# so that characters and bytes part.
ERRORS = [
    ("", "Expected object or value", 0),
    (" \n\t", "Expected object or value", 3),
    (f'["{WIDE}",\n ,]', "Expected object or value", 9),
    (f'{{"{WIDE}": 1, ,}}', "Expected object or value", 11),
    (f'["{WIDE}", tru]', "Unexpected character found when decoding 'true'", 8),
    (f'["{WIDE}", fals]', "Unexpected character found when decoding 'false'", 8),
    (f'["{WIDE}", nul]', "Unexpected character found when decoding 'null'", 8),
    (f'["{WIDE}",' + "[" * DEPTH_LIMIT, "Reached object decoding depth limit", 7 + DEPTH_LIMIT - 1),
    (f'["{WIDE}", 1,]', "Unexpected character found when decoding array value (1)", 10),
    (f'["{WIDE}"\n 2]', "Unexpected character found when decoding array value (2)", 8),
    (f'{{"{WIDE}": 1, 2: 3}}', "Key name of object must be 'string' when decoding 'object'", 11),
    (f'{{"{WIDE}" 1}}', "No ':' found when decoding object value", 7),
    (f'{{"{WIDE}": 1 "b": 2}}', "Unexpected character in found when decoding object value", 10),
    (f'["{WIDE}"] x', "Trailing data", 8),
    (f'["{WIDE}"]\n\n  {{}}', "Trailing data", 11),
    ("[] x", "Trailing data", 3),
    (f'["{WIDE}"]\x00', "Trailing data", 7),
    (f'["{WIDE}", "abc', "Unmatched ''\"' when when decoding 'string'", 8),
    (f'["{WIDE}", "a\x00"]', "Unmatched ''\"' when when decoding 'string'", 8),
    (f'["{WIDE}", "a\\', "Unterminated escape sequence when decoding 'string'", 8),
    (f'["{WIDE}", "a\\x"]', "Unrecognized escape sequence when decoding 'string'", 8),
    (f'["{WIDE}", "\\u12', "Unterminated unicode escape sequence when decoding 'string'", 8),
    (f'["{WIDE}", "\\u12g4"]', "Unexpected character in unicode escape sequence when decoding 'string'", 8),
    (f'["{WIDE}", "\\ud800x"]', "Unpaired high surrogate when decoding 'string'", 8),
    (f'["{WIDE}", 18446744073709551616]', "Value is too big!", 8),
    (f'["{WIDE}", -9223372036854775809]', "Value is too small", 8),
]

# Malformed UTF-8 can only come as bytes: (document, message, pos in bytes).
BYTE_ERRORS = [
    (b'["\xc3\xa9", "\xf8\x88\x80\x80\x80"]', "Invalid UTF-8 sequence length when decoding 'string'", 7),
    (b'["\xc3\xa9", "\xc3\x28"]', "Invalid octet in UTF-8 sequence when decoding 'string'", 7),
    (b'["\xc3\xa9", "\xc0\x80"]', "Overlong 2 byte UTF-8 sequence detected when decoding 'string'", 7),
    (b'["\xc3\xa9", "\xe0\x80\x80"]', "Overlong 3 byte UTF-8 sequence detected when encoding string", 7),
    (b'["\xc3\xa9", "\xf0\x80\x80\x80"]', "Overlong 4 byte UTF-8 sequence detected when decoding 'string'", 7),
]


def line_and_column(document, pos):
    """json.JSONDecodeError's arithmetic, for str and bytes alike."""
    newline = "\n" if isinstance(document, str) else b"\n"
    return document.count(newline, 0, pos) + 1, pos - document.rfind(newline, 0, pos)


def check_error(error, document, message, pos):
    assert type(error) is quarl.JSONDecodeError
    assert isinstance(error, json.JSONDecodeError) and isinstance(error, ValueError)
    assert str(error) == message
    assert error.args == (message,)
    assert error.msg == message
    assert error.doc is document
    assert error.pos == pos
    assert (error.lineno, error.colno) == line_and_column(document, pos)


def raised(decode, document, **options):
    with pytest.raises(quarl.JSONDecodeError) as caught:
        decode(document, **options)
    return caught.value


@pytest.mark.parametrize("document, message, pos", ERRORS)
def test_message_and_position_for_str_and_bytes(document, message, pos):
    check_error(raised(quarl.decode, document), document, message, pos)
    data = document.encode()
    check_error(raised(quarl.loads, data), data, message, len(document[:pos].encode()))


@pytest.mark.parametrize("document, message, pos", BYTE_ERRORS)
def test_malformed_utf8_position_in_bytes(document, message, pos):
    check_error(raised(quarl.decode, document), document, message, pos)


@pytest.mark.parametrize("document", [f'["{WIDE}", 1e400]', f'["{WIDE}",\n 1.5, -1e999]'])
def test_precise_range_error(document):
    pos = document.rindex(" ") + 1  # the number's first character
    check_error(
        raised(quarl.decode, document, precise_float=True), document,
        "Range error when decoding numeric as double", pos,
    )


def test_text_of_every_width_before_the_error():
    # One character of each str kind before the error: the character count
    # must not follow the storage width.
    for prefix in ("abc", "\u00e9\u00e9", "\u20ac", "\U0001f600", "a\u00e9\u20ac\U0001f600"):
        document = f'["{prefix}" 1]'
        check_error(raised(quarl.decode, document), document,
                    "Unexpected character found when decoding array value (2)", len(prefix) + 4)


def test_str_subclass_and_load():
    class Text(str):
        pass

    document = Text(f'["{WIDE}"] x')
    check_error(raised(quarl.decode, document), document, "Trailing data", 8)
    # load reports the position in the text that read returned.
    error = raised(quarl.load, io.StringIO(f'\n["{WIDE}", tru]'))
    assert (error.pos, error.lineno, error.colno) == (9, 2, 9)
    error = raised(quarl.load, io.BytesIO(f'\n["{WIDE}", tru]'.encode()))
    assert (error.pos, error.lineno, error.colno) == (15, 2, 15)


def test_caught_as_json_error_and_survives_copy_and_pickle():
    document = f'["{WIDE}",\n tru]'
    try:
        quarl.loads(document)
    except json.JSONDecodeError as error:
        caught = error
    for clone in (copy.copy(caught), pickle.loads(pickle.dumps(caught))):
        check_error(clone, clone.doc, caught.msg, caught.pos)
        assert clone.doc == document
    # Raised and looked up, it is the one class.
    assert type(caught) is quarl.JSONDecodeError
    assert quarl.JSONDecodeError.__module__ == "quarl"
    assert "JSONDecodeError" in dir(quarl)
    with pytest.raises(AttributeError, match="no attribute 'missing'"):
        quarl.missing


@pytest.mark.parametrize(
    "document, pos",
    [("ab\ncd", 4), ("ab\ncd", 3), ("ab\ncd", 2), ("\n\n", 2), ("abc", 0), ("abc", 10), ("a\u20ac\nb", 3)],
)
def test_constructed_by_hand_counts_as_json_does(document, pos):
    ours = quarl.JSONDecodeError("m", document, pos)
    theirs = json.JSONDecodeError("m", document, pos)
    assert (ours.lineno, ours.colno, ours.pos, str(ours)) == (theirs.lineno, theirs.colno, theirs.pos, "m")


def test_import_leaves_json_alone():
    # The class is made on first use: import quarl must not pay for
    # json.decoder (and the re module it brings).
    code = (
        "import sys, quarl\n"
        "assert 'json.decoder' not in sys.modules\n"
        "try:\n"
        "    quarl.loads('[')\n"
        "except quarl.JSONDecodeError as error:\n"
        "    import json\n"
        "    assert isinstance(error, json.JSONDecodeError) and type(error) is quarl.JSONDecodeError\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_out_of_memory_for_a_long_string_scratch():
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "set_nomemory"):
        pytest.skip("this interpreter cannot fail allocations on request")
    quarl.JSONDecodeError  # made before the allocations start failing
    # Longer than the reader's own code-point area: its scratch comes from
    # the allocator (three-byte characters: text of plain bytes and two-byte
    # ones is made without the scratch). Each run fails one allocation of
    # the call.
    document = ('"' + "\u20ac" * 40000 + '"').encode()
    outcomes = set()
    for start in range(8):
        testcapi.set_nomemory(start, start + 1)
        try:
            quarl.decode(document)
            outcomes.add("ok")
        except MemoryError:
            outcomes.add("MemoryError")
        except quarl.JSONDecodeError as error:
            testcapi.remove_mem_hooks()
            check_error(error, document, "Could not reserve memory block", 0)
            outcomes.add("reserve")
        finally:
            testcapi.remove_mem_hooks()
    assert "reserve" in outcomes and outcomes <= {"ok", "MemoryError", "reserve"}
