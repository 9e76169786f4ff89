"""The ThreadSanitizer reports of a run, from the files its log_path option
wrote (one per process: PREFIX.PID), sorted by whose they are.

A report is kestrand's when any frame or location in it lies in the module
(its file name, kestrand.cpython-...so, follows each such frame); every
other report is the interpreter's own. kestrand's reports are printed whole
and fail the run, as does any fatal error of the runtime (a process it
ended); the interpreter's are counted by the function their summary names,
and the first of each is printed with its stacks cut short.

Usage: python reports.py FOLDER     (status 1 when kestrand has a report)
"""

from __future__ import annotations

import re
import sys
from collections import Counter
from pathlib import Path

START = "WARNING: ThreadSanitizer:"
END = "SUMMARY: ThreadSanitizer:"
IN_KESTRAND = re.compile(r"\(kestrand\.cpython-[^)]*\.so\+0x")
FATAL = re.compile(r"FATAL: ThreadSanitizer|ThreadSanitizer: .*(not supported|CHECK failed)")
FRAME = re.compile(r"^\s+#(\d+) ")
BUILD_ID = re.compile(r" \(BuildId: [0-9a-f]+\)")
# Frames kept of each stack of an interpreter's report.
SHORT = 8


def shown(report: str, frames: int | None = None) -> str:
    lines = [BUILD_ID.sub("", line) for line in report.splitlines()]
    if frames is not None:
        lines = [line for line in lines if not (m := FRAME.match(line)) or int(m.group(1)) < frames]
    return "\n".join(lines)


def kind(summary: str) -> str:
    """The kind of report and the function it ends in, without the line."""
    head = re.split(r" [/(]", summary.removeprefix(END).strip(), maxsplit=1)[0]
    return f"{head} in {summary.rsplit(' in ', 1)[-1]}" if " in " in summary else summary


def reports_in(text: str) -> list[str]:
    found, current = [], None
    for line in text.splitlines():
        if START in line:
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith(END):
                found.append("\n".join(current))
                current = None
    if current is not None:
        found.append("\n".join(current))
    return found


def main(folder: str) -> int:
    files = sorted(Path(folder).glob("*"))
    ours: list[tuple[str, str]] = []
    theirs: Counter[str] = Counter()
    first: dict[str, tuple[str, str]] = {}
    fatal: list[tuple[str, str]] = []
    for path in files:
        text = path.read_text(errors="replace")
        fatal += [(path.name, line) for line in text.splitlines() if FATAL.search(line)]
        for report in reports_in(text):
            last = report.splitlines()[-1]
            summary = kind(last) if last.startswith(END) else report.splitlines()[0]
            if IN_KESTRAND.search(report):
                ours.append((path.name, report))
            else:
                theirs[summary] += 1
                first.setdefault(summary, (path.name, report))
    print(f"ThreadSanitizer: {len(files)} processes reported; {len(ours)} reports in kestrand,"
          f" {sum(theirs.values())} in the interpreter alone, {len(fatal)} fatal errors")
    for summary, count in theirs.most_common():
        print(f"  interpreter, {count}x: {summary}")
    for summary, (name, report) in first.items():
        print(f"\n---- the interpreter's, in {name} (first of {theirs[summary]}) ----\n{shown(report, SHORT)}")
    for name, report in ours:
        print(f"\n---- kestrand, in {name} ----\n{shown(report)}")
    for name, line in fatal:
        print(f"\n---- fatal, in {name} ----\n{line}")
    return 1 if ours or fatal else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
