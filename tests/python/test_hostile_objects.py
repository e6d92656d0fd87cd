"""Objects that fight back: code run in the middle of a call that changes the
containers being walked, and exceptions that must stay the call's outcome.
Without the care these tests check, most of them read freed memory (the
sanitizer build of the module catches that) or return text for a call that
raised."""

import decimal
import gc
import io
import itertools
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


def nested_lists(depth, inner):
    """inner at the bottom of depth lists, each followed by a Spy."""
    for _ in range(depth):
        inner = [inner, Spy()]
    return inner


def nested_dicts(depth, inner):
    for _ in range(depth):
        inner = {"x": inner, "y": Spy()}
    return inner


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
        # Raised inside a nested container: the outer walks end too.
        ({"a": {"b": 2**64}, "c": Spy()}, {}),
        ({"a": [2**64], "b": [Spy()], SpyKey("c"): 1}, {}),
        ({"a": 2**64, SpyKey("b"): 1}, {}),
        # Past the levels whose walks are set up inline.
        (nested_lists(70, [2**64]) + [Spy()], {}),
        (nested_dicts(70, {"a": 2**64, "b": Spy()}), {}),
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


# MARK: the engine's own errors end the caller's code too
#
# After a NaN, the depth limit or malformed bytes the engine still fetches
# the items of the open containers, to close them; nothing of the caller's
# may run for those items, and an endless iterator must not keep the call
# from returning.


def yields_then_spies(first):
    yield first
    Spy.runs += 1
    yield 1


class EndlessSpy:
    """Never ends; asked past its first steps, it says so by raising."""

    def __iter__(self):
        return self

    def __next__(self):
        Spy.runs += 1
        if Spy.runs > 100:
            raise AssertionError("asked on after the call failed")
        return Spy.runs


class FailingThenSpyProperty:
    def __init__(self, first):
        self._first = first

    @property
    def a(self):
        return self._first

    @property
    def b(self):
        Spy.runs += 1
        return 1


NAN_TEXT = "^Invalid Nan value when encoding double$"
DEPTH_TEXT = "^Maximum recursion level reached$"
UTF8_TEXT = "^Unsupported UTF-8 sequence length when encoding string$"


def deep_list(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: yields_then_spies(float("nan")), NAN_TEXT),
        (lambda: [yields_then_spies(deep_list(1030))], DEPTH_TEXT),
        (lambda: {"k": yields_then_spies(b"\xf8")}, UTF8_TEXT),
        (lambda: FailingThenSpyProperty(float("nan")), NAN_TEXT),
        (lambda: [FailingThenSpyProperty(deep_list(1030))], DEPTH_TEXT),
        (lambda: {"a": float("nan"), SpyKey("b"): 1}, NAN_TEXT),
        (lambda: {"a": [b"\xf8"], SpyKey("b"): 1}, UTF8_TEXT),
        (lambda: itertools.chain([float("nan")], EndlessSpy()), NAN_TEXT),
        (lambda: [[1, itertools.chain([deep_list(1030)], EndlessSpy())]], DEPTH_TEXT),
    ],
    ids=[
        "iterator after nan", "iterator after depth", "iterator after bytes", "property after nan",
        "property after depth", "key after nan", "key after bytes", "endless iterator after nan",
        "endless iterator after depth",
    ],
)
def test_no_code_runs_after_an_engine_error(make, message):
    value = make()
    Spy.runs = 0
    with pytest.raises(OverflowError, match=message):
        quarl.encode(value)
    assert Spy.runs == 0


# MARK: the caller's code changing the container being walked
#
# Each hook (toDict, the first step of an iterator, a property) runs a change
# of the list or dict that holds its object, then gives its own value; the
# text shows what the walk made of the change. A few cells repeat the single
# tests above.


class ChangesOnToDict:
    def __init__(self, change):
        self.change = change

    def toDict(self):
        self.change()
        gc.collect()
        return {"t": 1}


def changes_on_first_step(change):
    change()
    gc.collect()
    yield "g"


class ChangesOnProperty:
    def __init__(self, change):
        self.change = change

    @property
    def first(self):
        self.change()
        gc.collect()
        return 1

    @property
    def second(self):
        return 2


HOOKS = {
    "toDict": (ChangesOnToDict, '{"t":1}'),
    "iterator": (changes_on_first_step, '["g"]'),
    "property": (ChangesOnProperty, '{"first":1,"second":2}'),
}

LIST_CHANGES = {
    "clear": (lambda held: held.clear(), "[%s]"),
    "shrink": (lambda held: held.__delitem__(slice(1, None)), "[%s]"),
    "grow": (lambda held: held.extend(["more"] * 3), '[%s,["after"]]'),
    "replace own": (lambda held: held.__setitem__(0, "swapped"), '[%s,["after"]]'),
    "replace next": (lambda held: held.__setitem__(1, ["new"]), '[%s,["new"]]'),
}

CHANGED_SIZE = RuntimeError("dictionary changed size during iteration")

# The unsorted walk refuses a change of size; the sorted one took its pairs
# (name and value) before any item was written.
DICT_CHANGES = {
    "clear": (lambda held: held.clear(), CHANGED_SIZE, '{"a":%s,"b":["old"]}'),
    "grow": (lambda held: held.update(c=1), CHANGED_SIZE, '{"a":%s,"b":["old"]}'),
    "replace own and next": (
        lambda held: held.update(a="replaced", b=["new"]),
        '{"a":%s,"b":["new"]}',
        '{"a":%s,"b":["old"]}',
    ),
    # The size stays, the table is made anew: the walk goes on in the new one.
    "clear and refill": (
        lambda held: (held.clear(), held.update(a=1, b=["new"])),
        '{"a":%s,"b":["new"]}',
        '{"a":%s,"b":["old"]}',
    ),
    "swap the next key for one not a str": (
        lambda held: (held.pop("b"), held.__setitem__(1, ["new"])),
        '{"a":%s,"1":["new"]}',
        '{"a":%s,"b":["old"]}',
    ),
}


@pytest.mark.parametrize("hook", list(HOOKS))
@pytest.mark.parametrize("change", list(LIST_CHANGES))
def test_hook_changing_the_list_that_holds_it(hook, change):
    make, written = HOOKS[hook]
    apply, expected = LIST_CHANGES[change]
    held = []
    held.append(make(lambda: apply(held)))
    held.append(["after"])
    assert quarl.encode(held) == expected % written


@pytest.mark.parametrize("hook", list(HOOKS))
@pytest.mark.parametrize("change", list(DICT_CHANGES))
@pytest.mark.parametrize("sort_keys", [False, True])
def test_hook_changing_the_dict_that_holds_it(hook, change, sort_keys):
    make, written = HOOKS[hook]
    apply, unsorted, ordered = DICT_CHANGES[change]
    expected = ordered if sort_keys else unsorted
    held = {}
    held["a"] = make(lambda: apply(held))
    held["b"] = ["old"]
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.encode(held, sort_keys=sort_keys)
    else:
        assert quarl.encode(held, sort_keys=sort_keys) == expected % written


class ChangesOwnObject:
    """A property that empties its object's attributes: the rest of the
    listing is looked up anew and is gone."""

    def __init__(self):
        self.b = ["b" * 10]
        self.c = 3

    @property
    def a(self):
        self.__dict__.clear()
        gc.collect()
        return 1


def test_property_emptying_its_own_object():
    assert quarl.encode(ChangesOwnObject()) == '{"a":1}'


# MARK: key conversion changing the dict


class ChangesOnStr:
    """A key named by str(), whose conversion changes the dict it is in; it
    sorts among str keys by its name."""

    def __init__(self, change):
        self.change = change

    def __str__(self):
        self.change()
        gc.collect()
        return "key"

    def __hash__(self):
        return hash("key")

    def __lt__(self, other):
        return "key" < other

    def __gt__(self, other):
        return "key" > other


KEY_CHANGES = {
    # unsorted: what the walk gives, sorted ("b" comes first): likewise
    "grow": (lambda held, key: held.update(zz=1), CHANGED_SIZE, '{"b":1,"key":["old"]}'),
    "shrink": (lambda held, key: held.pop("b"), CHANGED_SIZE, '{"b":1,"key":["old"]}'),
    # The value was taken (and is held) before the conversion ran.
    "replace own value": (
        lambda held, key: held.__setitem__(key, ["new"]),
        '{"key":["old"],"b":1}',
        '{"b":1,"key":["old"]}',
    ),
    "replace next value": (
        lambda held, key: held.__setitem__("b", ["new"]),
        '{"key":["old"],"b":["new"]}',
        '{"b":1,"key":["old"]}',
    ),
}


@pytest.mark.parametrize("change", list(KEY_CHANGES))
@pytest.mark.parametrize("sort_keys", [False, True])
def test_key_conversion_changing_the_dict(change, sort_keys):
    apply, unsorted, ordered = KEY_CHANGES[change]
    expected = ordered if sort_keys else unsorted
    held = {}
    key = ChangesOnStr(lambda: apply(held, key))
    held[key] = ["old"]
    held["b"] = 1
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.encode(held, sort_keys=sort_keys)
    else:
        assert quarl.encode(held, sort_keys=sort_keys) == expected


class NamedBy:
    def __init__(self, name):
        self.name = name

    def __str__(self):
        return self.name


class Text(str):
    pass


@pytest.mark.parametrize(
    "name, expected",
    [
        (5, TypeError("__str__ returned non-string")),
        ("\ud800", UnicodeEncodeError),
        (Text("sub"), '{"sub":1}'),
        (Text("caf\u00e9"), '{"caf\\u00e9":1}'),
        ("caf\u00e9", '{"caf\\u00e9":1}'),
    ],
    ids=["int", "lone surrogate", "str subclass", "non-ASCII str subclass", "non-ASCII"],
)
@pytest.mark.parametrize("sort_keys", [False, True])
def test_key_conversion_giving_odd_names(name, expected, sort_keys):
    value = {NamedBy(name): 1}
    if isinstance(expected, str):
        assert quarl.encode(value, sort_keys=sort_keys) == expected
    elif isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.encode(value, sort_keys=sort_keys)
    else:
        with pytest.raises(expected):
            quarl.encode(value, sort_keys=sort_keys)


# MARK: sort comparisons changing the dict


class ChangesOnCompare:
    def __init__(self, name, change):
        self.name = name
        self.change = change

    def __lt__(self, other):
        self.change()
        gc.collect()
        return self.name < other.name

    def __gt__(self, other):
        return other.__lt__(self)

    def __hash__(self):
        return hash(self.name)

    def __str__(self):
        return self.name


def test_sort_comparison_emptying_the_dict_raises_key_error_for_the_first_key():
    held = {}
    for index, name in enumerate("cab"):
        held[ChangesOnCompare(name, held.clear)] = index
    with pytest.raises(KeyError) as caught:
        quarl.encode(held, sort_keys=True)
    assert caught.value.args[0].name == "a"


@pytest.mark.parametrize(
    "change, expected",
    [
        # Keys added meanwhile are not among the sorted ones.
        (lambda held, keys: held.update(zz=1), '{"a":1,"b":2,"c":0}'),
        # Values are looked up after the sort.
        (lambda held, keys: held.__setitem__(keys["a"], ["new"]), '{"a":["new"],"b":2,"c":0}'),
    ],
    ids=["grow", "replace a value"],
)
def test_sort_comparison_changing_the_dict(change, expected):
    held = {}
    keys = {}
    for index, name in enumerate("cab"):
        keys[name] = ChangesOnCompare(name, lambda: change(held, keys))
        held[keys[name]] = index
    assert quarl.encode(held, sort_keys=True) == expected


def test_raising_sort_comparison_propagates():
    def fail():
        raise ArithmeticError("no order")

    with pytest.raises(ArithmeticError, match="no order"):
        quarl.encode([1, {ChangesOnCompare(name, fail): 1 for name in "ba"}], sort_keys=True)


# MARK: dict subclasses whose keys lie


def lying_keys(keys):
    class Lying(dict):
        def keys(self):
            return keys(self)

    return Lying(a=1, b=2)


class KeyList(list):
    pass


@pytest.mark.parametrize(
    "keys, expected",
    [
        (lambda held: ["a"], '{"a":1}'),
        (lambda held: ["b", "a", "a"], '{"a":1,"a":1,"b":2}'),
        (lambda held: (key for key in ["b", "a"]), '{"a":1,"b":2}'),
        (lambda held: {"b"}, '{"b":2}'),
        (lambda held: KeyList(["b", "a"]), '{"a":1,"b":2}'),
        (lambda held: "ba", '{"a":1,"b":2}'),
        (lambda held: 5, TypeError("non-iterable")),
        (lambda held: None, TypeError("non-iterable")),
        (lambda held: [["a"]], TypeError("unhashable")),
        (lambda held: (held.clear(), ["a", "b"])[1], KeyError("a")),
    ],
    ids=[
        "fewer", "repeated", "generator", "set", "list subclass", "str", "int", "None", "unhashable", "emptying",
    ],
)
def test_dict_subclass_with_lying_keys(keys, expected):
    value = lying_keys(keys)
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.encode([value], sort_keys=True)
    else:
        assert quarl.encode([value], sort_keys=True) == "[%s]" % expected
    # Without sort_keys the dict's own entries are walked, keys unasked.
    if len(value) == 2:
        assert quarl.encode(value) == '{"a":1,"b":2}'


# MARK: Decimal conversions


class FloatRaises(decimal.Decimal):
    def __float__(self):
        raise ZeroDivisionError("no float here")


class FloatNotAFloat(decimal.Decimal):
    def __float__(self):
        return "1.5"


@pytest.mark.parametrize(
    "value, expected",
    [
        (FloatRaises("1.5"), ZeroDivisionError("no float here")),
        ([1, FloatRaises("1.5"), 2], ZeroDivisionError("no float here")),
        ({"b": FloatRaises("1"), "a": [2]}, ZeroDivisionError("no float here")),
        (FloatNotAFloat("1.5"), TypeError("returned non-float")),
        (decimal.Decimal("sNaN"), ValueError("cannot convert signaling NaN to float")),
        (decimal.Decimal("1e400"), OverflowError("^Invalid Inf value when encoding double$")),
        # -1.0 is also what a failed conversion gives: no error is made of it.
        ([decimal.Decimal("-1"), decimal.Decimal("-1.0")], "[-1.0,-1.0]"),
        (decimal.Decimal("1e-400"), "0.0"),
    ],
    ids=[
        "raises", "raises in a list", "raises in a dict", "not a float", "sNaN", "too large", "minus one",
        "too small",
    ],
)
@pytest.mark.parametrize("sort_keys", [False, True])
def test_decimal_conversions(value, expected, sort_keys):
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.encode(value, sort_keys=sort_keys)
        # Nothing of the caller's runs after the failed conversion.
        Spy.runs = 0
        with pytest.raises(type(expected)):
            quarl.encode([value, spy_generator(), Spy(), SpyProperty()], sort_keys=sort_keys)
        assert Spy.runs == 0
    else:
        assert quarl.encode(value, sort_keys=sort_keys) == expected


# MARK: endless nesting made on the fly


class Deeper:
    alive = 0

    def __init__(self):
        Deeper.alive += 1

    def __del__(self):
        Deeper.alive -= 1

    def toDict(self):
        return {"next": Deeper()}


def deeper_generators():
    yield deeper_generators()


@pytest.mark.parametrize("make", [Deeper, deeper_generators, lambda: {"k": [Deeper(), deeper_generators()]}])
def test_endless_nesting_made_on_the_fly_stops_at_the_limit(make):
    with pytest.raises(OverflowError, match=DEPTH_TEXT):
        quarl.encode(make())
    gc.collect()
    # Every level made for the walk was let go.
    assert Deeper.alive == 0


# MARK: files that fight back


class Reads:
    def __init__(self, read):
        self.read = read


class Stop(BaseException):
    """Not an Exception: nothing may catch it on the way out."""


def read_nested():
    inner = quarl.load(io.StringIO('{"inner": [1, "\u00e9"]}'))
    return quarl.encode([inner, "outer"])


def stop(*args):
    raise Stop("stopped")


@pytest.mark.parametrize(
    "read, expected",
    [
        (lambda: '["\ud800"]', UnicodeEncodeError),
        (lambda: memoryview(b"[1]"), TypeError("^Expected String or Unicode$")),
        (stop, Stop("stopped")),
        (read_nested, [{"inner": [1, "\u00e9"]}, "outer"]),
        (lambda: Text('{"k": ["caf\u00e9"]}'), {"k": ["caf\u00e9"]}),
    ],
    ids=["lone surrogate", "memoryview", "BaseException", "nested load", "non-ASCII str subclass"],
)
def test_load_from_a_hostile_read(read, expected):
    file = Reads(read)
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.load(file)
    elif isinstance(expected, type):
        with pytest.raises(expected):
            quarl.load(file)
    else:
        assert quarl.load(file) == expected


class Writes:
    def __init__(self, write):
        self.texts = []
        self.write_with = write

    def write(self, text):
        self.texts.append(text)
        return self.write_with(text)


class FalseRaises:
    def __bool__(self):
        raise AssertionError("the result of write is not looked at")


def closed_file():
    file = io.StringIO()
    file.close()
    return file


def write_nested(text):
    # dump inside dump: the inner call has its own state.
    inner = io.StringIO()
    quarl.dump({"inner": [text]}, inner, sort_keys=True)
    return inner.getvalue()


@pytest.mark.parametrize(
    "file, expected",
    [
        (io.BytesIO(), TypeError("bytes-like object is required")),
        (closed_file(), ValueError("closed file")),
        (Writes(stop), Stop("stopped")),
        (Writes(lambda text: NotImplemented), None),
        (Writes(lambda text: FalseRaises()), None),
        (Writes(write_nested), None),
    ],
    ids=[
        "binary file", "closed file", "BaseException", "returns NotImplemented", "returns an odd object",
        "nested dump",
    ],
)
def test_dump_to_a_hostile_write(file, expected):
    value = {"a": ["caf\u00e9", 1.5]}
    if isinstance(expected, BaseException):
        with pytest.raises(type(expected), match=str(expected)):
            quarl.dump(value, file)
    else:
        assert quarl.dump(value, file) is None
        assert file.texts == [quarl.encode(value)]
