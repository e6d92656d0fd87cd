#!/usr/bin/env python3
"""Times quarl's decode and encode against the other JSON libraries that are
installed, on generated documents or on a corpus of JSON files.

    python bench/bench.py                      # built-in documents
    python bench/bench.py --corpus DIR         # every DIR/*.json
    python bench/bench.py --quick              # smoke run: tiny documents
    python bench/bench.py --memory --json out.json --plot ratios.png

Peers come from the optional extra: pip install ".[bench]". A peer that is
not installed is skipped (noted on stderr); a peer that fails on a document
gets "error" in that cell. Ratios are "x quarl": the peer's median time
divided by quarl's median time from the same run, so above 1 means quarl
is faster.
"""

import argparse
import functools
import gc
import importlib
import importlib.metadata
import json
import marshal
import math
import platform
import random
import statistics
import sys
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import documents  # noqa: E402  (these two live beside this script)
from report import FLOOR, OPERATIONS, format_size, plot_ratios, report, results_json  # noqa: E402

# Chosen so a run over the project's 13-file corpus takes about four
# minutes on the development machine (AMD EPYC, CPython 3.11) once quarl
# takes part (100 s at 15 repeats while quarl only raised).
DEFAULT_REPEAT = 30
DEFAULT_MIN_SAMPLE_MS = 20.0
QUICK_REPEAT = 3
QUICK_MIN_SAMPLE_MS = 1.0
QUICK_SCALE = 0.005

QUARL_MISSING_MESSAGE = (
    "bench: cannot import quarl ({error}).\n"
    "Build it and put the build folder on PYTHONPATH, e.g.\n"
    "  cmake -S . -B build/bench -G Ninja && cmake --build build/bench -j8\n"
    "  PYTHONPATH=build/bench python bench/bench.py\n"
    "or install it with: pip install .")

COMPACT = (",", ":")

# The libraries measured, as data. Each entry: import name, distribution
# name (for its version), then three makers, each given the imported module
# and returning a callable or None: decode(str), encode(obj) at the
# library's defaults, and encode(obj) writing UTF-8 without optional
# spaces. quarl comes first; marshal, the floor, last.
LIBRARIES = {
    "quarl": ("quarl", None,
              lambda m: m.loads,
              lambda m: m.dumps,
              lambda m: functools.partial(m.dumps, ensure_ascii=False)),
    "json": ("json", None,
             lambda m: m.loads,
             lambda m: m.dumps,
             lambda m: functools.partial(m.dumps, ensure_ascii=False, separators=COMPACT)),
    "orjson": ("orjson", "orjson",
               lambda m: m.loads,
               lambda m: m.dumps,
               lambda m: m.dumps),
    "msgspec": ("msgspec.json", "msgspec",
                lambda m: m.decode,
                lambda m: m.encode,
                lambda m: m.encode),
    "rapidjson": ("rapidjson", "python-rapidjson",
                  lambda m: m.loads,
                  lambda m: m.dumps,
                  lambda m: functools.partial(m.dumps, ensure_ascii=False)),
    "simplejson": ("simplejson", "simplejson",
                   lambda m: m.loads,
                   lambda m: m.dumps,
                   lambda m: functools.partial(m.dumps, ensure_ascii=False, separators=COMPACT)),
    "simdjson": ("simdjson", "pysimdjson",
                 lambda m: m.loads,
                 lambda m: None,
                 lambda m: None),
    "yyjson": ("yyjson", "yyjson",
               lambda m: m.loads,
               lambda m: None,
               lambda m: None),
    "marshal": ("marshal", None,
                lambda m: m.loads,
                lambda m: m.dumps,
                lambda m: m.dumps),
}


# ----------------------------------------------------------------------------
# Setting up: libraries and documents


class Library:
    def __init__(self, name, module, version, functions):
        self.name = name
        self.module = module
        self.version = version
        self.functions = functions  # operation -> callable or None


def note(text):
    print(text, file=sys.stderr, flush=True)


def module_version(module, distribution):
    version = getattr(module, "__version__", None)
    if version is None and distribution is not None:
        try:
            version = importlib.metadata.version(distribution)
        except importlib.metadata.PackageNotFoundError:
            version = None
    if version is None and module.__name__ in sys.builtin_module_names + ("json", "marshal"):
        version = "stdlib (Python %s)" % platform.python_version()
    return str(version) if version is not None else "unknown"


def load_libraries():
    """Imports every library of the table that is installed. Exits when
    quarl itself cannot be imported; skips any other with a note."""
    libraries = {}
    for name, (import_name, distribution, *makers) in LIBRARIES.items():
        try:
            module = importlib.import_module(import_name)
        except Exception as error:  # an installed but broken peer is skipped too
            if name == "quarl":
                sys.exit(QUARL_MISSING_MESSAGE.format(error=error))
            note("bench: %s is not installed (%s); skipped. pip install \".[bench]\" brings the peers."
                 % (name, error))
            continue
        functions = {operation: make(module) for operation, make in zip(OPERATIONS, makers)}
        libraries[name] = Library(name, module, module_version(module, distribution), functions)
    return libraries


class Document:
    """One JSON text with the inputs made from it once, before any timing."""

    def __init__(self, name, text):
        self.name = name
        self.text = text
        self.size = len(text.encode("utf-8"))
        self.value = json.loads(text)
        self.marshalled = marshal.dumps(self.value)

    def argument(self, library, operation):
        if operation == "decode":
            return self.marshalled if library == FLOOR else self.text
        return self.value


def load_documents(corpus, scale, stems):
    if corpus is None:
        texts = documents.generate(scale)
    else:
        paths = sorted(Path(corpus).glob("*.json"))
        if not paths:
            sys.exit("bench: no *.json file in %s" % corpus)
        texts = {path.name: path for path in paths}
    if stems is not None:
        known = {Path(name).stem for name in texts}
        unknown = [stem for stem in stems if stem not in known]
        if unknown:
            sys.exit("bench: no document named %s; there are: %s"
                     % (", ".join(unknown), ", ".join(sorted(known))))
        texts = {name: text for name, text in texts.items() if Path(name).stem in stems}
    docs = []
    for name, text in texts.items():
        try:
            docs.append(Document(name, text.read_text(encoding="utf-8") if isinstance(text, Path) else text))
        except (ValueError, OSError) as error:
            # Encode needs the standard json's objects, so such a file has no row.
            note("bench: %s skipped: the standard json cannot read it (%s)" % (name, describe(error)))
    if not docs:
        sys.exit("bench: no document to time")
    return docs


# ----------------------------------------------------------------------------
# Timing


class Cell:
    """What one library did on one document for one operation."""

    def __init__(self):
        self.inner = 0
        self.samples = []  # seconds per call
        self.error = None
        self.mismatch = False

    @property
    def median(self):
        return statistics.median(self.samples) if self.samples and self.error is None else None


def describe(error):
    return "%s: %s" % (type(error).__name__, str(error)[:200])


def matches(library, operation, result, document):
    """Whether a result carries the same data as the standard json's."""
    if library == FLOOR:
        return True
    if operation == "decode":
        return result == document.value
    try:
        return json.loads(result) == document.value
    except ValueError:
        return False


def loop_seconds(function, argument, count):
    start = time.perf_counter()
    for _ in range(count):
        function(argument)
    return time.perf_counter() - start


def calibrate(function, argument, min_seconds):
    """The number of calls that one sample loops to take at least
    min_seconds, found from one timed call after a warm-up call."""
    once = loop_seconds(function, argument, 1)
    count = max(1, math.ceil(min_seconds / max(once, 1e-9)))
    if count > 1:
        # One call is too coarse a measure for fast calls: measure a loop.
        elapsed = loop_seconds(function, argument, count)
        count = max(1, math.ceil(count * min_seconds / max(elapsed, 1e-9)))
    return count


def prepare_cell(library, operation, document, min_seconds):
    cell = Cell()
    function = library.functions[operation]
    argument = document.argument(library.name, operation)
    try:
        result = function(argument)  # warm-up, and the result to check
        cell.mismatch = not matches(library.name, operation, result, document)
        del result
        cell.inner = calibrate(function, argument, min_seconds)
    except Exception as error:  # a library refusing a document is a result, not a crash
        cell.error = describe(error)
    return cell


def time_document(operation, document, libraries, repeat, min_seconds, rng):
    """Round-robin sampling: in each repeat every library runs one sample,
    in an order shuffled afresh, so drift affects all alike."""
    cells = {library.name: prepare_cell(library, operation, document, min_seconds) for library in libraries}
    runnable = [library for library in libraries if cells[library.name].error is None]
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeat):
            order = runnable[:]
            rng.shuffle(order)
            for library in order:
                cell = cells[library.name]
                if cell.error is not None:
                    continue
                argument = document.argument(library.name, operation)
                try:
                    cell.samples.append(loop_seconds(library.functions[operation], argument, cell.inner)
                                        / cell.inner)
                except Exception as error:
                    cell.error = describe(error)
    finally:
        if was_enabled:
            gc.enable()
    return cells


def run_benchmark(libraries, docs, repeat, min_seconds, seed):
    rng = random.Random(seed)
    results = {}
    for operation in OPERATIONS:
        taking_part = [library for library in libraries.values() if library.functions[operation] is not None]
        results[operation] = {}
        for index, document in enumerate(docs, 1):
            started = time.perf_counter()
            cells = time_document(operation, document, taking_part, repeat, min_seconds, rng)
            results[operation][document.name] = cells
            failed = [name for name, cell in cells.items() if cell.error is not None]
            note("[%s %d/%d] %s (%s): %d libraries x %d repeats, %.1f s%s"
                 % (operation, index, len(docs), document.name, format_size(document.size),
                    len(taking_part), repeat, time.perf_counter() - started,
                    "; error: " + ", ".join(failed) if failed else ""))
    return results


# ----------------------------------------------------------------------------
# Memory


def peak_decode_bytes(function, argument):
    """Peak of traced allocations during one decode, after a warm-up decode.
    The result is kept until the peak is read, so the tree counts."""
    function(argument)
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        baseline, _ = tracemalloc.get_traced_memory()
        result = function(argument)
        _, peak = tracemalloc.get_traced_memory()
        del result
    finally:
        tracemalloc.stop()
    return peak - baseline


def run_memory(libraries, docs):
    memory = {}
    taking_part = [library for library in libraries.values() if library.functions["decode"] is not None]
    for index, document in enumerate(docs, 1):
        row = {}
        for library in taking_part:
            try:
                row[library.name] = {"peak_bytes": peak_decode_bytes(library.functions["decode"],
                                                                     document.argument(library.name, "decode"))}
            except Exception as error:
                row[library.name] = {"error": describe(error)}
        memory[document.name] = row
        note("[memory %d/%d] %s (%s)" % (index, len(docs), document.name, format_size(document.size)))
    return memory


# ----------------------------------------------------------------------------


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", metavar="DIR", help="time every DIR/*.json (sorted by name) "
                        "in place of the built-in documents")
    parser.add_argument("--files", metavar="A,B", help="only the documents with these stems")
    parser.add_argument("--repeat", type=int, metavar="N", help="samples per library and document "
                        "(default %d; %d with --quick)" % (DEFAULT_REPEAT, QUICK_REPEAT))
    parser.add_argument("--min-sample-ms", type=float, metavar="MS", help="least time of one sample "
                        "(default %g; %g with --quick)" % (DEFAULT_MIN_SAMPLE_MS, QUICK_MIN_SAMPLE_MS))
    parser.add_argument("--quick", action="store_true", help="few repeats, tiny documents (smoke test)")
    parser.add_argument("--memory", action="store_true", help="also report the peak memory of decoding")
    parser.add_argument("--json", metavar="FILE", help="write all results as JSON to FILE")
    parser.add_argument("--plot", metavar="FILE.png", help="draw the ratios to quarl as a bar chart")
    parser.add_argument("--seed", type=int, default=1, help="seed of the per-repeat shuffles")
    arguments = parser.parse_args(argv)
    if arguments.repeat is None:
        arguments.repeat = QUICK_REPEAT if arguments.quick else DEFAULT_REPEAT
    if arguments.min_sample_ms is None:
        arguments.min_sample_ms = QUICK_MIN_SAMPLE_MS if arguments.quick else DEFAULT_MIN_SAMPLE_MS
    if arguments.repeat < 1 or arguments.min_sample_ms <= 0:
        parser.error("--repeat and --min-sample-ms must be positive")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    started = time.perf_counter()
    libraries = load_libraries()
    stems = [stem for stem in arguments.files.split(",") if stem] if arguments.files else None
    docs = load_documents(arguments.corpus, QUICK_SCALE if arguments.quick else 1.0, stems)
    settings = {
        "repeat": arguments.repeat,
        "min_sample_ms": arguments.min_sample_ms,
        "documents": "corpus %s" % arguments.corpus if arguments.corpus
                     else "built-in documents" + (" (quick, tiny)" if arguments.quick else ""),
        "seed": arguments.seed,
    }
    results = run_benchmark(libraries, docs, arguments.repeat, arguments.min_sample_ms / 1e3, arguments.seed)
    memory = run_memory(libraries, docs) if arguments.memory else None
    settings["wall_seconds"] = round(time.perf_counter() - started, 1)

    print(report(libraries, docs, results, memory, settings))
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as out:
            json.dump(results_json(libraries, docs, results, memory, settings), out, indent=1)
    if arguments.plot:
        try:
            plot_ratios(results, docs, arguments.plot)
        except ImportError as error:
            note("bench: no plot: %s (pip install matplotlib)" % error)
            return 1
    note("bench: done in %.1f s" % (time.perf_counter() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
