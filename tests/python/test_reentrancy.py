# Caller's code that calls quarl again in the middle of a call: a chain of
# such calls ends in RecursionError (or, where the module's leniency turns
# the callback's exception into null or a missing member, in a result),
# never in a crash, however deep the chain and whatever the thread's stack.
import decimal
import sys

import pytest

import quarl
from thread_stack import in_thread

# Deep enough that only the guard can end the chain: far past what any
# stack holds.
ENDLESS = 10**6


def to_dict(n):
    class Node:
        def __init__(self, n):
            self.n = n

        def toDict(self):
            return {"c": len(quarl.encode(Node(self.n - 1)))} if self.n else {}

    return lambda: quarl.encode(Node(n))


def iterator(n):
    class Node:
        def __init__(self, n):
            self.n = n

        def __iter__(self):
            return iter([len(quarl.encode(Node(self.n - 1)))] if self.n else [])

    return lambda: quarl.encode(Node(n))


def key_str(n):
    class Key:
        def __init__(self, n):
            self.n = n

        def __str__(self):
            return str(len(quarl.encode({Key(self.n - 1): 1}))) if self.n else "k"

    return lambda: quarl.encode({Key(n): 1})


def attribute_property(n):
    class Node:
        def __init__(self, n):
            self.n = n

        @property
        def p(self):
            return len(quarl.encode(Node(self.n - 1))) if self.n else 0

    return lambda: quarl.encode(Node(n))


def get_attr(n):
    class Node:
        def __init__(self, n):
            self.n = n

        def __getattr__(self, name):
            # The classifier asks every object for toDict.
            if name == "toDict" and self.n:
                quarl.encode(Node(self.n - 1))
            raise AttributeError(name)

    return lambda: quarl.encode(Node(n))


def dir_names(n):
    class Node:
        def __init__(self, n):
            self.n = n

        def __dir__(self):
            if self.n:
                quarl.encode(Node(self.n - 1))
            return ["n"]

    return lambda: quarl.encode(Node(n))


def decimal_float(n):
    class Number(decimal.Decimal):
        def __float__(self):
            depth = int(self)
            return float(len(quarl.encode([Number(depth - 1)]))) if depth else 0.0

    return lambda: quarl.encode([Number(n)])


def sorted_keys(n):
    class Keys(dict):
        def keys(self):
            if self.n:
                quarl.encode(make(self.n - 1), sort_keys=True)
            return ["a"]

    def make(depth):
        keys = Keys(a=1)
        keys.n = depth
        return keys

    return lambda: quarl.encode(make(n), sort_keys=True)


def key_order(n):
    class Key(str):
        left = 0

        def __lt__(self, other):
            if Key.left > 0:
                Key.left -= 1
                quarl.encode({Key("a"): 1, Key("b"): 2}, sort_keys=True)
            return str.__lt__(self, other)

    def run():
        Key.left = n
        return quarl.encode({Key("a"): 1, Key("b"): 2}, sort_keys=True)

    return run


def option_truth(n):
    class Flag:
        def __init__(self, n):
            self.n = n

        def __bool__(self):
            if self.n:
                quarl.encode([1], ensure_ascii=Flag(self.n - 1))
            return True

    return lambda: quarl.encode([1], ensure_ascii=Flag(n))


def decode_option_truth(n):
    class Flag:
        def __init__(self, n):
            self.n = n

        def __bool__(self):
            if self.n:
                quarl.decode("[1]", precise_float=Flag(self.n - 1))
            return True

    return lambda: quarl.decode("[1]", precise_float=Flag(n))


def file_read(n):
    class File:
        def __init__(self, n):
            self.n = n

        def read(self):
            return "[%d]" % len(quarl.load(File(self.n - 1))) if self.n else "[]"

    return lambda: quarl.load(File(n))


def file_write(n):
    class File:
        def __init__(self, n):
            self.n = n

        def write(self, text):
            if self.n:
                quarl.dump([len(text)], File(self.n - 1))

    return lambda: quarl.dump([1], File(n))


# Routes whose callback exceptions the module passes through: there the
# chain must end in RecursionError. In the others a raising callback gives
# null or leaves a member out, so the chain may end in a result.
STRICT = [key_str, decimal_float, sorted_keys, key_order, option_truth, decode_option_truth, file_read, file_write]
LENIENT = [to_dict, iterator, attribute_property, get_attr, dir_names]
ROUTES = [pytest.param(route, route in STRICT, id=route.__name__) for route in STRICT + LENIENT]


@pytest.fixture
def deep_python():
    # The interpreter's own limit must not end the chain first: the guard
    # is what is tested.
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(10**6)
    yield
    sys.setrecursionlimit(old)


def outcome(call):
    try:
        call()
    except RecursionError as error:
        return error
    return None


@pytest.mark.parametrize("route, strict", ROUTES)
def test_a_few_nested_calls_work(route, strict):
    route(3)()


@pytest.mark.parametrize("route, strict", ROUTES)
def test_an_endless_chain_ends_in_recursion_error(route, strict, deep_python):
    error = outcome(route(ENDLESS))
    if strict:
        assert isinstance(error, RecursionError)
    # The guard's own message says what happened.
    if error is not None and "quarl" in str(error):
        assert "nested quarl call" in str(error)


@pytest.mark.parametrize("stack_size", [128 * 1024, 256 * 1024, 1024 * 1024], ids=["128KiB", "256KiB", "1MiB"])
@pytest.mark.parametrize("route, strict", ROUTES)
def test_an_endless_chain_in_a_small_thread(route, strict, stack_size, deep_python):
    error = in_thread(stack_size, lambda: outcome(route(ENDLESS)))
    if strict:
        assert isinstance(error, RecursionError)


@pytest.mark.parametrize("stack_size", [128 * 1024, 256 * 1024], ids=["128KiB", "256KiB"])
def test_a_nested_call_in_a_small_thread_still_works(stack_size):
    # Refusing only what the stack cannot hold: a nested call of each kind
    # fits in musl's default thread stack.
    assert in_thread(stack_size, lambda: quarl.encode([1], ensure_ascii=FlagThatEncodes())) == "[1]"
    assert in_thread(stack_size, lambda: quarl.decode("[1]", precise_float=FlagThatEncodes())) == [1]
    assert in_thread(stack_size, lambda: to_dict(2)()) == '{"c":7}'



class FlagThatEncodes:
    def __bool__(self):
        return quarl.encode({"a": [1, 2]}) == '{"a":[1,2]}'


def deep_list():
    deep = []
    for _ in range(1000):
        deep = [deep]
    return deep


@pytest.mark.stack_budget
@pytest.mark.parametrize(
    "deep_call",
    [pytest.param(lambda deep=deep_list(): quarl.encode(deep), id="encode"),
     pytest.param(lambda: quarl.decode("[" * 1024 + "]" * 1024), id="decode")],
)
def test_a_deep_document_near_the_end_of_the_stack(deep_call, deep_python):
    # Every level of the chain handles a document near the depth limit: the
    # last ones have too little stack for it and fail with the depth
    # message, or the chain ends in RecursionError.
    class Key:
        def __init__(self, n):
            self.n = n

        def __str__(self):
            if self.n:
                deep_call()
                return str(len(quarl.encode({Key(self.n - 1): 1})))
            return "k"

    for stack_size in (None, 128 * 1024, 256 * 1024):
        work = lambda: pytest.raises((RecursionError, OverflowError), quarl.encode, {Key(ENDLESS): 1}).value
        error = work() if stack_size is None else in_thread(stack_size, work)
        if isinstance(error, OverflowError):
            assert str(error) == "Maximum recursion level reached"


def test_the_guard_is_per_thread_and_lets_go():
    # After a refused chain the thread's count is back to zero: a plain
    # call and a short chain work again, here and in another thread.
    outcome(key_str(ENDLESS))
    assert quarl.encode([1]) == "[1]"
    key_str(3)()
    assert in_thread(256 * 1024, lambda: quarl.decode("[2]")) == [2]
