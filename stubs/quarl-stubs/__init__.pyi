"""Type stub for quarl, a fast JSON encoder and decoder."""

import json
from typing import Any, Protocol, Union

__version__: str

class JSONDecodeError(json.JSONDecodeError):
    # doc is the document as given, str or bytes; pos counts characters in
    # a str and bytes in bytes.
    def __init__(self, msg: str, doc: Union[str, bytes], pos: int) -> None: ...

def __dir__() -> list[str]: ...

class _Writer(Protocol):
    def write(self, __text: str) -> object: ...

class _Reader(Protocol):
    def read(self) -> Union[str, bytes]: ...

def encode(
    obj: Any,
    ensure_ascii: object = ...,
    double_precision: int | None = ...,
    encode_html_chars: object = ...,
    escape_forward_slashes: object = ...,
    sort_keys: object = ...,
    indent: int = ...,
) -> str: ...
dumps = encode

def dump(
    __obj: Any,
    __fp: _Writer,
    *,
    ensure_ascii: object = ...,
    double_precision: int | None = ...,
    encode_html_chars: object = ...,
    escape_forward_slashes: object = ...,
    sort_keys: object = ...,
    indent: int = ...,
) -> None: ...
def decode(obj: Union[str, bytes], precise_float: object = ...) -> Any: ...
loads = decode

def load(__fp: _Reader, *, precise_float: object = ...) -> Any: ...
