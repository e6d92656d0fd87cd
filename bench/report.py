"""The benchmark's reports: Markdown tables, the JSON record and the bar
chart, made from the cells that bench.py measured."""

import math
import os
import platform
import sys

OPERATIONS = ("decode", "encode", "encode_utf8")
OPERATION_TITLES = {
    "decode": "decode (str -> objects)",
    "encode": "encode, each library's defaults (quarl, json, simplejson, rapidjson: ensure_ascii on)",
    "encode_utf8": "encode, like for like: UTF-8 output (quarl, json, simplejson, rapidjson: "
                   "ensure_ascii=False; json, simplejson: compact separators)",
}
OPERATION_NOTES = {
    "decode": [
        "marshal: marshal.loads of marshal.dumps(obj), a floor for building the same Python objects.",
    ],
    "encode": [
        "orjson and msgspec return bytes (UTF-8, non-ASCII unescaped) and are timed as they are; "
        "the others return str.",
        "json and simplejson write their default ', ' and ': ' separators here.",
        "marshal: marshal.dumps(obj), a floor for walking the same Python objects.",
    ],
    "encode_utf8": [
        "orjson and msgspec return bytes and are timed as they are; the others return str.",
        "marshal: marshal.dumps(obj), a floor for walking the same Python objects.",
    ],
}
COMMON_NOTES = [
    "Median per call over all samples; each sample loops enough calls to take at least "
    "the minimum sample time; freeing each result is part of the call's time.",
    "(N.NNx) = library time / quarl time, so above 1 means quarl is faster.",
    "† the result differs from the standard json's (decoded objects not equal, or the "
    "encoded text does not decode to the same objects); the time is still shown.",
]

FLOOR = "marshal"


def ratio(cells, name):
    """The library's median over quarl's, or None when either is missing."""
    quarl = cells.get("quarl")
    mine = cells[name].median
    if quarl is None or quarl.median is None or mine is None or quarl.median <= 0:
        return None
    return mine / quarl.median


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
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def operation_table(operation, results, docs, names):
    rows = []
    for document in docs:
        cells = results[document.name]
        rows.append([document.name, format_size(document.size)] + [time_cell(cells, name) for name in names])
    means = []
    for name in names:
        ratios = [ratio(results[d.name], name) for d in docs] if name != "quarl" else []
        ratios = [r for r in ratios if r is not None]
        means.append("%.2fx" % geometric_mean(ratios) if ratios else "—")
    rows.append(["**geometric mean x quarl**", ""] + means)
    header = ["file", "size"] + [name + (" (floor)" if name == FLOOR else "") for name in names]
    return markdown_table(header, rows)


def memory_table(memory, docs, names):
    rows = []
    for document in docs:
        row = memory[document.name]
        json_peak = row.get("json", {}).get("peak_bytes")
        cells = []
        for name in names:
            entry = row.get(name)
            if entry is None:
                cells.append("—")
            elif "error" in entry:
                cells.append("error")
            else:
                peak = entry["peak_bytes"]
                share = " (%.2f)" % (peak / json_peak) if json_peak else ""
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


def library_order(by_document):
    """The libraries that took part, in the order of the libraries' table."""
    names = {}
    for cells in by_document.values():
        names.update(dict.fromkeys(cells))
    return list(names)


def report(libraries, docs, results, memory, settings):
    out = []
    out.append("# quarl benchmark")
    out.append("")
    out.append("Python %s on %s; %d repeats, samples of at least %g ms; %s."
               % (platform.python_version(), machine_info()["cpu"], settings["repeat"],
                  settings["min_sample_ms"], settings["documents"]))
    out.append("Libraries: " + ", ".join("%s %s" % (name, library.version)
                                         for name, library in libraries.items()) + ".")
    out.append("")
    out.extend("- " + line for line in COMMON_NOTES)
    for operation in OPERATIONS:
        out.append("")
        out.append("## " + OPERATION_TITLES[operation])
        out.append("")
        out.append(operation_table(operation, results[operation], docs,
                                   library_order(results[operation])))
        out.append("")
        out.extend("- " + line for line in OPERATION_NOTES[operation] + error_notes(results[operation]))
    if memory is not None:
        names = [name for name in libraries if libraries[name].functions["decode"] is not None]
        out.append("")
        out.append("## decode, peak memory (tracemalloc)")
        out.append("")
        out.append(memory_table(memory, docs, names))
        out.append("")
        out.append("- Peak of traced allocations during one decode after a warm-up decode, the result "
                   "included; (N.NN) = peak / json's peak.")
        out.append("- tracemalloc sees only memory taken through Python's allocators; a library's own "
                   "malloc (e.g. a parser's scratch buffers) is not counted.")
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
            "system": platform.platform()}


def results_json(libraries, docs, results, memory, settings):
    operations = {}
    for operation, by_document in results.items():
        operations[operation] = {}
        for name, cells in by_document.items():
            operations[operation][name] = {
                library: {"median_s": cell.median, "samples_s": cell.samples, "inner_loops": cell.inner,
                          "ratio_to_quarl": ratio(cells, library), "error": cell.error,
                          "matches_json": not cell.mismatch}
                for library, cell in cells.items()}
    return {
        "python": {"version": platform.python_version(), "implementation": platform.python_implementation(),
                   "executable": sys.executable},
        "machine": machine_info(),
        "settings": settings,
        "versions": {name: library.version for name, library in libraries.items()},
        "documents": {document.name: {"bytes": document.size} for document in docs},
        "ratio_meaning": "library median time / quarl median time (above 1: quarl is faster)",
        "results": operations,
        "memory": memory,
    }


def minor_tick_label(value, _position):
    """Labels only the 2s and 5s of each decade, so a log axis stays legible."""
    leading = value / 10 ** math.floor(math.log10(value) + 1e-9)
    return "%g" % value if round(leading) in (2, 5) and abs(leading - round(leading)) < 1e-6 else ""


def plot_ratios(results, docs, path):
    import matplotlib  # only when a plot is asked for
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import ticker

    figure, axes = plt.subplots(len(OPERATIONS), 1, figsize=(max(9, 1.1 * len(docs) + 4), 4 * len(OPERATIONS)),
                                squeeze=False)
    for axis, operation in zip(axes[:, 0], OPERATIONS):
        peers = [name for name in library_order(results[operation]) if name != "quarl"]
        width = 0.8 / max(1, len(peers))
        drawn = False
        for offset, name in enumerate(peers):
            bars = [(i + (offset - (len(peers) - 1) / 2) * width, ratio(results[operation][d.name], name))
                    for i, d in enumerate(docs) if name in results[operation][d.name]]
            bars = [(position, value) for position, value in bars if value is not None]
            axis.bar([p for p, _ in bars], [v for _, v in bars], width, label=name)
            drawn = drawn or bool(bars)
        axis.axhline(1.0, color="black", linewidth=0.8)
        if drawn:
            axis.set_yscale("log")
            axis.yaxis.set_major_formatter(ticker.FuncFormatter(lambda value, _: "%g" % value))
            axis.yaxis.set_minor_formatter(ticker.FuncFormatter(minor_tick_label))
        axis.set_xticks(range(len(docs)))
        axis.set_xticklabels([d.name for d in docs], rotation=30, ha="right")
        axis.set_ylabel("time / quarl time (log)")
        axis.set_title(OPERATION_TITLES[operation].split(" (")[0] + "  (above 1: quarl is faster; no bar: no value)",
                       fontsize=10)
        axis.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
