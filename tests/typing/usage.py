"""Type-checked use of the module's public surface (checked by mypy --strict)."""

import io
import json
from typing import Any

import quarl

version: str = quarl.__version__

value: Any = quarl.decode('{"a": [1, 2.5]}')
value = quarl.loads(b"[1]", precise_float=True)
value = quarl.load(io.StringIO("[]"), precise_float=False)

text: str = quarl.encode({"a": 1})
text = quarl.dumps(
    [1, 2],
    ensure_ascii=False,
    double_precision=5,
    encode_html_chars=True,
    escape_forward_slashes=True,
    sort_keys=True,
    indent=2,
)
quarl.dump({"a": 1}, io.StringIO(), indent=4)
text = quarl.encode([0.1, 1e-11], double_precision=None)

try:
    quarl.loads("[1,")
except quarl.JSONDecodeError as error:
    where: int = error.pos + error.lineno + error.colno
    message: str = error.msg
    caught: json.JSONDecodeError = error
