"""The module itself: its attributes, functions and docstrings, its one
exported symbol, and initialisation when decimal or datetime are unusable."""

import os
import shutil
import subprocess
import sys

import pytest

import quarl

ENCODE_DOC = (
    "Converts arbitrary object recursivly into JSON. Use ensure_ascii=false to output UTF-8. Pass in "
    "double_precision to alter the maximum digit precision of doubles. Set encode_html_chars=True to "
    "encode < > & as unicode escape sequences. Set escape_forward_slashes=False to prevent escaping / "
    "characters."
)
DECODE_DOC = (
    "Converts JSON as string to dict object structure. Use precise_float=True to use high precision float decoder."
)
DUMP_DOC = (
    "Converts arbitrary object recursively into JSON file. Use ensure_ascii=false to output UTF-8. Pass in "
    "double_precision to alter the maximum digit precision of doubles. Set encode_html_chars=True to "
    "encode < > & as unicode escape sequences. Set escape_forward_slashes=False to prevent escaping / "
    "characters."
)
LOAD_DOC = "Converts JSON as file to dict object structure. Use precise_float=True to use high precision float decoder."

FUNCTIONS = {
    "encode": ENCODE_DOC,
    "decode": DECODE_DOC,
    "dumps": ENCODE_DOC,
    "loads": DECODE_DOC,
    "dump": DUMP_DOC,
    "load": LOAD_DOC,
}


def test_module_attributes():
    assert quarl.__name__ == "quarl"
    assert quarl.__version__ == "1.34"
    assert type(quarl.__version__) is str
    assert quarl.__doc__ is None
    public = {name for name in dir(quarl) if not name.startswith("_")}
    assert public == set(FUNCTIONS) | {"JSONDecodeError"}


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_and_docstring(name):
    function = getattr(quarl, name)
    assert callable(function)
    assert function.__name__ == name
    assert function.__doc__ == FUNCTIONS[name]


def test_the_only_exported_symbol_is_the_initialisation_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", quarl.__file__], check=True, capture_output=True, text=True
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_quarl"]


def run_python(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


# Each statement runs before quarl is imported; a pending exception left by
# initialisation would make the import fail with a SystemError, or surface
# at the next statement.
@pytest.mark.parametrize(
    "setup",
    [
        "sys.modules['decimal'] = types.ModuleType('decimal')",
        "sys.modules['decimal'] = None",
        "sys.modules['datetime'] = types.ModuleType('datetime')",
        "sys.modules['datetime'] = None",
        "sys.modules['decimal'] = None; sys.modules['datetime'] = types.ModuleType('datetime')",
    ],
    ids=["decimal without Decimal", "decimal unimportable", "datetime without capsule",
         "datetime unimportable", "both"],
)
def test_initialisation_survives_unusable_helpers(setup):
    code = "\n".join([
        "import sys, types",
        setup,
        "import quarl",
        "assert sys.exc_info() == (None, None, None)",
        "value = [n * 2 for n in range(3)]",
        "print(quarl.decode('[1, 2.5, \"x\"]'), value)",
    ])
    completed = run_python(code)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout == "[1, 2.5, 'x'] [0, 2, 4]\n"
    assert completed.stderr == ""
