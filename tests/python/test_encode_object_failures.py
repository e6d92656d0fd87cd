"""Objects whose own code fails while they are classified or walked: a listing
that cannot be had fails the call, the forgiving steps (a raising toDict, a
raising attribute) forgive only ordinary exceptions, and in every case the
call either returns the text it would return anyway or raises: never text
with a value missing."""

import pytest

import quarl


class DirRaises:
    def __dir__(self):
        raise KeyError("dir")


class DictRaises:
    @property
    def __dict__(self):
        raise ValueError("dict")


class NamesDoNotSort:
    a = 1

    def __dir__(self):
        return ["a", 1]


UNLISTABLE = [
    (DirRaises, KeyError, "dir"),
    (DictRaises, ValueError, "dict"),
    (NamesDoNotSort, TypeError, "not supported"),
]


@pytest.mark.parametrize("cls, error, match", UNLISTABLE, ids=[c[0].__name__ for c in UNLISTABLE])
@pytest.mark.parametrize(
    "place",
    [lambda x: x, lambda x: [x, 1], lambda x: {"k": x}, lambda x: [1, {"k": [x]}, 2]],
    ids=["top", "array item", "member", "nested"],
)
@pytest.mark.parametrize("sort_keys", [False, True])
def test_an_object_that_cannot_be_listed_fails_the_call(cls, error, match, place, sort_keys):
    with pytest.raises(error, match=match):
        quarl.encode(place(cls()), sort_keys=sort_keys)


class Counted:
    runs = 0

    def toDict(self):
        Counted.runs += 1
        return {}


def test_the_first_failed_listing_wins_and_ends_the_call():
    Counted.runs = 0
    with pytest.raises(KeyError, match="dir"):
        quarl.encode([DirRaises(), DictRaises(), Counted()])
    with pytest.raises(OverflowError):
        quarl.encode([2**65, DirRaises()])
    assert Counted.runs == 0


class Fatal(BaseException):
    pass


# Exceptions that must end the call wherever they come from.
FATAL = [KeyboardInterrupt, SystemExit, Fatal, MemoryError, RecursionError]


def raiser(error):
    def run(*_):
        raise error("from the object")

    return run


# Objects whose every forgiving step raises the given exception.
def to_dict_raising(error):
    return type("T", (), {"toDict": raiser(error)})()


def property_raising(error):
    return type("P", (), {"a": 1, "b": property(raiser(error)), "c": 3})()


def getattr_raising(error):
    # Asked for toDict first, and that lookup raises.
    return type("G", (), {"__getattr__": raiser(error)})()


def listed_getattr_raising(error):
    # toDict is missing the ordinary way; the listed name then raises.
    def lookup(self, name):
        if name == "toDict":
            raise AttributeError(name)
        raise error("from the object")

    return type("L", (), {"__getattr__": lookup, "__dir__": lambda self: ["x"]})()


def iter_raising(error):
    return type("I", (), {"__iter__": raiser(error), "a": 1})()


SOURCES = {
    "toDict": (to_dict_raising, "null"),
    "property": (property_raising, '{"a":1,"c":3}'),
    "__getattr__ of toDict": (getattr_raising, "{}"),
    "__getattr__ of a listed name": (listed_getattr_raising, "{}"),
    "__iter__": (iter_raising, '{"a":1}'),
}


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("error", FATAL, ids=[e.__name__ for e in FATAL])
def test_interrupts_and_fatal_errors_end_the_call(source, error):
    make, _ = SOURCES[source]
    Counted.runs = 0
    with pytest.raises(error, match="from the object"):
        quarl.encode([make(error), Counted(), {"k": Counted()}])
    assert Counted.runs == 0


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("error", [ValueError, TypeError, KeyError, AttributeError, ZeroDivisionError])
def test_ordinary_exceptions_keep_the_documented_leniency(source, error):
    make, text = SOURCES[source]
    assert quarl.encode([make(error), 1]) == "[" + text + ",1]"
