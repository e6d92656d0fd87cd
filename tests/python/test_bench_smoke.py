"""The benchmark script runs end to end on its tiny built-in documents: it
exits 0, prints every table and writes parseable JSON, also when peers are
missing or broken and when quarl itself raises; and its fresh inputs are
really fresh."""

import ctypes
import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench" / "bench.py"
TABLE_HEADINGS = ("## decode from str, ", "## decode from bytes, ", "## encode, each library's defaults, ",
                  "## encode, like for like: UTF-8 out, compact, ")

# Stand-ins put first on the path: a peer that cannot be imported, an old
# peer that raises on every document, and a quarl that is still a placeholder.
STAND_INS = {
    "orjson.py": 'raise ImportError("hidden for the smoke test")\n',
    "simplejson.py": (
        "__version__ = '3.17.6'\n"
        "def loads(text):\n    raise ValueError('refuses everything')\n"
        "def dumps(value, **options):\n    raise TypeError('refuses everything')\n"
    ),
    "quarl.py": (
        "__version__ = 'placeholder'\n"
        "def loads(text, **options):\n    raise NotImplementedError('decode')\n"
        "def dumps(value, **options):\n    raise NotImplementedError('encode')\n"
    ),
}

README = "# Project\n\n## Speed\n\nHand-written words.\n\n{begin}\nold figures\n{end}\n\n## Next\n"


def run_bench(tmp_path, *arguments, extra_path=None):
    environment = dict(os.environ)
    if extra_path is not None:
        environment["PYTHONPATH"] = os.pathsep.join(
            part for part in (str(extra_path), environment.get("PYTHONPATH")) if part)
    return subprocess.run([sys.executable, str(BENCH), "--quick", *arguments], cwd=tmp_path,
                          env=environment, capture_output=True, text=True, timeout=300)


def table_rows(stdout, heading):
    """The body rows of the Markdown table under the given heading, as cell lists."""
    section = stdout.split(heading, 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| ")]
    header = [cell.strip() for cell in rows[0].strip("|").split("|")]
    return header, [[cell.strip() for cell in row.strip("|").split("|")] for row in rows[2:]]


def test_runs_with_installed_quarl_in_both_modes(tmp_path):
    pytest.importorskip("quarl")
    output, readme, chart = tmp_path / "results.json", tmp_path / "README.md", tmp_path / "chart.png"
    sys.path.insert(0, str(BENCH.parent))
    try:
        import report
    finally:
        sys.path.remove(str(BENCH.parent))
    readme.write_text(README.format(begin=report.README_BEGIN, end=report.README_END), encoding="utf-8")
    plot = ["--plot", str(chart)] if importlib.util.find_spec("matplotlib") else []
    completed = run_bench(tmp_path, "--json", str(output), "--memory", "--files", "tweets,strings",
                          "--inputs", "both", "--no-tiny", "--readme", str(readme), *plot)
    assert completed.returncode == 0, completed.stderr
    for mode in ("fresh input per call", "one input reused for every call"):
        for heading in TABLE_HEADINGS:
            header, rows = table_rows(completed.stdout, heading + mode)
            assert header[:3] == ["file", "size", "quarl"] and "json" in header
            assert [row[0] for row in rows] == ["tweets", "strings", "**geometric mean x quarl**"]
    assert "## decode from str, peak memory" in completed.stdout
    assert "## encode, each library's defaults, peak memory" in completed.stdout

    results = json.loads(output.read_text(encoding="utf-8"))
    assert set(results["results"]) == {"fresh", "reused"}
    assert set(results["results"]["fresh"]) == {"decode", "decode_bytes", "encode", "encode_utf8"}
    json_cell = results["results"]["reused"]["decode"]["tweets"]["json"]
    assert json_cell["error"] is None and json_cell["median_s"] > 0 and len(json_cell["samples_s"]) == 3
    assert results["versions"]["quarl"] and results["python"]["version"]
    assert results["memory"]["strings"]["json"]["peak_bytes"] > 0
    # The encoded result is part of the peak it is set against.
    quarl_memory = results["memory"]["strings"]["quarl"]
    assert quarl_memory["encode_peak_bytes"] >= quarl_memory["encode_result_bytes"] > 0

    # The README keeps its own words; only the marked block is rewritten.
    text = readme.read_text(encoding="utf-8")
    before, rest = text.split(report.README_BEGIN)
    generated, after = rest.split(report.README_END)
    assert before == "# Project\n\n## Speed\n\nHand-written words.\n\n" and after == "\n\n## Next\n"
    assert "old figures" not in generated and "| decode from str |" in generated
    assert "quarl %s" % results["versions"]["quarl"] in generated
    if plot:
        assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    # The saved results give back the same report, with no timing.
    redrawn = run_bench(tmp_path, "--from", str(output), "--readme", str(readme))
    assert redrawn.returncode == 0, redrawn.stderr
    assert redrawn.stdout == completed.stdout
    assert readme.read_text(encoding="utf-8") == text


def test_survives_missing_and_failing_libraries(tmp_path):
    stand_ins = tmp_path / "stand_ins"
    stand_ins.mkdir()
    for name, source in STAND_INS.items():
        (stand_ins / name).write_text(source, encoding="utf-8")
    output = tmp_path / "results.json"
    completed = run_bench(tmp_path, "--json", str(output), "--memory", extra_path=stand_ins)
    assert completed.returncode == 0, completed.stderr
    assert "orjson is not installed" in completed.stderr
    assert "simplejson 3.17.6 (older than the simplejson>=" in completed.stdout
    for heading in TABLE_HEADINGS + ("## tiny documents, ",):
        header, rows = table_rows(completed.stdout, heading + "fresh input per call")
        assert "orjson" not in header
        quarl_column, simplejson_column = header.index("quarl"), header.index("simplejson")
        if heading.startswith("## tiny"):
            assert [row[1] for row in rows[:3]] == ["`[1,2,3]`", '`{"a":1}`', "record (210 B)"]
            documents = rows
        else:
            documents = rows[:-1]  # the last row holds the geometric means
        assert len(documents) == (12 if heading.startswith("## tiny") else 4)
        assert all(row[quarl_column] == "error" and row[simplejson_column] == "error" for row in documents)
        # With no quarl time there is no ratio, but the peers' times still show.
        assert all(row[header.index("json")].endswith("(—)") for row in documents)
    assert "NotImplementedError: decode" in completed.stdout

    results = json.loads(output.read_text(encoding="utf-8"))
    cell = results["results"]["fresh"]["encode"]["catalogue"]["simplejson"]
    assert cell["error"].startswith("TypeError") and cell["median_s"] is None
    assert results["results"]["fresh"]["decode"]["geometry"]["json"]["ratio_to_quarl"] is None


def test_missing_quarl_is_a_clear_exit(tmp_path):
    stand_ins = tmp_path / "stand_ins"
    stand_ins.mkdir()
    (stand_ins / "quarl.py").write_text('raise ImportError("not built")\n', encoding="utf-8")
    completed = run_bench(tmp_path, extra_path=stand_ins)
    assert completed.returncode != 0
    assert "cannot import quarl (not built)" in completed.stderr
    assert "Traceback" not in completed.stderr


def load_bench():
    location = importlib.util.spec_from_file_location("bench_under_test", BENCH)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def strs_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from strs_in(item)
    elif isinstance(value, list):
        for item in value:
            yield from strs_in(item)


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="the UTF-8 cache is CPython's")
def test_fresh_inputs_carry_no_cached_utf8(tmp_path):
    """A peer that has read a non-ASCII str keeps its UTF-8 form inside it;
    a fresh input must come without it, and share no str with another."""
    bench = load_bench()
    document = bench.Document("mixed", json.dumps(
        {"naïve": ["café " * 20, "東京", {"naïve": "😀 grin"}], "plain": "ascii"}, ensure_ascii=False))
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8
    as_utf8.argtypes, as_utf8.restype = [ctypes.py_object], ctypes.c_char_p
    for text in [document.text] + list(strs_in(document.value)):
        as_utf8(text)  # what a peer's first call leaves behind
    for operation in ("decode", "decode_bytes", "encode", "encode_utf8"):
        make = bench.Document.maker(document, "quarl", operation)
        first, second = make(), make()
        if operation == "decode":
            assert first == document.text and first is not second and first is not document.text
            assert sys.getsizeof(first) < sys.getsizeof(document.text)
        elif operation == "decode_bytes":
            assert first == document.data and first is not second and first is not document.data
        else:
            assert first == document.value
            wide = [s for s in strs_in(first) if not s.isascii()]
            assert len(wide) == 5  # the key "naïve" is met twice
            assert all(sys.getsizeof(s) == sys.getsizeof(s.encode().decode()) for s in wide)
            others = {id(s) for s in strs_in(second)} | {id(s) for s in strs_in(document.value)}
            assert not any(id(s) in others for s in wide)
            # The copy keeps the standard json's shape: one object for a repeated key.
            assert next(iter(first)) is next(iter(first["naïve"][2]))


def test_reused_input_is_one_copy_per_sample_read_before_the_timing():
    """All the calls of a reused sample read one input, which the library
    read once before the timed loop; the next sample gets a copy of its
    own, made as the fresh ones are."""
    bench = load_bench()
    document = bench.Document("small", '{"a": [1, 2.5, "x"]}')
    seen, loops = [], []  # seen keeps every copy alive, so their ids differ
    untimed = bench.timed_loop

    def timed_loop(function, arguments):
        loops.append((len(seen), len(arguments)))
        return untimed(function, arguments)

    bench.timed_loop = timed_loop
    inputs = bench.Inputs("reused", document.maker("quarl", "encode"), document.size)
    bench.sample_seconds(seen.append, inputs, 3)
    bench.sample_seconds(seen.append, inputs, 2)
    assert loops == [(1, 3), (5, 2)]
    first, second = seen[:4], seen[4:]
    assert all(item is first[0] for item in first) and all(item is second[0] for item in second)
    assert first[0] is not second[0] and first[0] == second[0] == document.value
