"""Number text does not depend on the C locale.

GUI programs call setlocale(LC_ALL, ""), which may give a locale whose
decimal point is a comma. The cases run in a subprocess that switches to
de_DE.UTF-8 (built with localedef into a temporary folder when the machine
lacks it) and compare what quarl does there with what it does here, in the C
locale.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import quarl

COMMA_LOCALE = "de_DE.UTF-8"

# Switches the child to the comma locale and makes sure it took.
_PRELUDE = f"""
import json, locale, sys
import quarl
locale.setlocale(locale.LC_ALL, {COMMA_LOCALE!r})
assert locale.localeconv()["decimal_point"] == ",", locale.localeconv()
"""


def _child_env(locpath=None):
    env = dict(os.environ)
    env.pop("LC_ALL", None)
    if locpath is not None:
        env["LOCPATH"] = locpath
    return env


def _locale_works(env):
    probe = "import locale; locale.setlocale(locale.LC_ALL, %r)" % COMMA_LOCALE
    return subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True).returncode == 0


@pytest.fixture(scope="module")
def comma_locale_env(tmp_path_factory):
    """Environment for a child process in which COMMA_LOCALE can be set."""
    env = _child_env()
    if _locale_works(env):
        return env
    folder = tmp_path_factory.mktemp("locales")
    try:
        built = subprocess.run(
            ["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / COMMA_LOCALE)],
            capture_output=True,
            text=True,
        )
    except OSError as error:
        pytest.skip(f"no {COMMA_LOCALE} locale and no localedef to build one: {error}")
    env = _child_env(str(folder))
    # localedef may warn and still succeed; whether the locale loads decides.
    if not _locale_works(env):
        pytest.skip(f"could not build the {COMMA_LOCALE} locale: {built.stderr.strip()[:300]}")
    return env


def run_in_comma_locale(env, body):
    """Runs body in a child switched to the comma locale; returns what it
    printed as JSON (through the standard json module)."""
    source = _PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", source], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


# Doubles of every form the writer has: fixed point with each rounding path,
# the exponent form above 10^16, the shortest form of each layout, both
# signs.
ENCODE_VALUES = [1.5, -3.25, 0.1, 2 / 3, 123456.789, 1e16, 1e17, -2.5e20, 1.7976931348623157e308, 5e-324, 1e-05]
ENCODE_OPTIONS = [{}, {"double_precision": 0}, {"double_precision": 15}, {"double_precision": None}]


def test_encode_writes_the_same_text_as_in_the_c_locale(comma_locale_env):
    there = run_in_comma_locale(
        comma_locale_env,
        f"""
        values = {ENCODE_VALUES!r}
        options = {ENCODE_OPTIONS!r}
        print(json.dumps([[quarl.encode(v, **o) for v in values] for o in options]
                         + [quarl.encode(values), quarl.encode({{"k": values}}, indent=2)]))
        """,
    )
    here = [[quarl.encode(v, **o) for v in ENCODE_VALUES] for o in ENCODE_OPTIONS]
    here += [quarl.encode(ENCODE_VALUES), quarl.encode({"k": ENCODE_VALUES}, indent=2)]
    assert there == here
    # The case that used to be written with the locale's comma.
    assert there[0][6] == "1.000000000000000e+17"
    assert there[3] == [repr(v) for v in ENCODE_VALUES]
    assert quarl.decode(there[4]) == quarl.decode(here[4])


# Fractions and exponents of both number paths, the precise one's range
# error and the lenient forms at which it stops.
DECODE_DOCUMENTS = ["[1.5]", "[-0.25, 3e2, 1.5E-3, 0.1, 123456.789e-3]", "[1.7976931348623157e308, 5e-324]"]
DECODE_FAILURES = ["[1e400]", "[1.5e]", "[-.]"]


def test_decode_reads_the_same_numbers_as_in_the_c_locale(comma_locale_env):
    there = run_in_comma_locale(
        comma_locale_env,
        f"""
        def attempt(text, precise):
            try:
                return [repr(v) for v in quarl.decode(text, precise_float=precise)]
            except ValueError as error:
                return str(error)
        print(json.dumps([[attempt(t, p) for t in {DECODE_DOCUMENTS + DECODE_FAILURES!r}] for p in (False, True)]))
        """,
    )

    def attempt(text, precise):
        try:
            return [repr(v) for v in quarl.decode(text, precise_float=precise)]
        except ValueError as error:
            return str(error)

    here = [[attempt(t, p) for t in DECODE_DOCUMENTS + DECODE_FAILURES] for p in (False, True)]
    assert there == here
    # The case that used to fail: the comma locale's strtod stopped at '.'.
    assert there[1][0] == ["1.5"]
    assert here[1][len(DECODE_DOCUMENTS):] == [
        "Range error when decoding numeric as double",
        "Unexpected character found when decoding array value (2)",
        "Unexpected character found when decoding array value (2)",
    ]
