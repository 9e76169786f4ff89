"""Interpreters with their own GIL, two at once against one: values per second
of uuid4() and uuid4_bulk(1000) in subinterpreters, each run from a thread of
its own, beside the standard library's uuid4 in the same interpreters and,
with --floors, the C probe's bare vDSO getrandom loop (one 16-byte request per
value, the floor of both calls) in one and two threads."""

from __future__ import annotations

import gc
import threading
import time
from collections.abc import Callable
from typing import Any

from .floors import GetrandomProbe
from .harness import Settings, wall_time

# Each workload: the code that imports it in the interpreter once, the code
# that makes N values (N is bound before it runs), and its name in the report.
WORKLOADS = (
    ("kestrand uuid4()", "import kestrand; make = kestrand.uuid4",
     "for _ in range(N): make()"),
    ("kestrand uuid4_bulk(1000)", "import kestrand; make = kestrand.uuid4_bulk",
     "for _ in range(N // 1000): make(1000)"),
    ("uuid.uuid4()", "import uuid; make = uuid.uuid4",
     "for _ in range(N): make()"),
)


class Isolated:
    """Create, run code in and close an interpreter with its own GIL, by
    whatever the running Python offers; `missing` says why when none."""

    def __init__(self) -> None:
        self.missing = ""
        try:
            from concurrent import interpreters  # 3.14 and later

            self.create: Callable[[], Any] = interpreters.create
            self.run: Callable[[Any, str], None] = lambda i, code: i.exec(code)
            self.close: Callable[[Any], None] = lambda i: i.close()
            return
        except ImportError:
            pass
        try:
            import _interpreters  # 3.13

            def run13(i: Any, code: str) -> None:
                failure = _interpreters.exec(i, code)
                if failure is not None:
                    raise RuntimeError(failure.formatted)

            self.create = lambda: _interpreters.create("isolated")
            self.run = run13
            self.close = _interpreters.destroy
            return
        except ImportError:
            pass
        try:
            import _xxsubinterpreters  # 3.12

            self.create = lambda: _xxsubinterpreters.create(isolated=True)
            self.run = _xxsubinterpreters.run_string
            self.close = _xxsubinterpreters.destroy
        except ImportError:
            self.missing = "this Python offers no subinterpreters"


def _values_per_second(api: Isolated, interps: list[Any], work: str, n: int) -> float:
    barrier = threading.Barrier(len(interps) + 1)
    failures: list[BaseException] = []

    def drive(interp: Any) -> None:
        barrier.wait()
        try:
            api.run(interp, f"N = {n}\n{work}")
        except BaseException as failure:  # reported after the join
            failures.append(failure)

    threads = [threading.Thread(target=drive, args=(i,)) for i in interps]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if failures:
        raise failures[0]
    return len(interps) * n / elapsed


def _rate(value: float) -> str:
    return f"{value / 1e6:6.2f} M/s"


def interpreter_report(settings: Settings, probe: GetrandomProbe | None) -> str:
    lines = ["\nTwo interpreters with their own GIL at once vs one (values per second, best round):"]
    api = Isolated()
    if api.missing:
        return "\n".join(lines + [f"  n/a: {api.missing}"])
    n = settings.big_n * 10
    rounds = max(settings.rounds, 5)
    floor_two = None
    if probe is not None and probe.run_vdso is not None:
        vdso = probe.run_vdso
        floor_one = max(n / wall_time(lambda: vdso(n), 1) for _ in range(rounds))
        floor_two = max(2 * n / wall_time(lambda: vdso(n), 2) for _ in range(rounds))
        lines.append(f"  {'vDSO getrandom, 16 bytes (C probe, threads)':46} one {_rate(floor_one)}"
                     f"  two {_rate(floor_two)}  ({floor_two / floor_one:.2f}x)")
    for name, setup, work in WORKLOADS:
        interps = [api.create() for _ in range(2)]
        try:
            for interp in interps:
                api.run(interp, setup)
            one = two = 0.0
            for _ in range(rounds):
                gc.collect()
                one = max(one, _values_per_second(api, interps[:1], work, n))
                two = max(two, _values_per_second(api, interps, work, n))
        except Exception as failure:  # a contender that cannot run there
            lines.append(f"  {name:46} n/a: {str(failure).strip().splitlines()[-1][:80]}")
            continue
        finally:
            for interp in interps:
                api.close(interp)
        of_floor = f", {two / floor_two:.0%} of the C loop in two threads" if floor_two else ""
        lines.append(f"  {name:46} one {_rate(one)}  two {_rate(two)}  ({two / one:.2f}x{of_floor})")
    return "\n".join(lines)
