"""Type stub for quarl, a fast JSON encoder and decoder."""

from typing import Any, Protocol, Union

__version__: str

class _Writer(Protocol):
    def write(self, __text: str) -> object: ...

class _Reader(Protocol):
    def read(self) -> Union[str, bytes]: ...

def encode(
    obj: Any,
    ensure_ascii: object = ...,
    double_precision: int = ...,
    encode_html_chars: object = ...,
    escape_forward_slashes: object = ...,
    sort_keys: object = ...,
    indent: int = ...,
) -> str: ...
def dumps(
    obj: Any,
    ensure_ascii: object = ...,
    double_precision: int = ...,
    encode_html_chars: object = ...,
    escape_forward_slashes: object = ...,
    sort_keys: object = ...,
    indent: int = ...,
) -> str: ...
def dump(
    __obj: Any,
    __fp: _Writer,
    *,
    ensure_ascii: object = ...,
    double_precision: int = ...,
    encode_html_chars: object = ...,
    escape_forward_slashes: object = ...,
    sort_keys: object = ...,
    indent: int = ...,
) -> None: ...
def decode(obj: Union[str, bytes], precise_float: object = ...) -> Any: ...
def loads(obj: Union[str, bytes], precise_float: object = ...) -> Any: ...
def load(__fp: _Reader, *, precise_float: object = ...) -> Any: ...
