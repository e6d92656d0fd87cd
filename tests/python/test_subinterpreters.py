"""The module in a subinterpreter that shares the interpreter lock (the legacy
kind): from 3.12 on such an interpreter has a decimal module, and a Decimal
class, of its own."""

import decimal

import pytest

import quarl

_testcapi = pytest.importorskip("_testcapi")
run_in_subinterp = getattr(_testcapi, "run_in_subinterp", None)
if run_in_subinterp is None:
    pytest.skip("this interpreter cannot run code in a subinterpreter", allow_module_level=True)

CODE = """
import datetime, decimal, quarl

class Sub(decimal.Decimal):
    pass

class Obj:
    a = 1

values = [decimal.Decimal("1.5"), Sub("-2.25"), Obj(), datetime.date(1970, 1, 2), {"d": decimal.Decimal("3")}]
with open(PATH, "w") as out:
    out.write(quarl.encode(values))
"""

EXPECTED = '[1.5,-2.25,{"a":1},86400,{"d":3.0}]'


def test_decimal_in_subinterpreters(tmp_path):
    # Two interpreters in a row: the second must not see the first's class.
    for round in range(2):
        path = tmp_path / f"out{round}"
        assert run_in_subinterp(CODE.replace("PATH", repr(str(path)))) == 0
        assert path.read_text() == EXPECTED
    assert quarl.encode([decimal.Decimal("1.5")]) == "[1.5]"
