#!/usr/bin/env python3
"""Reads LeakSanitizer logs and fails on leaks that quarl's code allocated.

The interpreter leaves many blocks unreachable at exit by design (interned
objects, caches, tracemalloc's bookkeeping); those would drown a plain report.
A leak counts here when a frame of its allocation stack lies in the project's
own sources. Needs full stacks (ASAN_OPTIONS fast_unwind_on_malloc=0), since
the interpreter is built without frame pointers.
"""

import pathlib
import re
import sys

OWN_SOURCES = re.compile(r" in \S+ \S*/(?:module|engine)/[\w/]+\.(?:cpp|h):\d+")
# tracemalloc keeps a traceback per traced block in its own raw memory; those
# show the traced allocation's caller (possibly ours) but are not our leaks.
TRACEMALLOC_BOOKKEEPING = re.compile(r" in (?:traceback_new|tracemalloc_add_trace) ")
LEAK_HEADER = re.compile(r"^(?:Direct|Indirect) leak of ", re.M)


def own_leaks(text: str) -> list[str]:
    starts = [m.start() for m in LEAK_HEADER.finditer(text)] + [len(text)]
    blocks = (text[a:b].strip() for a, b in zip(starts, starts[1:]))
    return [
        b for b in blocks
        if OWN_SOURCES.search(b) and not TRACEMALLOC_BOOKKEEPING.search(b)
    ]


def main(folder: str) -> int:
    logs = sorted(pathlib.Path(folder).glob("*"))
    found = [(log, leak) for log in logs for leak in own_leaks(log.read_text(errors="replace"))]
    errors = [log for log in logs if "ERROR: AddressSanitizer" in log.read_text(errors="replace")]
    for log, leak in found:
        print(f"{log.name}:\n{leak}\n")
    for log in errors:
        print(f"{log.name}: AddressSanitizer error\n{log.read_text(errors='replace')}")
    print(f"leak report: {len(logs)} log(s), {len(found)} leak(s) from quarl's code, "
          f"{len(errors)} other error report(s)")
    return 1 if found or errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
