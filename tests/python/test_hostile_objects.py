"""Objects that fight back: code run in the middle of a call that changes the
containers being walked, and exceptions that must stay the call's outcome.
Without the care these tests check, most of them read freed memory (the
sanitizer build of the module catches that) or return text for a call that
raised."""

import decimal
import gc
import json

import pytest

import quarl


class Spy:
    """Counts every piece of its code that runs."""

    runs = 0

    def toDict(self):
        Spy.runs += 1
        return {}


class SpyKey:
    def __init__(self, name):
        self.name = name

    def __lt__(self, other):
        Spy.runs += 1
        return self.name < other.name

    def __str__(self):
        Spy.runs += 1
        return self.name

    def __hash__(self):
        return hash(self.name)


def spy_generator():
    Spy.runs += 1
    yield 1


class SpyProperty:
    @property
    def a(self):
        Spy.runs += 1
        return 1


class SpyFloat(decimal.Decimal):
    def __float__(self):
        Spy.runs += 1
        return 1.0


# MARK: a pending exception is the call's outcome


@pytest.mark.parametrize(
    "value, options",
    [
        ([2**64, 2**63], {}),
        ([2**64, object()], {}),
        ([2**64, -(2**63) - 1, 2**63], {}),
        ([2**64, spy_generator()], {}),
        ([-(2**64), [Spy(), {"k": Spy()}]], {}),
        ({"a": 2**64, "b": SpyProperty()}, {}),
        ({"a": 2**64, "b": SpyProperty()}, {"sort_keys": True}),
        ([2**65, {SpyKey("b"): 1, SpyKey("a"): 2}], {"sort_keys": True}),
        ([2**65, {SpyKey("b"): 1}], {}),
        ([2**65, SpyFloat("1.5")], {}),
        ([[2**64], (Spy(),), iter([Spy()])], {}),
    ],
)
def test_no_code_runs_after_an_exception(value, options):
    Spy.runs = 0
    with pytest.raises(OverflowError):
        quarl.encode(value, **options)
    assert Spy.runs == 0


def test_the_first_exception_wins():
    def failing():
        raise KeyError("first")
        yield  # pragma: no cover

    with pytest.raises(KeyError, match="first"):
        quarl.encode([failing(), 2**64, "\ud800", float("nan")])
    with pytest.raises(UnicodeEncodeError):
        quarl.encode({"\ud800": 2**64, "b": Spy()})


def test_exceptions_cleared_by_the_classifier_are_its_own():
    # toDict raising and attribute lookups raising are part of encoding an
    # object: they are cleared, and the call succeeds.
    class Raises:
        def toDict(self):
            raise ValueError("ignored")

    class BadProperty:
        x = 1

        @property
        def y(self):
            raise ValueError("ignored")

    assert quarl.encode([Raises(), BadProperty(), 2**63]) == '[null,{"x":1},9223372036854775808]'


# MARK: lists changed while they are walked


class ClearsHolder:
    """Empties the list that holds it, then keeps being read."""

    def __init__(self, holder):
        self.holder = holder

    @property
    def first(self):
        self.holder.clear()
        gc.collect()
        return "cleared"

    @property
    def second(self):
        return "still here"


def test_property_emptying_the_list_that_holds_its_object():
    holder = []
    holder.append(ClearsHolder(holder))
    holder.append(["next", "items"])
    text = quarl.encode(holder)
    assert json.loads(text) == [{"first": "cleared", "holder": [], "second": "still here"}]


class ShrinksList:
    def __init__(self, target, keep):
        self.target = target
        self.keep = keep

    def toDict(self):
        del self.target[self.keep :]
        return {"kept": self.keep}


def test_to_dict_shortening_the_list_being_walked():
    target = [0]
    target.append(ShrinksList(target, 1))
    target.extend(["x-%d" % i for i in range(5)])
    assert quarl.encode(target) == '[0,{"kept":1}]'


def test_iterator_growing_the_list_being_walked():
    target = [1, 2]

    def grower():
        target.extend([3] * 10)
        yield "g"

    target.insert(1, grower())
    # The walk ends where the list ended when its walk began.
    assert quarl.encode(target) == '[1,["g"],2]'


# MARK: dicts changed while they are walked


class DropsFromDict:
    def __init__(self, target, key, replace):
        self.target = target
        self.key = key
        self.replace = replace

    @property
    def first(self):
        if self.replace:
            self.target[self.key] = "replaced"
        else:
            del self.target[self.key]
        gc.collect()
        return 1

    @property
    def second(self):
        return 2


def test_property_replacing_its_own_value_in_the_dict():
    target = {"before": 0}
    target["me"] = DropsFromDict(target, "me", True)
    target["after"] = 3
    written = json.loads(quarl.encode(target))
    assert written["me"]["first"] == 1 and written["me"]["second"] == 2
    assert written["me"]["target"] == {"before": 0, "me": "replaced", "after": 3}
    assert target["me"] == "replaced"


@pytest.mark.parametrize("sort_keys", [False, True])
def test_property_deleting_its_own_value_from_the_dict(sort_keys):
    target = {}
    target["me"] = DropsFromDict(target, "me", False)
    target["next"] = [1]
    if sort_keys:
        # The walk works on pairs of its own: the dict may change freely.
        assert json.loads(quarl.encode(target, sort_keys=True))["me"]["second"] == 2
    else:
        with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
            quarl.encode(target)


class ClearsDictKey:
    def __init__(self, target):
        self.target = target

    def __str__(self):
        self.target.clear()
        gc.collect()
        return "key"

    def __hash__(self):
        return 1

    def __lt__(self, other):
        return False


@pytest.mark.parametrize("sort_keys", [False, True])
def test_key_conversion_emptying_the_dict(sort_keys):
    target = {}
    target[ClearsDictKey(target)] = ["value-%d" % 1]
    if sort_keys:
        # The value was taken before the conversion ran.
        assert quarl.encode(target, sort_keys=True) == '{"key":["value-1"]}'
    else:
        with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
            quarl.encode(target)


class DeletesOthersOnCompare:
    def __init__(self, name, target):
        self.name = name
        self.target = target

    def __lt__(self, other):
        self.target.pop("victim", None)
        return self.name < getattr(other, "name", other)

    def __gt__(self, other):
        return not self.__lt__(other)

    def __hash__(self):
        return hash(self.name)

    def __str__(self):
        return self.name


def test_sort_comparison_removing_a_listed_key_raises_key_error():
    target = {}
    target["victim"] = 1
    target[DeletesOthersOnCompare("a", target)] = 2
    with pytest.raises(KeyError, match="victim"):
        quarl.encode(target, sort_keys=True)


class KeepsKeys(dict):
    """A dict subclass whose keys method hands out a list it keeps."""

    def __init__(self, *args):
        super().__init__(*args)
        self.kept = list(reversed(list(super().keys())))

    def keys(self):
        return self.kept


def test_sorted_walk_leaves_the_callers_key_list_alone():
    value = KeepsKeys({"b": 1, "a": 2, "c": 3})
    kept = value.kept
    assert kept == ["c", "a", "b"]
    for _ in range(2):
        assert quarl.encode(value, sort_keys=True) == '{"a":2,"b":1,"c":3}'
    assert value.kept is kept
    assert kept == ["c", "a", "b"]


class ListsMissingKey(dict):
    def keys(self):
        return ["present", "absent"]


class ListsViaTuple(dict):
    def keys(self):
        return ("b", "a")


class RaisingKeys(dict):
    def keys(self):
        raise ArithmeticError("no keys")


def test_dict_subclass_keys():
    with pytest.raises(KeyError, match="absent"):
        quarl.encode(ListsMissingKey(present=1), sort_keys=True)
    assert quarl.encode(ListsViaTuple(a=1, b=2), sort_keys=True) == '{"a":1,"b":2}'
    with pytest.raises(ArithmeticError, match="no keys"):
        quarl.encode([RaisingKeys(a=1)], sort_keys=True)
    # Without sort_keys the dict's own entries are walked.
    assert quarl.encode(ListsMissingKey(present=1)) == '{"present":1}'


def test_missing_tuple_key_is_reported_as_itself():
    class ListsTuple(dict):
        def keys(self):
            return [(1, 2)]

    with pytest.raises(KeyError) as caught:
        quarl.encode(ListsTuple(), sort_keys=True)
    assert caught.value.args == ((1, 2),)


class FlakyHash:
    armed = False

    def __hash__(self):
        if FlakyHash.armed:
            raise ZeroDivisionError("hash failed")
        return 7

    def __str__(self):
        return "flaky"


def test_lookup_errors_propagate():
    value = {FlakyHash(): 1}
    FlakyHash.armed = True
    try:
        with pytest.raises(ZeroDivisionError, match="hash failed"):
            quarl.encode(value, sort_keys=True)
    finally:
        FlakyHash.armed = False


def test_to_dict_returning_its_own_container():
    class Loop:
        def toDict(self):
            return {"again": self}

    with pytest.raises(OverflowError, match="^Maximum recursion level reached$"):
        quarl.encode(Loop())


# MARK: containers dropped by their holders while they are written
#
# Items are handed out borrowed; a container that code may drop from its
# holder must keep itself alive until it is written.


class DropsItsHolders:
    def __init__(self, outer, key):
        self.outer = outer
        self.key = key

    def toDict(self):
        self.outer[self.key] = None  # drops the list that holds this object
        gc.collect()
        return {"dropped": True}


def test_list_replaced_in_its_dict_while_its_items_are_written():
    outer = {}
    outer["items"] = [DropsItsHolders(outer, "items"), ["after", "x" * 20], 2.5]
    # The size of the dict is unchanged, so the walk goes on.
    assert json.loads(quarl.encode(outer)) == {"items": [{"dropped": True}, ["after", "x" * 20], 2.5]}
    assert outer == {"items": None}


def test_list_dropped_from_its_list_while_its_items_are_written():
    class Drops:
        def __init__(self, outer):
            self.outer = outer

        def toDict(self):
            del self.outer[:]
            gc.collect()
            return {}

    outer = []
    outer.append([Drops(outer), "\u00e9" * 10, {"k": "\u4e2d"}])
    outer.append("never written")
    assert quarl.encode(outer) == '[[{},"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9",{"k":"\\u4e2d"}]]'


def test_iterator_dropped_by_its_own_items():
    holder = {}

    def items():
        holder.clear()
        gc.collect()
        yield ["y" * 30]

    holder["it"] = items()
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        quarl.encode(holder)
