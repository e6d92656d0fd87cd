"""The benchmark's reports: Markdown tables, the JSON record, the README's
Speed figures and the chart, made from the cells that bench.py measured."""

import math
import os
import platform
import statistics
import sys
import textwrap
import time

OPERATIONS = ("decode", "decode_bytes", "encode", "encode_utf8")
OPERATION_TITLES = {
    "decode": "decode from str",
    "decode_bytes": "decode from bytes",
    "encode": "encode, each library's defaults",
    "encode_utf8": "encode, like for like: UTF-8 out, compact",
}
OPERATION_DETAILS = {
    "decode": "",
    "decode_bytes": "",
    "encode": " (quarl, json, simplejson, rapidjson: ensure_ascii on)",
    "encode_utf8": " (quarl, json, simplejson, rapidjson: ensure_ascii=False; json, simplejson: compact "
                   "separators)",
}
QUARL_FLOATS = ("quarl's default float reader may differ from json's in the last bits (precise_float=True "
                "reads exactly), which marks its result †.")
OPERATION_NOTES = {
    "decode": [
        QUARL_FLOATS,
        "marshal: marshal.loads of marshal.dumps(obj), a floor for building the same Python objects.",
    ],
    "decode_bytes": [
        "The same UTF-8 text as bytes; json and simplejson decode it to a str first.",
        QUARL_FLOATS,
        "marshal: marshal.loads of marshal.dumps(obj), a floor for building the same Python objects.",
    ],
    "encode": [
        "orjson and msgspec return bytes (UTF-8, non-ASCII unescaped) and are timed as they are; "
        "yyjson writes UTF-8 into a str; the others return ASCII str.",
        "json and simplejson write their default ', ' and ': ' separators here.",
        "marshal: marshal.dumps(obj), a floor for walking the same Python objects.",
    ],
    "encode_utf8": [
        "orjson and msgspec return bytes and are timed as they are; the others return str.",
        "marshal: marshal.dumps(obj), a floor for walking the same Python objects.",
    ],
}

SHORT_TITLES = {
    "decode": "decode from str",
    "decode_bytes": "decode from bytes",
    "encode": "encode (defaults)",
    "encode_utf8": "encode (UTF-8 out)",
}

MODES = ("fresh", "reused")
MODE_TITLES = {"fresh": "fresh input per call", "reused": "one input reused for every call"}
MODE_NOTES = {
    "fresh": "fresh input per call: each call reads its own copy of the text (a str made anew, with no "
             "UTF-8 form cached in it; bytes copied) or writes its own deep copy of the objects (made by "
             "marshal from the standard json's result: same shape and shared keys, every str new). The "
             "copies are made between the timed loops.",
    "reused": "one input reused for every call: for each sample, each library gets one private copy (made as "
              "the fresh ones are), read once untimed and then by every call of the sample. "
              "orjson, msgspec, rapidjson, yyjson and simdjson keep a UTF-8 copy inside a non-ASCII str "
              "they have read, so from the second call on they skip converting it; quarl, json and "
              "simplejson do not.",
}
COMMON_NOTES = [
    "Median per call over all samples; each sample times enough calls to take at least the minimum "
    "sample time; freeing each result is part of the call's time. The collector is off while timing.",
    "(N.NNx) = library time / quarl time, so above 1 means quarl is faster.",
    "† the result differs from the standard json's (decoded objects not equal, or the "
    "encoded text does not decode to the same objects); the time is still shown.",
]

FLOOR = "marshal"

# Names of the distributions, for the versions line of the README.
DISTRIBUTIONS = {"rapidjson": "python-rapidjson", "simdjson": "pysimdjson"}

README_BEGIN = "<!-- speed figures: begin (written by bench/bench.py --readme) -->"
README_END = "<!-- speed figures: end -->"


def ratio(cells, name):
    """The library's median over quarl's, or None when either is missing."""
    quarl = cells.get("quarl")
    mine = cells[name].median if name in cells else None
    if quarl is None or quarl.median is None or mine is None or quarl.median <= 0:
        return None
    return mine / quarl.median


def paired_ratio(cells, name):
    """The median over the repeats of the library's sample / quarl's sample
    of the same repeat, or None. Repeats run in turn, so a stretch of
    time when the machine is slow weighs on both samples of a pair; where
    this differs much from the ratio of medians, the run was unsteady."""
    quarl, mine = cells.get("quarl"), cells.get(name)
    if quarl is None or mine is None or quarl.median is None or mine.median is None \
            or len(quarl.samples) != len(mine.samples):
        return None
    return statistics.median(a / b for a, b in zip(mine.samples, quarl.samples) if b > 0)


# Where the two estimates of a ratio differ by more than this factor, the
# report names the cell as unsteady.
UNSTEADY = 1.10


def format_time(seconds):
    if seconds < 1e-3:
        return "%.3g µs" % (seconds * 1e6)
    if seconds < 1:
        return "%.3g ms" % (seconds * 1e3)
    return "%.3g s" % seconds


def format_size(size):
    if size < 1024:
        return "%d B" % size
    if size < 1024 * 1024:
        return "%.1f KB" % (size / 1024)
    return "%.2f MB" % (size / (1024 * 1024))


def format_ratio(value):
    return "%.2f" % value if value is not None else "—"


def markdown_table(header, rows, align_left=1):
    lines = ["| " + " | ".join(header) + " |",
             "| " + " | ".join("---" if i < align_left else "---:" for i in range(len(header))) + " |"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def time_cell(cells, name):
    cell = cells.get(name)
    if cell is None:
        return "—"
    if cell.error is not None:
        return "error"
    text = format_time(cell.median) + ("†" if cell.mismatch else "")
    if name != "quarl":
        r = ratio(cells, name)
        text += " (%s)" % ("%.2fx" % r if r is not None else "—")
    return text


def geometric_mean(values):
    values = [value for value in values if value is not None]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def corpus_docs(docs):
    return [document for document in docs if not document.tiny]


def tiny_docs(docs):
    return [document for document in docs if document.tiny]


def mean_ratio(by_document, docs, name):
    return geometric_mean([ratio(by_document[d.name], name) for d in docs])


def library_order(by_document):
    """The libraries that took part, in the order of the libraries' table."""
    names = {}
    for cells in by_document.values():
        names.update(dict.fromkeys(cells))
    return list(names)


def header_name(name):
    return name + " (floor)" if name == FLOOR else name


def operation_table(by_document, docs, names):
    rows = [[d.name, format_size(d.size)] + [time_cell(by_document[d.name], name) for name in names]
            for d in docs]
    means = [("%.2fx" % mean_ratio(by_document, docs, name) if mean_ratio(by_document, docs, name) else "—")
             if name != "quarl" else "" for name in names]
    rows.append(["**geometric mean x quarl**", ""] + means)
    return markdown_table(["file", "size"] + [header_name(name) for name in names], rows)


def tiny_table(by_operation, docs, names):
    rows = []
    for operation in OPERATIONS:
        for document in docs:
            cells = by_operation[operation][document.name]
            rows.append([OPERATION_TITLES[operation], "`%s`" % document.name if document.name != "record"
                         else "record (%d B)" % document.size]
                        + [time_cell(cells, name) for name in names])
    return markdown_table(["operation", "document"] + [header_name(name) for name in names], rows, 2)


def summary_rows(by_operation, docs, names):
    """Per operation: the geometric mean over the corpus files, then over
    the tiny documents, of each library's time / quarl's."""
    rows = []
    for group, label in ((corpus_docs(docs), ""), (tiny_docs(docs), ", tiny documents")):
        if not group:
            continue
        for operation in OPERATIONS:
            rows.append([OPERATION_TITLES[operation] + label]
                        + [format_ratio(mean_ratio(by_operation[operation], group, name)) for name in names])
    return rows


def peers_of(by_operation):
    names = {}
    for operation in OPERATIONS:
        names.update(dict.fromkeys(library_order(by_operation[operation])))
    return [name for name in names if name != "quarl"]


def summary_table(by_operation, docs):
    names = peers_of(by_operation)
    return markdown_table(["operation"] + [header_name(name) for name in names],
                          summary_rows(by_operation, docs, names))


def memory_table(memory, docs, names, encode=False):
    """Decode: each peak, and (N.NN) its ratio to json's peak. Encode: each
    peak, and (N.NN) its ratio to the size of the library's own result."""
    peak_key, error_key = ("encode_peak_bytes", "encode_error") if encode else ("peak_bytes", "error")
    rows = []
    for document in docs:
        row = memory[document.name]
        json_peak = row.get("json", {}).get("peak_bytes")
        cells = []
        for name in names:
            entry = row.get(name, {})
            if error_key in entry:
                cells.append("error")
            elif peak_key not in entry:
                cells.append("—")
            else:
                peak = entry[peak_key]
                base = entry["encode_result_bytes"] if encode else json_peak
                share = " (%.2f)" % (peak / base) if base else ""
                cells.append("%.0f KiB%s" % (peak / 1024, share))
        rows.append([document.name, format_size(document.size)] + cells)
    return markdown_table(["file", "size"] + names, rows)


def error_notes(by_document):
    """One line per library and distinct error, naming the documents."""
    failures = {}
    for name, cells in by_document.items():
        for library, cell in cells.items():
            if cell.error is not None:
                failures.setdefault((library, cell.error), []).append(name)
    total = len(by_document)
    return ["error, %s on %s: %s" % (library, "every file" if len(names) == total and total > 1
                                     else ", ".join(names), error)
            for (library, error), names in failures.items()]


def mismatch_notes(by_document):
    """One line per library whose result differed, naming the documents."""
    differing = {}
    for name, cells in by_document.items():
        for library, cell in cells.items():
            if cell.mismatch and cell.error is None:
                differing.setdefault(library, []).append(name)
    return ["†, %s on %s" % (library, ", ".join(names)) for library, names in differing.items()]


def unsteady_notes(by_document):
    """The cells whose ratio of medians and median of paired ratios differ
    by more than UNSTEADY: their figure is not to be trusted to 10%."""
    shaky = []
    for name, cells in by_document.items():
        for library in cells:
            if library == "quarl":
                continue
            plain, paired = ratio(cells, library), paired_ratio(cells, library)
            if plain and paired and max(plain / paired, paired / plain) > UNSTEADY:
                shaky.append("%s on %s (%.2f, paired %.2f)" % (library, name, plain, paired))
    if not shaky:
        return []
    return ["unsteady (the ratio of medians and the median of the per-repeat ratios differ by more than "
            "%d%%): %s" % (round((UNSTEADY - 1) * 100), "; ".join(shaky))]


def pinning():
    try:
        allowed = sorted(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return "CPU affinity unknown"
    if len(allowed) == 1:
        return "pinned to CPU %d" % allowed[0]
    return "not pinned (%d CPUs allowed; use taskset -c N or --cpu N)" % len(allowed)


def versions_line(libraries):
    return ", ".join("%s %s" % (name, library.version) for name, library in libraries.items())


def report(libraries, docs, results, memory, settings):
    out = []
    out.append("# quarl benchmark")
    out.append("")
    out.append("Python %s (%s) on %s, %s; %d repeats, samples of at least %g ms; %s; %.0f s."
               % (settings["python"], settings["implementation"], settings["cpu"],
                  settings["pinning"], settings["repeat"], settings["min_sample_ms"], settings["documents"],
                  settings["wall_seconds"]))
    out.append("Libraries: " + versions_line(libraries) + ".")
    out.append("Overhead of the timing loop with an empty call (id(x)): %.0f ns per call."
               % (settings["call_floor_s"] * 1e9))
    out.append("")
    out.extend("- " + line for line in COMMON_NOTES)
    out.extend("- " + MODE_NOTES[mode] for mode in results)
    corpus, tiny = corpus_docs(docs), tiny_docs(docs)
    for mode, by_operation in results.items():
        out.append("")
        out.append("## summary, %s: geometric mean of library time / quarl time" % MODE_TITLES[mode])
        out.append("")
        out.append(summary_table(by_operation, docs))
        if corpus:
            for operation in OPERATIONS:
                by_document = {d.name: by_operation[operation][d.name] for d in corpus}
                out.append("")
                out.append("## %s, %s%s" % (OPERATION_TITLES[operation], MODE_TITLES[mode],
                                            OPERATION_DETAILS[operation]))
                out.append("")
                out.append(operation_table(by_document, corpus, library_order(by_document)))
                out.append("")
                out.extend("- " + line for line in OPERATION_NOTES[operation] + mismatch_notes(by_document)
                           + error_notes(by_document) + unsteady_notes(by_document))
        if tiny:
            names = []
            for operation in OPERATIONS:
                names += [n for n in library_order(by_operation[operation]) if n not in names]
            out.append("")
            out.append("## tiny documents, %s" % MODE_TITLES[mode])
            out.append("")
            out.append(tiny_table(by_operation, tiny, names))
            for operation in OPERATIONS:
                by_document = {d.name: by_operation[operation][d.name] for d in tiny}
                out.extend("- %s: %s" % (OPERATION_TITLES[operation], line) for line in
                           mismatch_notes(by_document) + error_notes(by_document)
                           + unsteady_notes(by_document))
    if memory is not None:
        names = [name for name in libraries if libraries[name].functions["decode"] is not None]
        out.append("")
        out.append("## decode from str, peak memory (tracemalloc)")
        out.append("")
        out.append(memory_table(memory, corpus, names))
        out.append("")
        out.append("- Peak of traced allocations during one decode after a warm-up decode, the result "
                   "included; (N.NN) = peak / json's peak.")
        out.append("- tracemalloc sees only memory taken through Python's allocators; a library's own "
                   "malloc (e.g. a parser's scratch buffers) is not counted.")
        names = [name for name in libraries if libraries[name].functions["encode"] is not None]
        # A run saved before encode's peak was measured has none to show.
        if any("encode_peak_bytes" in entry or "encode_error" in entry
               for document in corpus for entry in memory[document.name].values()):
            out.append("")
            out.append("## encode, each library's defaults, peak memory (tracemalloc)")
            out.append("")
            out.append(memory_table(memory, corpus, names, encode=True))
            out.append("")
            out.append("- Peak of traced allocations during one encode of a fresh copy of the objects, "
                       "after a warm-up encode, the result included; (N.NN) = peak / the size of the "
                       "library's own result (sys.getsizeof).")
    return "\n".join(out)


def machine_info():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": cpu, "cores": os.cpu_count(), "machine": platform.machine(),
            "system": platform.platform(), "pinning": pinning()}


def run_environment():
    """What the report says of the interpreter and the machine, taken
    when the run is made (a report redrawn later keeps them)."""
    return {"python": platform.python_version(), "implementation": platform.python_implementation(),
            "cpu": machine_info()["cpu"], "pinning": pinning(),
            "date": time.strftime("%Y-%m-%d", time.gmtime())}


def results_json(libraries, docs, results, memory, settings):
    modes = {}
    for mode, by_operation in results.items():
        modes[mode] = {}
        for operation, by_document in by_operation.items():
            modes[mode][operation] = {}
            for name, cells in by_document.items():
                modes[mode][operation][name] = {
                    library: {"median_s": cell.median, "samples_s": cell.samples, "inner_loops": cell.inner,
                              "ratio_to_quarl": ratio(cells, library),
                              "paired_ratio_to_quarl": paired_ratio(cells, library), "error": cell.error,
                              "matches_json": not cell.mismatch}
                    for library, cell in cells.items()}
    return {
        "python": {"version": platform.python_version(), "implementation": platform.python_implementation(),
                   "executable": sys.executable},
        "machine": machine_info(),
        "settings": settings,
        "versions": {name: library.version for name, library in libraries.items()},
        "documents": {document.name: {"bytes": document.size, "tiny": document.tiny} for document in docs},
        "ratio_meaning": "library median time / quarl median time (above 1: quarl is faster)",
        "results": modes,
        "memory": memory,
    }


# ----------------------------------------------------------------------------
# The README's Speed figures


def readme_section(libraries, docs, by_operation, settings):
    """The generated part of the README's Speed section: the run's
    conditions, the geometric means (fresh inputs), orjson per file and
    how far quarl stands from the marshal floor."""
    corpus, tiny = corpus_docs(docs), tiny_docs(docs)
    names = peers_of(by_operation)
    peers = [name for name in names if name != FLOOR]
    # A library's name and version stay on one line when wrapped.
    versions = ", ".join("%s\0%s" % (DISTRIBUTIONS.get(name, name), libraries[name].version)
                         for name in ["quarl"] + peers if name != "json")
    out = []
    text = ("One run (%s) with CPython %s on %s, %s, over %s, a fresh input per call; versions: %s. "
            "Each figure is a library's median time divided by quarl's (above 1: quarl is faster), as "
            "the geometric mean over the files"
            % (settings.get("date", "undated"), settings["python"], settings["cpu"],
               "pinned to one core" if settings["pinning"].startswith("pinned") else "not pinned",
               settings["documents"], versions))
    if tiny:
        text += (" or, in the rows so named, over the tiny documents `[1,2,3]`, `{\"a\":1}` and a %d-byte "
                 "record" % max(d.size for d in tiny))
    out.extend(line.replace("\0", " ")
               for line in textwrap.wrap(text + ".", 78, break_on_hyphens=False, break_long_words=False))
    out.append("")
    rows = []
    for group, label in ((corpus, "%s"), (tiny, "tiny documents: %s")):
        rows += [[label % SHORT_TITLES[operation]]
                 + [format_ratio(mean_ratio(by_operation[operation], group, name)) for name in names]
                 for operation in OPERATIONS if group]
    out.append(markdown_table(["operation"] + [header_name(name) for name in names], rows))
    if FLOOR in names and corpus:
        floors = [(operation, mean_ratio(by_operation[operation], corpus, FLOOR)) for operation in OPERATIONS]
        parts = ["%.2f× on %s" % (1 / value, SHORT_TITLES[operation]) for operation, value in floors if value]
        parts[0] = parts[0].replace("× on", "× marshal's time on", 1)
        out.append("")
        out.extend(textwrap.wrap(
            "The floor is `marshal`: `marshal.loads` builds and `marshal.dumps` walks the same Python "
            "objects with no JSON text to read or write. Over the files (geometric means), quarl takes %s."
            % (", ".join(parts[:-1]) + " and " + parts[-1] if len(parts) > 1 else parts[0]),
            78, break_on_hyphens=False, break_long_words=False))
    if "orjson" in names and corpus:
        out.append("")
        out.append("orjson, the closest peer, file by file (orjson's time / quarl's):")
        out.append("")
        rows = [[d.name, format_size(d.size)]
                + [format_ratio(ratio(by_operation[operation][d.name], "orjson")) for operation in OPERATIONS]
                for d in corpus]
        out.append(markdown_table(["file", "size"] + [SHORT_TITLES[op] for op in OPERATIONS], rows))
    return "\n".join(out)


def replace_readme_section(text, section):
    """The text with what stands between the markers replaced by the
    section; a text without both markers in order is refused."""
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        raise SystemExit("bench: the README has no %r ... %r block to rewrite" % (README_BEGIN, README_END))
    return text[:begin + len(README_BEGIN)] + "\n" + section + "\n" + text[end:]


# ----------------------------------------------------------------------------
# The chart

# One colour per library, the same in every panel.
COLOURS = {
    "json": "#7f7f7f",
    "orjson": "#d62728",
    "msgspec": "#1f77b4",
    "rapidjson": "#2ca02c",
    "simplejson": "#bcbd22",
    "simdjson": "#9467bd",
    "yyjson": "#ff7f0e",
}
OTHER_COLOUR = "#17becf"


def minor_tick_label(value, _position):
    """Labels only the 2s and 5s of each decade, so a log axis stays legible."""
    leading = value / 10 ** math.floor(math.log10(value) + 1e-9)
    return "%g" % value if round(leading) in (2, 5) and abs(leading - round(leading)) < 1e-6 else ""


def draw_groups(axis, groups, peers, value_labels=False):
    """Bars from 1 to each ratio, one group per entry of groups (a label
    and its ratio per library), and the floor as a dashed black mark
    across its group. Returns the ratios drawn."""
    width = 0.8 / max(1, len(peers))
    drawn = []
    for index, (_, ratios) in enumerate(groups):
        for offset, name in enumerate(peers):
            value = ratios.get(name)
            if value is None:
                continue
            position = index + (offset - (len(peers) - 1) / 2) * width
            axis.bar(position, value - 1.0, width * 0.92, bottom=1.0, color=COLOURS.get(name, OTHER_COLOUR),
                     label=name if name not in axis.get_legend_handles_labels()[1] else None)
            drawn.append(value)
            if value_labels:
                axis.annotate("%.2f" % value, (position, value), xytext=(0, 2 if value >= 1 else -2),
                              textcoords="offset points", ha="center", va="bottom" if value >= 1 else "top",
                              fontsize=6, rotation=90)
        floor = ratios.get(FLOOR)
        if floor is not None:
            axis.hlines(floor, index - 0.45, index + 0.45, colors="black", linestyles=(0, (3, 1.5)),
                        linewidth=1.6, label="marshal (floor)"
                        if "marshal (floor)" not in axis.get_legend_handles_labels()[1] else None)
            drawn.append(floor)
    return drawn


def finish_axis(axis, groups, drawn, title, ticker, room=1.25):
    axis.axhline(1.0, color="black", linewidth=0.9)
    axis.set_yscale("log")
    if drawn:
        low, high = min(drawn + [1.0]), max(drawn + [1.0])
        axis.set_ylim(low / room, high * room)
    axis.yaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: "%g" % value))
    axis.yaxis.set_minor_formatter(ticker.FuncFormatter(minor_tick_label))
    axis.tick_params(axis="y", which="minor", labelsize=7)
    axis.set_xticks(range(len(groups)))
    axis.set_xticklabels([label for label, _ in groups], rotation=25, ha="right", fontsize=8)
    axis.set_xlim(-0.6, len(groups) - 0.4)
    axis.set_ylabel("library time / quarl's")
    axis.set_title(title, fontsize=10)
    axis.grid(axis="y", which="both", linewidth=0.3, alpha=0.5)


def plot_ratios(results, docs, path, libraries=None):
    """One column per input mode; a panel per operation over the corpus
    files, one over the tiny documents, one of the geometric means."""
    import matplotlib  # only when a plot is asked for
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import ticker

    corpus, tiny = corpus_docs(docs), tiny_docs(docs)
    panels = (list(OPERATIONS) if corpus else []) + (["tiny"] if tiny else []) + (["means"] if corpus else [])
    modes = list(results)
    groups_wide = max(len(corpus), 4 * len(tiny), len(OPERATIONS))
    figure, axes = plt.subplots(len(panels), len(modes), squeeze=False,
                                figsize=(max(8.0, 0.75 * groups_wide + 2.5) * len(modes), 3.3 * len(panels)))
    for column, mode in enumerate(modes):
        by_operation = results[mode]
        peers = [name for name in peers_of(by_operation) if name != FLOOR]
        for row, panel in enumerate(panels):
            axis = axes[row, column]
            if panel in OPERATIONS:
                groups = [(d.name, {name: ratio(by_operation[panel][d.name], name)
                                    for name in peers + [FLOOR] if name in by_operation[panel][d.name]})
                          for d in corpus]
                title = "%s, %s" % (OPERATION_TITLES[panel], MODE_TITLES[mode])
            elif panel == "tiny":
                groups = [("%s: %s" % (OPERATION_TITLES[op].split(",")[0].replace("decode from ", "dec. ")
                                       + (" UTF-8" if op == "encode_utf8" else ""), d.name),
                           {name: ratio(by_operation[op][d.name], name)
                            for name in peers + [FLOOR] if name in by_operation[op][d.name]})
                          for op in OPERATIONS for d in tiny]
                title = "tiny documents, %s" % MODE_TITLES[mode]
            else:
                groups = [(OPERATION_TITLES[op].split(",")[0] + (", UTF-8" if op == "encode_utf8" else ""),
                           {name: mean_ratio(by_operation[op], corpus, name) for name in peers + [FLOOR]})
                          for op in OPERATIONS]
                title = "geometric mean over the %d files, %s" % (len(corpus), MODE_TITLES[mode])
            drawn = draw_groups(axis, groups, peers, value_labels=panel == "means")
            # The means carry their figures, which need room above and below the bars.
            finish_axis(axis, groups, drawn, title + "  (above 1: quarl faster)", ticker,
                        room=1.8 if panel == "means" else 1.25)
    # The panels of one row share their scale, so that the modes compare at a glance.
    for row in axes:
        limits = [axis.get_ylim() for axis in row]
        for axis in row:
            axis.set_ylim(min(low for low, _ in limits), max(high for _, high in limits))
    handles, labels = {}, []
    for axis in axes.flat:
        for handle, label in zip(*axis.get_legend_handles_labels()):
            if label not in handles:
                handles[label] = handle
                labels.append(label)
    figure.legend([handles[label] for label in labels], labels, loc="upper center", ncol=len(labels),
                  fontsize=9, frameon=False)
    caption = "bars: library time / quarl time (log axis, from 1 = quarl)"
    if libraries is not None:
        caption += ";  " + versions_line(libraries)
    figure.text(0.5, 0.002, caption, ha="center", va="bottom", fontsize=7)
    figure.tight_layout(rect=(0, 0.01, 1, 1 - 0.35 / (3.3 * len(panels))))
    figure.savefig(path, dpi=90)
    plt.close(figure)
