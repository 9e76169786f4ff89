"""Reads the gcov counters of the coverage build trees with gcovr, prints the
line and function coverage of src/ per folder and the lines never run per
file, and fails (gcovr's exit status) when the lines of src/ run fall below
FLOOR per cent. docs/testing.md lists the lines no test can reach.

    python tests/coverage/report.py BUILD_DIR...
"""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "build", "coverage")

# The share of the lines of src/ that the suites reached, rounded down to a
# half per cent, so that a change elsewhere that adds a few lines does not
# fail the stage by a hair; raise it when tests reach more.
FLOOR = 95.5

# Code that runs only on a processor with a given instruction set extension:
# which of it runs depends on the host, so it is left out of the count (the
# C++ unit tests check each variant that the host can run against the
# portable code). SSE2 is part of x86-64, so chacha_sse2.cpp and the
# four-lane code it shares with SSSE3 and AVX always run and are counted.
HOST_DEPENDENT = [
    "src/sources/chacha/chacha_ssse3.cpp",
    "src/sources/chacha/chacha_avx.cpp",
    "src/sources/chacha/chacha_avx2.cpp",
    "src/sources/chacha/chacha_avx512.cpp",
    "src/sources/chacha/chacha_ymm_rows.hpp",
    "src/digest/sha1_shani.cpp",
]


def percent(covered: int, total: int) -> str:
    return f"{100.0 * covered / total:5.1f}" if total else "    -"


def main(build_dirs: list[str]) -> int:
    summary_path = os.path.join(OUT, "summary.json")
    files_path = os.path.join(OUT, "files.txt")
    command = [
        sys.executable, "-m", "gcovr",
        "--root", ROOT,
        "--filter", os.path.join(ROOT, "src") + "/",
        *(option for path in HOST_DEPENDENT for option in ("--exclude", re.escape(os.path.join(ROOT, path)) + "$")),
        # A line of a template counts once, as run when any instance ran it.
        "--merge-lines",
        # gcov can derive a negative count for a branch whose counters a
        # thread was updating when another thread forked and the child wrote
        # its own (the fork tests do this on purpose). gcovr counts it as 0
        # and says so instead of refusing the whole report; a line's own
        # count does not depend on it.
        "--gcov-ignore-parse-errors", "negative_hits.warn_once_per_file",
        "--json-summary", summary_path,
        "--txt", files_path,
        "--fail-under-line", str(FLOOR),
        *build_dirs,
    ]  # fmt: skip
    status = subprocess.run(command, check=False).returncode

    with open(summary_path, encoding="utf-8") as f:
        summary = json.load(f)
    folders: dict[str, list[int]] = defaultdict(lambda: [0, 0, 0, 0])
    for entry in summary["files"]:
        counts = folders[os.path.dirname(entry["filename"])]
        counts[0] += entry["line_covered"]
        counts[1] += entry["line_total"]
        counts[2] += entry["function_covered"]
        counts[3] += entry["function_total"]
    print(f"\n{'folder':<22} {'lines':>11} {'%':>6} {'functions':>11} {'%':>6}")
    rows = sorted(folders.items())
    rows.append(("total", [
        summary["line_covered"], summary["line_total"],
        summary["function_covered"], summary["function_total"],
    ]))  # fmt: skip
    for folder, (lc, lt, fc, ft) in rows:
        print(f"{folder:<22} {lc:>5}/{lt:<5} {percent(lc, lt):>6} {fc:>5}/{ft:<5} {percent(fc, ft):>6}")

    print("\nLines never run, per file (docs/testing.md says why for those no test can reach):")
    with open(files_path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0].startswith("src/") and len(fields) > 4:
                print(line.rstrip())
    if status != 0:
        print(f"\nerror: line coverage of src/ is below the floor of {FLOOR} %", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
