"""The benchmark script runs end to end on its tiny built-in documents: it
exits 0, prints every table and writes parseable JSON, also when peers are
missing or broken and when quarl itself raises."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parents[2] / "bench" / "bench.py"
TABLE_HEADINGS = ("## decode", "## encode, each library's defaults", "## encode, like for like")

# Stand-ins put first on the path: a peer that cannot be imported, a peer
# that raises on every document, and a quarl that is still a placeholder.
STAND_INS = {
    "orjson.py": 'raise ImportError("hidden for the smoke test")\n',
    "simplejson.py": (
        "def loads(text):\n    raise ValueError('refuses everything')\n"
        "def dumps(value, **options):\n    raise TypeError('refuses everything')\n"
    ),
    "quarl.py": (
        "__version__ = 'placeholder'\n"
        "def loads(text, **options):\n    raise NotImplementedError('decode')\n"
        "def dumps(value, **options):\n    raise NotImplementedError('encode')\n"
    ),
}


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


def test_runs_with_installed_quarl_and_writes_json(tmp_path):
    pytest.importorskip("quarl")
    output = tmp_path / "results.json"
    completed = run_bench(tmp_path, "--json", str(output), "--memory", "--files", "tweets,strings")
    assert completed.returncode == 0, completed.stderr
    for heading in TABLE_HEADINGS + ("## decode, peak memory",):
        assert heading in completed.stdout
    header, rows = table_rows(completed.stdout, "## decode (")
    assert header[:3] == ["file", "size", "quarl"] and "json" in header
    assert [row[0] for row in rows[:2]] == ["tweets", "strings"]

    results = json.loads(output.read_text(encoding="utf-8"))
    assert set(results["results"]) == {"decode", "encode", "encode_utf8"}
    json_cell = results["results"]["decode"]["tweets"]["json"]
    assert json_cell["error"] is None and json_cell["median_s"] > 0 and len(json_cell["samples_s"]) == 3
    assert results["versions"]["quarl"] and results["python"]["version"]
    assert results["memory"]["strings"]["json"]["peak_bytes"] > 0


def test_survives_missing_and_failing_libraries(tmp_path):
    stand_ins = tmp_path / "stand_ins"
    stand_ins.mkdir()
    for name, source in STAND_INS.items():
        (stand_ins / name).write_text(source, encoding="utf-8")
    output = tmp_path / "results.json"
    completed = run_bench(tmp_path, "--json", str(output), "--memory", extra_path=stand_ins)
    assert completed.returncode == 0, completed.stderr
    assert "orjson is not installed" in completed.stderr
    for heading in TABLE_HEADINGS:
        header, rows = table_rows(completed.stdout, heading)
        assert "orjson" not in header
        quarl_column, simplejson_column = header.index("quarl"), header.index("simplejson")
        documents = rows[:-1]  # the last row holds the geometric means
        assert len(documents) == 4
        assert all(row[quarl_column] == "error" and row[simplejson_column] == "error" for row in documents)
        # With no quarl time there is no ratio, but the peers' times still show.
        assert all(row[header.index("json")].endswith("(—)") for row in documents)
    assert "NotImplementedError: decode" in completed.stdout

    results = json.loads(output.read_text(encoding="utf-8"))
    cell = results["results"]["encode"]["catalogue"]["simplejson"]
    assert cell["error"].startswith("TypeError") and cell["median_s"] is None
    assert results["results"]["decode"]["geometry"]["json"]["ratio_to_quarl"] is None


def test_missing_quarl_is_a_clear_exit(tmp_path):
    stand_ins = tmp_path / "stand_ins"
    stand_ins.mkdir()
    (stand_ins / "quarl.py").write_text('raise ImportError("not built")\n', encoding="utf-8")
    completed = run_bench(tmp_path, extra_path=stand_ins)
    assert completed.returncode != 0
    assert "cannot import quarl (not built)" in completed.stderr
    assert "Traceback" not in completed.stderr
