"""The interpreter exits while daemon threads are still making values.

3.12 and 3.13 end a thread that asks for the interpreter lock back during
finalization with pthread_exit; a thread coming back from a bulk call's
released section then meets it. The process must end as Python ends it:
status 0 and nothing on stderr. Each run races the exit against the threads,
so the runs are many, and any one abort fails the test.
"""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

# Runs per workload. Under emulation a run costs seconds, and the arm64
# suites run fewer (tests/arm64/in_tree_installed.sh); the native runs keep 50.
RUNS = int(os.environ.get("KESTRAND_SHUTDOWN_RUNS", "50"))
BATCH = 10

# The main thread waits until every worker has finished one call, so the
# workers are inside their loops (mostly in released sections) when it returns.
# A worker waiting for the lock is otherwise woken during finalization only
# when the main thread happens to let it go: the waker's finalizer, run as
# the main module is torn down, lets it go for a while in every run.
SCRIPT = """
import threading
import time
import kestrand

def slow():
    return len([i for i in range(300000)])

{setup}
calls = {calls}
started = threading.Barrier(len(calls) + 1)

class Waker:
    def __del__(self, sleep=time.sleep):
        sleep(0.05)

waker = Waker()

def work(call):
    call()
    started.wait()
    while True:
        call()

for call in calls:
    threading.Thread(target=work, args=(call,), daemon=True).start()
started.wait()
"""

# name: (setup, calls). A thread ended inside Python code that a call runs
# must leave the call's references alone: on 3.12 and 3.13 its frames are
# unwound with no thread state while the main thread finalizes.
WORKLOADS = {
    "bulk values and strings": (
        "",
        "[lambda: kestrand.uuid4_bulk(200000), lambda: kestrand.uuid7_as_strings_bulk(200000)]",
    ),
    "single and bulk mixed": (
        "",
        "[lambda: [kestrand.uuid7() for _ in range(1000)], lambda: kestrand.uuid7_bulk(50000),"
        " lambda: kestrand.uuid4_as_strings_bulk(50000)]",
    ),
    "python code inside a call": (
        "class Slow:\n    def __index__(self):\n        return slow()",
        "[lambda: kestrand.UUID(int=Slow())]",
    ),
    "uuid1 with a slow getnode": (
        "import uuid\nuuid.getnode = lambda: slow() + 0x0123456789ab",
        "[kestrand.uuid1]",
    ),
    "a replaced __init__": (
        "def init(self, *args, **kwargs):\n    slow()\nkestrand.UUID.__init__ = init",
        "[lambda: kestrand.UUID(int=12345)]",
    ),
    # The interpreter refuses the class's own __new__ from a replacement
    # (its safety check on static bases), so this one makes its value itself.
    "a replaced __new__": (
        "def new(cls, *args, **kwargs):\n    slow()\n    return kestrand.uuid7()\n"
        "kestrand.UUID.__new__ = new",
        "[lambda: kestrand.UUID(int=12345)]",
    ),
    # The panic is printed to stderr on every call, which this workload allows.
    # Python's stderr is a StringIO here: a daemon thread ended inside a write
    # to the real one holds its buffer's lock for good, and the interpreter's
    # own flush at exit then fails ("could not acquire lock ... at interpreter
    # shutdown, possibly due to daemon threads"), whatever wrote to it.
    "a PanicException back through Python code": (
        "import io\nimport sys\nsys.stderr = io.StringIO()\n"
        "try:\n    kestrand.uuid4_bulk(1 << 62)\nexcept BaseException as error:\n    Panic = type(error)\n"
        "class Raising:\n    def __index__(self):\n        slow()\n        raise Panic('from Python')\n"
        "def attempt():\n    try:\n        kestrand.UUID(int=Raising())\n    except BaseException:\n        pass",
        "[attempt]",
    ),
}
PRINTS = {"a PanicException back through Python code"}
FATAL = ("Fatal Python error", "terminate called", "Segmentation fault", "Aborted", "core dumped")


@pytest.mark.parametrize("workload", sorted(WORKLOADS))
def test_exit_with_daemon_threads_in_calls_never_aborts(workload):
    setup, calls = WORKLOADS[workload]
    script = SCRIPT.format(setup=setup, calls=calls)
    failures = []
    for start in range(0, RUNS, BATCH):
        runs = [
            subprocess.Popen(
                [sys.executable, "-c", script],
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )
            for _ in range(min(BATCH, RUNS - start))
        ]
        for run in runs:
            out, err = run.communicate(timeout=120)
            quiet_enough = workload in PRINTS or not err
            if run.returncode != 0 or not quiet_enough or any(f in err for f in FATAL):
                fatal = [line for line in err.splitlines() if any(f in line for f in FATAL)]
                failures.append((run.returncode, fatal, err[-500:]))
    assert failures == []
