"""Whatever quarl writes, the standard library reads back as the same value."""

import json

from hypothesis import given
from hypothesis import strategies as st

import quarl

scalars = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**64 - 1)
    | st.text()
)
values = st.recursive(
    scalars,
    lambda inner: st.lists(inner, max_size=6) | st.dictionaries(st.text(), inner, max_size=6),
    max_leaves=40,
)


@given(values, st.booleans(), st.booleans())
def test_round_trip_in_ascii_mode(value, sort_keys, indent):
    text = quarl.encode(value, sort_keys=sort_keys, indent=2 if indent else 0)
    assert text.isascii()
    assert json.loads(text) == value


@given(values, st.booleans())
def test_round_trip_in_pass_through_mode(value, escape_forward_slashes):
    text = quarl.encode(value, ensure_ascii=False, escape_forward_slashes=escape_forward_slashes)
    assert json.loads(text) == value

