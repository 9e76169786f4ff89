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

WORKLOADS = {
    "bulk values and strings": (
        "[lambda: kestrand.uuid4_bulk(200000), lambda: kestrand.uuid7_as_strings_bulk(200000)]"
    ),
    "single and bulk mixed": (
        "[lambda: [kestrand.uuid7() for _ in range(1000)], lambda: kestrand.uuid7_bulk(50000),"
        " lambda: kestrand.uuid4_as_strings_bulk(50000)]"
    ),
    # Python code that a call runs (an __index__ of the int= form): the lock
    # is taken back by the interpreter's own loop, and on 3.12 and 3.13 the
    # thread's end unwinds through the call's entry guard, which must let it
    # pass.
    "python code inside a call": (
        "[lambda: kestrand.UUID(int=type('Slow', (), {'__index__': lambda self: len([i for i in range(300000)])})())]"
    ),
}


@pytest.mark.parametrize("workload", sorted(WORKLOADS))
def test_exit_with_daemon_threads_in_bulk_calls_never_aborts(workload):
    script = SCRIPT.format(calls=WORKLOADS[workload])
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
            if run.returncode != 0 or err:
                failures.append((run.returncode, err[-500:]))
    assert failures == []
