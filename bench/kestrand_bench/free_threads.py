"""Calls per second from 1, 2 and 4 threads at once, for a free-threaded
interpreter (python3.14t, say), where threads run Python code in parallel:
kestrand beside uuid_utils and the standard library on the same interpreter,
in one run.

Each thread makes the same number of calls with arguments of its own (its
own text to parse, its own UUID to format): threads that shared one argument
would measure the interpreter's contention on that object's reference count,
not the library's. The calls run in a C loop (map or starmap drained into a
zero-length deque), so no bytecode runs between them. Every thread count is
timed once per round, the rounds interleaved, and the best round kept.
"""

from __future__ import annotations

import gc
import sys
import sysconfig
import uuid as std
from collections import deque
from collections.abc import Callable
from itertools import repeat, starmap
from typing import Any

from .contenders import SAMPLE_HEX, kfunc, kestrand, uuid_utils
from .harness import Settings, note_spread, wall_time

THREAD_COUNTS = (1, 2, 4)
BULK_N = 1000


def drain(fn: Callable[..., Any], args: tuple[Any, ...], calls: int) -> Callable[[], None]:
    """A thunk making `calls` calls of fn(*args) in a C loop."""
    return lambda: deque(starmap(fn, repeat(args, calls)), 0)


# A case: its label and, per contender, a maker of one thread's work: given
# the number of calls, a thunk that makes them with that thread's own
# arguments. The bulk cases count items, not calls.
Work = Callable[[int], Callable[[], None]]


def own_text() -> str:
    """SAMPLE_HEX as a str object no other thread holds."""
    return "".join(list(SAMPLE_HEX))


def single(fn: Callable[..., Any] | None) -> Work | None:
    return None if fn is None else (lambda calls: drain(fn, (), calls))


def parse(cls: Any) -> Work | None:
    return None if cls is None else (lambda calls: drain(cls, (own_text(),), calls))


def format_(cls: Any) -> Work | None:
    return None if cls is None else (lambda calls: drain(str, (cls(own_text()),), calls))


def bulk(fn: Callable[..., Any] | None) -> Work | None:
    return None if fn is None else (lambda items: drain(fn, (BULK_N,), max(1, items // BULK_N)))


def cases() -> list[tuple[str, dict[str, Work | None]]]:
    peer = uuid_utils
    k_uuid = kfunc("UUID")
    return [
        ("uuid4()", {"kestrand": single(kfunc("uuid4")), "stdlib": single(std.uuid4),
                     "uuid_utils": single(getattr(peer, "uuid4", None))}),
        ("uuid7()", {"kestrand": single(kfunc("uuid7")), "stdlib": single(getattr(std, "uuid7", None)),
                     "uuid_utils": single(getattr(peer, "uuid7", None))}),
        ("uuid1()", {"kestrand": single(kfunc("uuid1")), "stdlib": single(std.uuid1),
                     "uuid_utils": single(getattr(peer, "uuid1", None))}),
        ("UUID(str)", {"kestrand": parse(k_uuid), "stdlib": parse(std.UUID),
                       "uuid_utils": parse(getattr(peer, "UUID", None))}),
        ("str(u)", {"kestrand": format_(k_uuid), "stdlib": format_(std.UUID),
                    "uuid_utils": format_(getattr(peer, "UUID", None))}),
        (f"uuid4_bulk({BULK_N}), per item", {"kestrand": bulk(kfunc("uuid4_bulk"))}),
        (f"uuid7_bulk({BULK_N}), per item", {"kestrand": bulk(kfunc("uuid7_bulk"))}),
        (f"uuid4_as_strings_bulk({BULK_N}), per item", {"kestrand": bulk(kfunc("uuid4_as_strings_bulk"))}),
    ]


def calls_for(work: Work, target: float) -> int:
    """Calls that keep one thread busy for about `target` seconds."""
    calls = 1000
    while True:
        elapsed = wall_time(work(calls), 1)
        if elapsed >= target / 4 or calls >= 10**8:
            return max(1000, int(calls * target / max(elapsed, 1e-9)))
        calls *= 4


def rates(work: Work, settings: Settings) -> dict[int, float]:
    """Calls per second, all threads together, for each thread count: the
    best of the interleaved rounds."""
    calls = calls_for(work, 0.05 if settings.quick else 0.2)
    best: dict[int, float] = {}
    rounds: dict[int, list[float]] = {t: [] for t in THREAD_COUNTS}
    for _ in range(max(settings.rounds, 5)):
        for threads in THREAD_COUNTS:
            thunks = [work(calls) for _ in range(threads)]
            gc.collect()
            elapsed = wall_time(lambda: thunks.pop()(), threads)
            rounds[threads].append(elapsed)
            best[threads] = max(best.get(threads, 0.0), threads * calls / elapsed)
    for times in rounds.values():
        note_spread(times)
    return best


def fmt_rate(rate: float | None) -> str:
    return "n/a" if rate is None else f"{rate / 1e6:.2f} M/s"


def free_thread_report(settings: Settings) -> str:
    gil_off = bool(sysconfig.get_config_var("Py_GIL_DISABLED")) and not sys._is_gil_enabled()
    lines = [
        "\nThreads at once on this interpreter: calls per second, all threads together, best round;"
        " xN is against one thread of the same library (2 threads: 2.00x is perfect scaling)",
    ]
    if not gil_off:
        lines.append("  (this interpreter runs with a GIL: only the bulk calls can run in parallel)")
    contenders = [c for c, mod in (("kestrand", kestrand), ("uuid_utils", uuid_utils), ("stdlib", std))
                  if mod is not None]
    header = ["case"] + [f"{c} 1 thread" if t == 1 else f"{t} threads"
                         for c in contenders for t in THREAD_COUNTS]
    body = []
    for label, works in cases():
        row = [label]
        for contender in contenders:
            work = works.get(contender)
            if work is None:
                row += ["-"] * len(THREAD_COUNTS)
                continue
            print(f"  threads: {label} {contender}", file=sys.stderr, flush=True)
            measured = rates(work, settings)
            one = measured[1]
            row.append(fmt_rate(one))
            row += [f"{measured[t] / one:.2f}x" for t in THREAD_COUNTS[1:]]
        body.append(row)
    widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header))]

    def join(row: list[str]) -> str:
        return "  ".join([row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])])

    rule = "-" * len(join(header))
    lines += [rule, join(header), rule] + [join(r) for r in body] + [rule]
    return "\n".join(lines)
