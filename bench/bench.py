#!/usr/bin/env python3
"""Times quarl's decode and encode against the other JSON libraries that are
installed, on generated documents or on a corpus of JSON files.

    python bench/bench.py                      # ../shared/corpus beside the checkout,
                                               # else the built-in documents
    python bench/bench.py --corpus DIR         # every DIR/*.json
    python bench/bench.py --quick              # smoke run: tiny documents
    python bench/bench.py --inputs both --memory --json out.json --plot ratios.png
    taskset -c 11 python bench/bench.py --corpus DIR --readme README.md

Peers come from the optional extra: pip install ".[bench]". A peer that is
not installed is skipped (noted on stderr); a peer that fails on a document
gets "error" in that cell. Ratios are "x quarl": the peer's median time
divided by quarl's median time from the same run, so above 1 means quarl
is faster.

By default every call gets a fresh input, made outside the timing: several
libraries keep a UTF-8 copy inside a non-ASCII str they have read, so a
reused input hides their conversion cost from the second call on.
--inputs reused gives all the calls of a sample one input, read once
before the timing: what a library keeps inside an input it has read then
serves every timed call.

The machine should be quiet; pin the run to one core with taskset -c N
(or --cpu N). All libraries take turns within one process.
"""

import argparse
import functools
import gc
import importlib
import importlib.metadata
import json
import marshal
import math
import os
import random
import re
import statistics
import sys
import time
import tracemalloc
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import documents  # noqa: E402  (these two live beside this script)
from report import (FLOOR, MODES, OPERATIONS, corpus_docs, format_size, plot_ratios, readme_section,  # noqa: E402
                    replace_readme_section, report, results_json, run_environment)

# Chosen so that a run over the project's 13-file corpus, with fresh
# inputs and the tiny documents, takes about six minutes on the
# development machine (AMD EPYC, CPython 3.11). An odd count makes the
# median one of the samples.
DEFAULT_REPEAT = 21
DEFAULT_MIN_SAMPLE_MS = 10.0
QUICK_REPEAT = 3
QUICK_MIN_SAMPLE_MS = 1.0
QUICK_SCALE = 0.005

# Fresh inputs are made in chunks between timed loops, so that the inputs
# of one sample never hold much memory: at most this many calls or this
# many bytes of JSON text per chunk (at least one call).
CHUNK_CALLS = 2000
CHUNK_BYTES = 4 << 20

QUARL_MISSING_MESSAGE = (
    "bench: cannot import quarl ({error}).\n"
    "Build it and put the build folder on PYTHONPATH, e.g.\n"
    "  cmake -S . -B build/bench -G Ninja && cmake --build build/bench -j8\n"
    "  PYTHONPATH=build/bench python bench/bench.py\n"
    "or install it with: pip install .")

COMPACT = (",", ":")

class KeywordCall:
    """A library function called with keyword arguments, timed as a caller
    writes the call: its timing loop is compiled with the keywords in the
    call, so that no wrapper frame, dict or tuple is made per call."""

    LOOP = ("def loop(function, arguments, perf_counter):\n"
            "    start = perf_counter()\n"
            "    for argument in arguments:\n"
            "        function(argument, {keywords})\n"
            "    return perf_counter() - start\n")

    def __init__(self, function, **keywords):
        self.function = function
        self.keywords = keywords
        # Constants only (True, False, tuples of str): their repr reads back.
        written = ", ".join("%s=%r" % (name, value) for name, value in keywords.items())
        assert all(eval(repr(value)) == value for value in keywords.values())
        namespace = {}
        exec(self.LOOP.format(keywords=written), namespace)
        self.loop = namespace["loop"]

    def __call__(self, argument):
        return self.function(argument, **self.keywords)

    def timed_loop(self, arguments):
        return self.loop(self.function, arguments, time.perf_counter)


# The libraries measured, as data. Each entry: import name, distribution
# name (for its version), then one maker per operation, each given the
# imported module and returning a callable or None: decode(str),
# decode(bytes), encode(obj) at the library's defaults, and encode(obj)
# writing UTF-8 without optional spaces. quarl comes first; marshal, the
# floor, last. Options are passed as a caller writes them, keywords in the
# call itself (KeywordCall): neither a functools.partial, which makes a dict
# and a tuple for every call (some 300 ns), nor a lambda, whose own frame
# (some 40 ns) would be charged to the library on tiny documents.
LIBRARIES = {
    "quarl": ("quarl", None,
              lambda m: m.loads,
              lambda m: m.loads,
              lambda m: m.dumps,
              lambda m: KeywordCall(m.dumps, ensure_ascii=False)),
    "json": ("json", None,
             lambda m: m.loads,
             lambda m: m.loads,
             lambda m: m.dumps,
             lambda m: KeywordCall(m.dumps, ensure_ascii=False, separators=COMPACT)),
    "orjson": ("orjson", "orjson",
               lambda m: m.loads,
               lambda m: m.loads,
               lambda m: m.dumps,
               lambda m: m.dumps),
    "msgspec": ("msgspec.json", "msgspec",
                lambda m: m.decode,
                lambda m: m.decode,
                lambda m: m.encode,
                lambda m: m.encode),
    "rapidjson": ("rapidjson", "python-rapidjson",
                  lambda m: m.loads,
                  lambda m: m.loads,
                  lambda m: m.dumps,
                  lambda m: KeywordCall(m.dumps, ensure_ascii=False)),
    "simplejson": ("simplejson", "simplejson",
                   lambda m: m.loads,
                   lambda m: m.loads,
                   lambda m: m.dumps,
                   lambda m: KeywordCall(m.dumps, ensure_ascii=False, separators=COMPACT)),
    # pysimdjson's dumps is the standard json's, so it only decodes here.
    "simdjson": ("simdjson", "pysimdjson",
                 lambda m: m.loads,
                 lambda m: m.loads,
                 lambda m: None,
                 lambda m: None),
    # yyjson's dumps writes compact UTF-8 at its defaults.
    "yyjson": ("yyjson", "yyjson",
               lambda m: m.loads,
               lambda m: m.loads,
               lambda m: m.dumps,
               lambda m: m.dumps),
    "marshal": ("marshal", None,
                lambda m: m.loads,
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
    if module.__name__ in ("json", "marshal"):
        return "stdlib"
    version = getattr(module, "__version__", None)
    if version is None and distribution is not None:
        try:
            version = importlib.metadata.version(distribution)
        except importlib.metadata.PackageNotFoundError:
            version = None
    return str(version) if version is not None else "unknown"


def bench_minimums():
    """{distribution: minimum version} from the bench extra of the
    pyproject.toml beside this folder, or {} when there is none."""
    try:
        text = (Path(__file__).resolve().parents[1] / "pyproject.toml").read_text(encoding="utf-8")
    except OSError:
        return {}
    block = re.search(r"^bench\s*=\s*\[(.*?)\]", text, re.S | re.M)
    return dict(re.findall(r'"([A-Za-z0-9_.-]+)>=([0-9.]+)"', block.group(1))) if block else {}


def version_key(version):
    return tuple(int(part) for part in re.findall(r"\d+", version)[:3])


def stale_note(distribution, version, minimums):
    """A word on a peer older than the bench extra asks for, else ''."""
    minimum = minimums.get(distribution)
    if minimum is None or not version_key(version) or version_key(version) >= version_key(minimum):
        return ""
    return " (older than the %s>=%s of the bench extra)" % (distribution, minimum)


def load_libraries():
    """Imports every library of the table that is installed. Exits when
    quarl itself cannot be imported; skips any other with a note."""
    libraries = {}
    minimums = bench_minimums()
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
        version = module_version(module, distribution)
        stale = stale_note(distribution, version, minimums)
        if stale:
            note("bench: %s %s is%s; pip install -U \".[bench]\"" % (name, version, stale))
        libraries[name] = Library(name, module, version + stale, functions)
    return libraries


def fresh_str(text):
    # A new object with the same characters and no cached UTF-8 form.
    return text.encode("utf-8", "surrogatepass").decode("utf-8", "surrogatepass")


def fresh_bytes(data):
    return bytes(memoryview(data))


class Document:
    """One JSON text with the inputs made from it once, before any timing,
    and the means to make fresh copies of each."""

    def __init__(self, name, text, tiny=False):
        self.name = name
        self.text = text
        self.data = text.encode("utf-8")
        self.size = len(self.data)
        self.tiny = tiny
        self.value = json.loads(text)
        # marshal keeps the tree's shape, sharing included (the standard
        # json hands out one object for equal keys), and its loads makes
        # every str anew: the fastest way to a fresh deep copy.
        self.marshalled = marshal.dumps(self.value)

    def maker(self, library, operation):
        """A function of no argument that returns a new input of the call:
        equal to the document's, sharing no object with it that a library
        could have changed."""
        if operation == "decode" and library != FLOOR:
            return functools.partial(fresh_str, self.text)
        if operation.startswith("decode"):
            source = self.marshalled if library == FLOOR else self.data
            return functools.partial(fresh_bytes, source)
        return functools.partial(marshal.loads, self.marshalled)


def load_documents(corpus, scale, stems, tiny):
    if corpus is None:
        texts = documents.generate(scale)
    else:
        paths = sorted(Path(corpus).glob("*.json"))
        if not paths:
            sys.exit("bench: no *.json file in %s" % corpus)
        texts = {path.stem: path for path in paths}
    if stems is not None:
        unknown = [stem for stem in stems if stem not in texts]
        if unknown:
            sys.exit("bench: no document named %s; there are: %s"
                     % (", ".join(unknown), ", ".join(sorted(texts))))
        texts = {name: text for name, text in texts.items() if name in stems}
    docs = []
    for name, text in texts.items():
        try:
            docs.append(Document(name, text.read_text(encoding="utf-8") if isinstance(text, Path) else text))
        except (ValueError, OSError) as error:
            # Encode needs the standard json's objects, so such a file has no row.
            note("bench: %s skipped: the standard json cannot read it (%s)" % (name, describe(error)))
    if tiny:
        docs += [Document(name, text, tiny=True) for name, text in documents.TINY.items()]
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
    if operation.startswith("decode"):
        return result == document.value
    try:
        return json.loads(result) == document.value
    except ValueError:
        return False


class Inputs:
    """The arguments of one library's calls on one document, made outside
    the timing: a new one for every call (fresh), or one for each sample,
    read once untimed and then by every call of the sample (reused).

    A reused copy is made anew for each sample, as the fresh ones are, not
    once for the whole run: a copy made once lands wherever the allocator
    has room at that moment. The first library's copy filled the holes that
    earlier work had left, its objects scattered over a wide span of memory,
    while the later libraries' copies got new memory in the order of the
    walk; once the other samples had pushed it out of the caches, that one
    tree cost the first library (quarl) 1.4 to 2.3 times its fresh time on
    canada, while the others ran faster than fresh. The untimed read leaves
    the copy in the caches, with whatever the library keeps inside it."""

    def __init__(self, mode, make, size):
        self.make = make
        self.reused = mode == "reused"
        self.chunk = max(1, min(CHUNK_CALLS, CHUNK_BYTES // max(1, size)))

    def first_read(self, function):
        """A reused sample's one input, read once by function; None when
        every call gets its own."""
        if not self.reused:
            return None
        argument = self.make()
        function(argument)
        return argument

    def take(self, count, reused=None):
        if reused is not None:
            return [reused] * count
        return [self.make() for _ in range(count)]


def timed_loop(function, arguments):
    if isinstance(function, KeywordCall):
        return function.timed_loop(arguments)
    start = time.perf_counter()
    for argument in arguments:
        function(argument)
    return time.perf_counter() - start


def sample_seconds(function, inputs, count):
    """Seconds taken by count calls, each on its own input or all on the
    sample's one (per the mode); the inputs are made and freed between the
    timed loops."""
    total = 0.0
    reused = inputs.first_read(function)
    while count > 0:
        arguments = inputs.take(min(count, inputs.chunk), reused)
        count -= len(arguments)
        total += timed_loop(function, arguments)
        del arguments
    return total


def calibrate(function, inputs, min_seconds):
    """The number of calls that one sample times to take at least
    min_seconds, found from one timed call after a warm-up call."""
    once = sample_seconds(function, inputs, 1)
    count = max(1, math.ceil(min_seconds / max(once, 1e-9)))
    if count > 1:
        # One call is too coarse a measure for fast calls: measure a loop.
        elapsed = sample_seconds(function, inputs, count)
        count = max(1, math.ceil(count * min_seconds / max(elapsed, 1e-9)))
    return count


def prepare_cell(library, operation, document, inputs, min_seconds):
    cell = Cell()
    function = library.functions[operation]
    try:
        result = function(inputs.take(1)[0])  # warm-up, and the result to check
        cell.mismatch = not matches(library.name, operation, result, document)
        del result
        cell.inner = calibrate(function, inputs, min_seconds)
    except Exception as error:  # a library refusing a document is a result, not a crash
        cell.error = describe(error)
    return cell


def time_document(mode, operation, document, libraries, repeat, min_seconds, rng):
    """Round-robin sampling: in each repeat every library runs one sample,
    in an order shuffled afresh, so drift affects all alike. The collector
    stays off throughout: the trees made and freed hold no cycles."""
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        inputs = {library.name: Inputs(mode, document.maker(library.name, operation), document.size)
                  for library in libraries}
        cells = {library.name: prepare_cell(library, operation, document, inputs[library.name], min_seconds)
                 for library in libraries}
        runnable = [library for library in libraries if cells[library.name].error is None]
        for _ in range(repeat):
            order = runnable[:]
            rng.shuffle(order)
            for library in order:
                cell = cells[library.name]
                if cell.error is not None:
                    continue
                try:
                    cell.samples.append(sample_seconds(library.functions[operation], inputs[library.name],
                                                       cell.inner) / cell.inner)
                except Exception as error:
                    cell.error = describe(error)
    finally:
        if was_enabled:
            gc.enable()
    return cells


def run_benchmark(libraries, docs, modes, repeat, min_seconds, seed):
    rng = random.Random(seed)
    results = {}
    for mode in modes:
        results[mode] = {}
        for operation in OPERATIONS:
            taking_part = [library for library in libraries.values() if library.functions[operation] is not None]
            results[mode][operation] = {}
            for index, document in enumerate(docs, 1):
                started = time.perf_counter()
                cells = time_document(mode, operation, document, taking_part, repeat, min_seconds, rng)
                results[mode][operation][document.name] = cells
                failed = [name for name, cell in cells.items() if cell.error is not None]
                note("[%s %s %d/%d] %s (%s): %d libraries x %d repeats, %.1f s%s"
                     % (mode, operation, index, len(docs), document.name, format_size(document.size),
                        len(taking_part), repeat, time.perf_counter() - started,
                        "; error: " + ", ".join(failed) if failed else ""))
    return results


def call_floor_seconds():
    """What the timing loop costs per call with a call that does nothing
    (the median of a few loops of id(x)): a floor under the tiny
    documents' times."""
    arguments = [None] * 100000
    return statistics.median(timed_loop(id, arguments) for _ in range(5)) / len(arguments)


# ----------------------------------------------------------------------------
# Memory


def traced_peak(function, make):
    """Peak of traced allocations during one call on a fresh input, after
    a warm-up call, and the size of the result. The result is kept until
    the peak is read, so it counts (a decoded tree, an encoded text)."""
    function(make())
    argument = make()
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        baseline, _ = tracemalloc.get_traced_memory()
        result = function(argument)
        _, peak = tracemalloc.get_traced_memory()
        size = sys.getsizeof(result)
        del result
    finally:
        tracemalloc.stop()
    return peak - baseline, size


def run_memory(libraries, docs):
    """Per document and library: the peak of decoding from str and of
    encoding at the library's defaults, with the encoded result's size."""
    memory = {}
    docs = [document for document in docs if not document.tiny]
    for index, document in enumerate(docs, 1):
        row = {}
        for library in libraries.values():
            entry = {}
            if library.functions["decode"] is not None:
                try:
                    entry["peak_bytes"], _ = traced_peak(library.functions["decode"],
                                                         document.maker(library.name, "decode"))
                except Exception as error:
                    entry["error"] = describe(error)
            if library.functions["encode"] is not None:
                try:
                    entry["encode_peak_bytes"], entry["encode_result_bytes"] = traced_peak(
                        library.functions["encode"], document.maker(library.name, "encode"))
                except Exception as error:
                    entry["encode_error"] = describe(error)
            if entry:
                row[library.name] = entry
        memory[document.name] = row
        note("[memory %d/%d] %s (%s)" % (index, len(docs), document.name, format_size(document.size)))
    return memory


# ----------------------------------------------------------------------------
# A saved run, read back to draw its report, chart or README figures again


class SavedDocument:
    def __init__(self, name, size, tiny):
        self.name, self.size, self.tiny = name, size, tiny


def saved_cell(entry):
    cell = Cell()
    cell.inner = entry["inner_loops"]
    cell.samples = entry["samples_s"]
    cell.error = entry["error"]
    cell.mismatch = not entry["matches_json"]
    return cell


def load_saved(path):
    """libraries, documents, results, memory and settings from the JSON
    that --json wrote."""
    with open(path, encoding="utf-8") as saved:
        data = json.load(saved)
    docs = [SavedDocument(name, entry["bytes"], entry.get("tiny", False))
            for name, entry in data["documents"].items()]
    results = {mode: {operation: {document: {library: saved_cell(entry) for library, entry in cells.items()}
                                  for document, cells in by_document.items()}
                      for operation, by_document in by_operation.items()}
               for mode, by_operation in data["results"].items()}
    libraries = {}
    for name, version in data["versions"].items():
        functions = {operation: any(name in cells for by_operation in results.values()
                                    for cells in by_operation[operation].values()) or None
                     for operation in OPERATIONS}
        libraries[name] = Library(name, None, version, functions)
    settings = data["settings"]
    settings.setdefault("python", data["python"]["version"])
    settings.setdefault("implementation", data["python"]["implementation"])
    settings.setdefault("cpu", data["machine"]["cpu"])
    settings.setdefault("pinning", data["machine"]["pinning"])
    return libraries, docs, results, data.get("memory"), settings


# ----------------------------------------------------------------------------


def default_corpus():
    """The shared corpus beside the checkout, when there is one."""
    candidate = Path(__file__).resolve().parents[2] / "shared" / "corpus"
    return candidate if candidate.is_dir() else None


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", metavar="DIR", help="time every DIR/*.json, sorted by name (default: "
                        "../shared/corpus beside the checkout when it exists, else the built-in documents)")
    parser.add_argument("--builtin", action="store_true", help="time the built-in documents, not a corpus")
    parser.add_argument("--files", metavar="A,B", help="only the documents with these stems")
    parser.add_argument("--inputs", choices=("fresh", "reused", "both"), default="fresh",
                        help="a fresh input per call (default), one input reused for every call, or both")
    parser.add_argument("--no-tiny", dest="tiny", action="store_false",
                        help="leave out the tiny documents ([1,2,3], {\"a\":1}, a 210-byte record)")
    parser.add_argument("--repeat", type=int, metavar="N", help="samples per library and document "
                        "(default %d; %d with --quick)" % (DEFAULT_REPEAT, QUICK_REPEAT))
    parser.add_argument("--min-sample-ms", type=float, metavar="MS", help="least time of one sample "
                        "(default %g; %g with --quick)" % (DEFAULT_MIN_SAMPLE_MS, QUICK_MIN_SAMPLE_MS))
    parser.add_argument("--quick", action="store_true", help="few repeats, the built-in documents made tiny "
                        "(smoke test)")
    parser.add_argument("--cpu", type=int, metavar="N", help="pin the process to CPU N (as taskset -c N)")
    parser.add_argument("--memory", action="store_true", help="also report the peak memory of decoding and encoding")
    parser.add_argument("--json", metavar="FILE", help="write all results as JSON to FILE")
    parser.add_argument("--plot", metavar="FILE.png", help="draw the ratios to quarl as a bar chart")
    parser.add_argument("--readme", metavar="README.md", help="rewrite the generated part of the file's "
                        "Speed section with this run's figures (fresh inputs)")
    parser.add_argument("--from", dest="saved", metavar="FILE.json", help="time nothing: draw the report "
                        "(and --plot, --readme) again from the results that --json saved")
    parser.add_argument("--seed", type=int, default=1, help="seed of the per-repeat shuffles")
    arguments = parser.parse_args(argv)
    if arguments.repeat is None:
        arguments.repeat = QUICK_REPEAT if arguments.quick else DEFAULT_REPEAT
    if arguments.min_sample_ms is None:
        arguments.min_sample_ms = QUICK_MIN_SAMPLE_MS if arguments.quick else DEFAULT_MIN_SAMPLE_MS
    if arguments.repeat < 1 or arguments.min_sample_ms <= 0:
        parser.error("--repeat and --min-sample-ms must be positive")
    if arguments.builtin and arguments.corpus:
        parser.error("--builtin and --corpus exclude each other")
    if arguments.corpus is None and not (arguments.builtin or arguments.quick):
        arguments.corpus = default_corpus()
    if arguments.readme and arguments.inputs == "reused":
        parser.error("--readme needs the fresh inputs (--inputs fresh or both)")
    return arguments


def pin(cpu):
    try:
        os.sched_setaffinity(0, {cpu})
    except (AttributeError, OSError, ValueError) as error:
        sys.exit("bench: cannot pin to CPU %d (%s)" % (cpu, error))


def measure(arguments):
    started = time.perf_counter()
    libraries = load_libraries()
    stems = [stem for stem in arguments.files.split(",") if stem] if arguments.files else None
    docs = load_documents(arguments.corpus, QUICK_SCALE if arguments.quick else 1.0, stems, arguments.tiny)
    modes = [mode for mode in MODES if arguments.inputs in (mode, "both")]
    settings = {
        "repeat": arguments.repeat,
        "min_sample_ms": arguments.min_sample_ms,
        "inputs": modes,
        "documents": "the %d files of the corpus" % len(corpus_docs(docs)) if arguments.corpus else
                     "built-in documents" + (" (quick, tiny)" if arguments.quick else ""),
        "seed": arguments.seed,
    }
    settings.update(run_environment())
    settings["call_floor_s"] = call_floor_seconds()
    results = run_benchmark(libraries, docs, modes, arguments.repeat, arguments.min_sample_ms / 1e3,
                            arguments.seed)
    memory = run_memory(libraries, docs) if arguments.memory else None
    settings["wall_seconds"] = round(time.perf_counter() - started, 1)
    return libraries, docs, results, memory, settings


def main(argv=None):
    arguments = parse_arguments(argv)
    if arguments.cpu is not None:
        pin(arguments.cpu)
    started = time.perf_counter()
    if arguments.readme:
        # Fail before the long run, not after it.
        replace_readme_section(Path(arguments.readme).read_text(encoding="utf-8"), "")
    if arguments.saved:
        libraries, docs, results, memory, settings = load_saved(arguments.saved)
    else:
        libraries, docs, results, memory, settings = measure(arguments)

    print(report(libraries, docs, results, memory, settings))
    if arguments.json:
        with open(arguments.json, "w", encoding="utf-8") as out:
            json.dump(results_json(libraries, docs, results, memory, settings), out, indent=1)
    if arguments.readme:
        if "fresh" not in results:
            sys.exit("bench: the README's figures need the fresh inputs")
        path = Path(arguments.readme)
        section = readme_section(libraries, docs, results["fresh"], settings)
        path.write_text(replace_readme_section(path.read_text(encoding="utf-8"), section), encoding="utf-8")
        note("bench: %s updated" % path)
    if arguments.plot:
        try:
            plot_ratios(results, docs, arguments.plot, libraries)
        except ImportError as error:
            note("bench: no plot: %s (pip install matplotlib)" % error)
            return 1
    note("bench: done in %.1f s" % (time.perf_counter() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
