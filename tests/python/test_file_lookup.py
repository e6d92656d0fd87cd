# How dump and load look up the file's method: a missing attribute means
# "not a file", any other failure of the lookup is the caller's and
# propagates unchanged, KeyboardInterrupt included.
import pytest

import quarl


def file_whose(method, raising):
    """A file object whose `method` attribute lookup raises `raising`."""

    def lookup(self):
        raise raising

    return type("File", (), {method: property(lookup)})()


def call_dump(file):
    return quarl.dump([1], file)


def call_load(file):
    return quarl.load(file)


ENTRIES = [pytest.param(call_dump, "write", id="dump"), pytest.param(call_load, "read", id="load")]


@pytest.mark.parametrize("call, method", ENTRIES)
@pytest.mark.parametrize(
    "raising",
    [KeyError("k"), RuntimeError("lookup failed"), KeyboardInterrupt(), SystemExit(3), MemoryError(), RecursionError()],
    ids=lambda e: type(e).__name__,
)
def test_a_failing_lookup_propagates(call, method, raising):
    with pytest.raises(type(raising)) as caught:
        call(file_whose(method, raising))
    assert caught.value is raising


@pytest.mark.parametrize("call, method", ENTRIES)
@pytest.mark.parametrize("raising", [AttributeError("no"), type("Sub", (AttributeError,), {})()], ids=["plain", "subclass"])
def test_an_attribute_error_of_the_lookup_means_not_a_file(call, method, raising):
    with pytest.raises(TypeError) as caught:
        call(file_whose(method, raising))
    assert str(caught.value) == "expected file"


class CountingGetattr:
    """A file whose method comes from __getattr__, counting the lookups."""

    def __init__(self):
        self.lookups = 0
        self.got = []

    def __getattr__(self, name):
        if name not in ("read", "write"):
            raise AttributeError(name)
        self.lookups += 1
        return (lambda: "[7]") if name == "read" else self.got.append


def test_each_entry_looks_the_method_up_once():
    file = CountingGetattr()
    assert quarl.load(file) == [7]
    assert quarl.dump({"a": 1}, file) is None
    assert file.lookups == 2
    assert file.got == ['{"a":1}']
