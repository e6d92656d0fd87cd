"""Property: whatever the standard json module writes, quarl reads back as
the standard json module does (numbers through the precise path)."""

import json
import math

from hypothesis import given, strategies as st

import quarl

INT_MIN = -(2**63)
UINT_MAX = 2**64 - 1

integers = st.one_of(
    st.integers(min_value=INT_MIN, max_value=UINT_MAX),
    st.sampled_from([
        0, -1, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**63 - 1, 2**63, INT_MIN, UINT_MAX,
        UINT_MAX + 1, INT_MIN - 1, 10**30, -(10**30),
    ]),
    st.integers(),
)

# Every finite double, subnormals included: json writes the shortest text
# that reads back as the same double.
floats = st.floats(allow_nan=False, allow_infinity=False)

# Any code point but the surrogates: json writes a lone high surrogate as an
# escape that no low half follows, which the decoder refuses by design.
texts = st.text(st.characters(blacklist_categories=("Cs",)))

values = st.recursive(
    st.none() | st.booleans() | integers | floats | texts,
    lambda children: st.lists(children) | st.dictionaries(texts, children),
    max_leaves=40,
)


def same(a, b):
    """Equal, of the same types throughout, and floats equal to the bit."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def out_of_range_ints(value):
    if isinstance(value, bool):
        return False
    if isinstance(value, int):
        return not INT_MIN <= value <= UINT_MAX
    if isinstance(value, list):
        return any(out_of_range_ints(item) for item in value)
    if isinstance(value, dict):
        return any(out_of_range_ints(item) for item in value.values())
    return False


@given(values, st.booleans(), st.booleans())
def test_reads_what_json_writes(value, ensure_ascii, as_bytes):
    text = json.dumps(value, ensure_ascii=ensure_ascii)
    document = text.encode("utf-8") if as_bytes else text
    if out_of_range_ints(value):
        try:
            quarl.decode(document, precise_float=True)
        except ValueError as caught:
            assert str(caught) in ("Value is too big!", "Value is too small")
        else:
            raise AssertionError("an integer beyond 64 bits was accepted")
    else:
        assert same(quarl.decode(document, precise_float=True), json.loads(text))


@given(st.lists(integers.filter(lambda n: INT_MIN <= n <= UINT_MAX)))
def test_integers_on_the_default_path(numbers):
    text = json.dumps(numbers)
    assert same(quarl.decode(text), numbers)
