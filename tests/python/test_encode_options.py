"""The options of encode, dumps and dump: defaults, positions, keywords."""

import io

import pytest

import quarl


class FalseyThing:
    def __bool__(self):
        return False


SAMPLES = [
    {"b": [1, 2.5, None], "a": "\u00e9</>&"},
    [True, False, 2**63, -(2**63)],
    "plain",
    1 / 3,
]


@pytest.mark.parametrize("value", SAMPLES)
@pytest.mark.parametrize(
    "options",
    [
        {},
        {"ensure_ascii": False},
        {"double_precision": 3, "indent": 2},
        {"encode_html_chars": True, "escape_forward_slashes": True, "sort_keys": True},
    ],
)
def test_encode_and_dumps_agree(value, options):
    assert quarl.encode(value, **options) == quarl.dumps(value, **options)


@pytest.mark.parametrize(
    "ensure_ascii, expected",
    [
        (None, '"\u00e9\u20ac"'),
        (0, '"\u00e9\u20ac"'),
        ([], '"\u00e9\u20ac"'),
        (False, '"\u00e9\u20ac"'),
        (FalseyThing(), '"\u00e9\u20ac"'),
        (True, '"\\u00e9\\u20ac"'),
        (1, '"\\u00e9\\u20ac"'),
        ([0], '"\\u00e9\\u20ac"'),
        ("no", '"\\u00e9\\u20ac"'),
    ],
)
def test_ensure_ascii_by_truth(ensure_ascii, expected):
    assert quarl.encode("\u00e9\u20ac", ensure_ascii=ensure_ascii) == expected


@pytest.mark.parametrize(
    "options, expected",
    [
        ({}, '"\\u00e9<a>&/"'),
        ({"encode_html_chars": True}, '"\\u00e9\\u003ca\\u003e\\u0026/"'),
        ({"encode_html_chars": 0}, '"\\u00e9<a>&/"'),
        ({"escape_forward_slashes": True}, '"\\u00e9<a>&\\/"'),
        ({"escape_forward_slashes": False}, '"\\u00e9<a>&/"'),
        ({"escape_forward_slashes": None}, '"\\u00e9<a>&/"'),
    ],
)
def test_escaping_options(options, expected):
    assert quarl.encode("\u00e9<a>&/", **options) == expected


@pytest.mark.parametrize(
    "precision, expected",
    [
        (None, "0.3333333333"),
        (3, "0.333"),
        (0, "0"),
        (15, "0.333333333333333"),
        (20, "0.333333333333333"),
        (-1, "0.333333333333333"),
    ],
)
def test_double_precision(precision, expected):
    options = {} if precision is None else {"double_precision": precision}
    assert quarl.encode(1 / 3, **options) == expected


@pytest.mark.parametrize(
    "indent, expected",
    [
        (None, '{"a":[1,2],"b":{}}'),
        (0, '{"a":[1,2],"b":{}}'),
        (-4, '{"a":[1,2],"b":{}}'),
        (4, '{\n    "a":[\n        1,\n        2\n    ],\n    "b":{\n\n    }\n}'),
    ],
)
def test_indent(indent, expected):
    options = {} if indent is None else {"indent": indent}
    assert quarl.encode({"a": [1, 2], "b": {}}, **options) == expected


class _List(list):
    pass


class _Dict(dict):
    pass


def _walked(value):
    # The same structure in subclasses, which the encoder walks item by item.
    if isinstance(value, dict):
        return _Dict((k, _walked(v)) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return _List(_walked(v) for v in value)
    return value


# Empty exact lists, tuples and dicts are written without a walk: the same
# text as walked ones, at every nesting, indent and key order.
@pytest.mark.parametrize("value", [[], {}, (), [[]], {"a": [], "b": {}, "c": ()}, [{}, [[], [()]], 1], {"k": [{}]}])
@pytest.mark.parametrize("options", [{}, {"indent": 2}, {"indent": 1, "sort_keys": True}, {"sort_keys": True}])
def test_empty_containers_write_as_walked_ones(value, options):
    assert quarl.encode(value, **options) == quarl.encode(_walked(value), **options)


def test_sort_keys_option():
    value = {"b": 1, "a": 2}
    assert quarl.encode(value) == '{"b":1,"a":2}'
    assert quarl.encode(value, sort_keys=False) == '{"b":1,"a":2}'
    assert quarl.encode(value, sort_keys=True) == '{"a":2,"b":1}'
    assert quarl.encode(value, sort_keys="yes") == '{"a":2,"b":1}'


def test_options_by_position():
    value = {"b": "\u00e9</>", "a": 1 / 3}
    assert quarl.encode("\u00e9", False) == '"\u00e9"'
    assert quarl.encode(1 / 3, False, 3) == "0.333"
    assert quarl.encode(value, True, 2, True, True, True, 1) == quarl.encode(
        value,
        ensure_ascii=True,
        double_precision=2,
        encode_html_chars=True,
        escape_forward_slashes=True,
        sort_keys=True,
        indent=1,
    )
    assert quarl.encode(obj=[1]) == "[1]"


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        ((), {}, TypeError),
        ((1,), {"obj": 1}, TypeError),
        ((1,), {"unknown": 1}, TypeError),
        ((1, True, 3, True, True, True, 0, "extra"), {}, TypeError),
        ((1,), {"double_precision": "3"}, TypeError),
        ((1,), {"indent": 1.5}, TypeError),
        ((1,), {"indent": 2**40}, OverflowError),
        ((1,), {"double_precision": -(2**40)}, OverflowError),
    ],
)
def test_argument_errors(args, kwargs, error):
    with pytest.raises(error):
        quarl.encode(*args, **kwargs)


class ToDictSpy:
    calls = 0

    def toDict(self):
        ToDictSpy.calls += 1
        return {}


class RaisingTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth here")


@pytest.mark.parametrize("option", ["ensure_ascii", "encode_html_chars", "escape_forward_slashes", "sort_keys"])
def test_failing_truth_test_fails_before_encoding(option):
    ToDictSpy.calls = 0
    with pytest.raises(ZeroDivisionError, match="no truth here"):
        quarl.encode([ToDictSpy()], **{option: RaisingTruth()})
    assert ToDictSpy.calls == 0


# MARK: dump


class Recorder:
    def __init__(self):
        self.calls = []

    def write(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return 12345


def test_dump_writes_whole_text_once():
    value = {"a": ["x" * 70000, 1]}
    recorder = Recorder()
    assert quarl.dump(value, recorder) is None
    assert recorder.calls == [((quarl.encode(value),), {})]
    assert type(recorder.calls[0][0][0]) is str


def test_dump_passes_options_and_works_with_real_files():
    stream = io.StringIO()
    quarl.dump({"b": [1], "a": "\u00e9"}, stream, indent=2, sort_keys=True, ensure_ascii=False)
    assert stream.getvalue() == '{\n  "a":"\u00e9",\n  "b":[\n    1\n  ]\n}'


class NoWrite:
    pass


class StringWrite:
    write = "not callable"


@pytest.mark.parametrize("file", [NoWrite(), StringWrite(), None, 5])
def test_dump_refuses_objects_without_callable_write(file):
    with pytest.raises(TypeError, match="^expected file$"):
        quarl.dump([1], file)


@pytest.mark.parametrize(
    "value, kwargs, error",
    [
        (float("nan"), {}, OverflowError),
        ([2**64], {}, OverflowError),
        ({1: 1, "a": 2}, {"sort_keys": True}, TypeError),
        ([1], {"bogus": 1}, TypeError),
        ([1], {"ensure_ascii": RaisingTruth()}, ZeroDivisionError),
    ],
)
def test_dump_does_not_write_when_encoding_fails(value, kwargs, error):
    recorder = Recorder()
    with pytest.raises(error):
        quarl.dump(value, recorder, **kwargs)
    assert recorder.calls == []


def test_dump_argument_errors_and_write_errors():
    recorder = Recorder()
    with pytest.raises(TypeError):
        quarl.dump([1], recorder, True)
    with pytest.raises(TypeError):
        quarl.dump([1])
    assert recorder.calls == []

    class Failing:
        def write(self, text):
            raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        quarl.dump([1], Failing())
