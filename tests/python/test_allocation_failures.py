"""One failed allocation anywhere in a call: the call gives its normal result
or raises MemoryError, never a wrong result. Each case is swept over every
allocation that the call makes, failing one at a time."""

import decimal

import pytest

import quarl

_testcapi = pytest.importorskip("_testcapi")

# CPython 3.12 and later report some failed allocations of their own as
# unraisable MemoryErrors (freeing an object's attribute dict, a frame of
# the caller's code); they are the interpreter's, not the call's result,
# which the sweep checks.
pytestmark = pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("this interpreter cannot fail allocations on request", allow_module_level=True)

# Past the last allocation of a call, every run is a normal one; so many
# normal runs in a row end the sweep.
NORMAL_RUNS_TO_END = 40


class WithToDict:
    def toDict(self):
        return {"t": [1, 2], "s": "d\u00e9j\u00e0"}


class Plain:
    def __init__(self):
        self.a = 1
        self.b = ["x", 2.5]
        self._hidden = 3


def mixed():
    return [
        WithToDict(),
        Plain(),
        {"k": "v", "n": None, "2": True, "w": "\u20ac\U0001f600"},
        [1, -(2**40), 2**63, 1.5, 1e20, decimal.Decimal("2.25")],
        "caf\u00e9",
        (b"bytes", False),
        iter([1, "two"]),
    ]


ENCODES = {
    "defaults": {},
    "utf-8": {"ensure_ascii": False},
    "sort_keys": {"sort_keys": True},
    "indent": {"indent": 2},
    "all": {"sort_keys": True, "indent": 1, "ensure_ascii": False, "double_precision": 3},
}

DOCUMENT = (
    '{"a": [1, -2, 3.25, 1e300, 12345678901234567890, "x\\u00e9\\ud83d\\ude00"],'
    ' "b": {"c": null, "d": true, "e": false, "\u00e9": "\u20ac"}, "f": [[], {}], "g": "plain"}'
)

DECODES = {
    "str": (DOCUMENT, {}),
    "bytes": (DOCUMENT.encode(), {}),
    "precise_float": (DOCUMENT, {"precise_float": True}),
}


# The documented error of an output that cannot grow.
NO_ROOM = "Could not reserve memory block"


def sweep(call):
    """Runs call with each allocation failing in turn; returns the outcomes
    that were neither the normal result nor MemoryError (or the error of an
    output that cannot grow)."""
    normal = call()
    wrong = []
    index = 0
    normal_in_a_row = 0
    while normal_in_a_row < NORMAL_RUNS_TO_END:
        _testcapi.set_nomemory(index, index + 1)
        try:
            result = call()
        except MemoryError:
            result = MemoryError
        except OverflowError as error:
            result = MemoryError if str(error) == NO_ROOM else error
        except BaseException as error:  # anything else is wrong
            result = error
        finally:
            _testcapi.remove_mem_hooks()
        if result is MemoryError:
            normal_in_a_row = 0
        elif result == normal and type(result) is type(normal):
            normal_in_a_row += 1
        else:
            normal_in_a_row = 0
            wrong.append((index, result))
        index += 1
    return wrong


@pytest.mark.parametrize("options", list(ENCODES.values()), ids=list(ENCODES))
def test_encode_with_one_failed_allocation(options):
    assert sweep(lambda: quarl.encode(mixed(), **options)) == []


@pytest.mark.parametrize("options", [{}, {"ensure_ascii": False}], ids=["defaults", "utf-8"])
def test_long_encode_with_one_failed_allocation(options):
    # Long enough for the text to leave the stack and grow a few times.
    assert sweep(lambda: quarl.encode([mixed() for _ in range(60)], **options)) == []


def test_dump_with_one_failed_allocation():
    class File:
        def write(self, text):
            self.text = text

    def dump():
        file = File()
        quarl.dump(mixed(), file, sort_keys=True)
        return file.text

    assert sweep(dump) == []


@pytest.mark.parametrize("text, options", list(DECODES.values()), ids=list(DECODES))
def test_decode_with_one_failed_allocation(text, options):
    assert sweep(lambda: quarl.decode(text, **options)) == []
