"""Bulk calls that end part way: Ctrl-C during a long call, and an item that
cannot be made. Each runs in a fresh interpreter. Failures of the operating
system part way are in test_generators_failures.py.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import sysconfig
import textwrap
import time

import pytest

from os_shim import PANIC, UNDER_ASAN
from public_functions import BULK_NAMES, BY_NAME

MB = 1 << 20
HANG = 600  # seconds after which a child counts as hung
FREE_THREADED = sysconfig.get_config_var("Py_GIL_DISABLED") == 1


def resident_bytes(pid: int | str = "self") -> int:
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def child_env() -> dict[str, str]:
    # The child imports the same build of the module as this process.
    return {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}


INTERRUPTED_CHILD = textwrap.dedent(
    """
    import os, signal, sys
    import kestrand

    # Whoever started the test may have left SIGINT ignored (a background
    # job, nohup), which the child would inherit and never raise on.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def resident_bytes():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def peak_bytes():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

    make = getattr(kestrand, sys.argv[1])
    blocks = sys.getallocatedblocks()
    before = resident_bytes()
    print(before, flush=True)
    try:
        make(40_000_000)
    except KeyboardInterrupt:
        print("interrupted", peak_bytes() - before, resident_bytes() - before, len(make(3)),
              sys.getallocatedblocks() - blocks, flush=True)
    else:
        print("finished", flush=True)
    """
)


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc to see the call under way")
@pytest.mark.parametrize("name", ["uuid4_bulk", "uuid7_as_strings_bulk"])
def test_ctrl_c_ends_a_long_bulk_call(name):
    # The signal is sent once the call's items hold 128 MB, so it lands inside
    # the call however fast the machine is. The whole call would take 2 GB
    # (objects) or 3 GB (strings): a peak far below that shows the call ended
    # when the signal came, and not when a KeyboardInterrupt raised once it had
    # returned would. The deadlines only keep a hang from stalling the run:
    # ten minutes, as an emulated interpreter on a loaded machine has taken
    # over two to make its first 128 MB.
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_CHILD, name],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=child_env(),
    )
    try:
        before = int(child.stdout.readline())
        deadline = time.monotonic() + HANG
        while resident_bytes(child.pid) - before < 128 * MB:
            assert child.poll() is None, child.communicate()
            assert time.monotonic() < deadline, f"the call made under 128 MB in {HANG} s"
            time.sleep(0.002)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=HANG)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    word, peak, kept, length, kept_blocks = out.split()
    assert word == "interrupted"
    assert int(peak) < 1024 * MB
    assert int(length) == 3  # the module works afterwards
    # What the call had made is gone with it: the 128 MB were millions of
    # blocks. A free-threaded interpreter's allocator keeps freed pages
    # resident, so there the blocks still in use are counted.
    if FREE_THREADED:
        assert int(kept_blocks) < 1 << 16
    elif not UNDER_ASAN:  # which keeps freed memory in quarantine
        assert int(kept) < 64 * MB


# Allocations counted from set_nomemory: the list, then one per item; the
# 10 000th falls past the first chunk. Only that one fails.
NO_MEMORY_CHILD = textwrap.dedent(
    """
    import json, sys
    import _testcapi
    import kestrand

    make = getattr(kestrand, sys.argv[1])

    def fail_once():
        _testcapi.set_nomemory(10_000, 10_001)
        try:
            make(20_000)
        except BaseException as error:
            caught = error
        else:
            caught = None
        finally:
            _testcapi.remove_mem_hooks()
        return None if caught is None else [f"{type(caught).__module__}.{type(caught).__qualname__}",
                                            list(caught.args)]

    outcomes = [fail_once() for _ in range(3)]
    blocks = sys.getallocatedblocks()
    outcomes += [fail_once() for _ in range(10)]
    blocks = sys.getallocatedblocks() - blocks
    print(json.dumps({"outcomes": outcomes, "blocks": blocks, "again": len(make(5000))}))
    """
)


@pytest.mark.parametrize(
    "name, raised",
    # A str the interpreter cannot make is an internal failure.
    [(name, [PANIC, ["Python API call failed"]] if BY_NAME[name].strings else ["builtins.MemoryError", []])
     for name in BULK_NAMES],
)
def test_item_that_cannot_be_made_fails_the_whole_call(name, raised):
    pytest.importorskip("_testcapi")
    proc = subprocess.run(
        [sys.executable, "-c", NO_MEMORY_CHILD, name],
        capture_output=True,
        text=True,
        env=child_env(),
        timeout=300,
    )
    assert proc.returncode == 0, proc.stderr
    import json

    result = json.loads(proc.stdout)
    assert result["outcomes"] == [raised] * 13
    # Ten failed calls, each after some ten thousand items: none is kept.
    assert abs(result["blocks"]) < 1000
    assert result["again"] == 5000


# The handler runs between chunks because the signal is sent while a chunk is
# being made, not because some time has passed: a second thread sends it, and
# that thread runs only while the main thread has let the interpreter lock go.
# With a switch interval longer than any run, the main thread never hands the
# lock over in its own Python code, only when the call releases it for a
# chunk; the signal is then handled at the next boundary, or once the call is
# over if it came during the last chunk. Each run of the handler asks for the
# next signal, so the handler runs at chunk boundaries all through the call.
HANDLER_CHILD = textwrap.dedent(
    """
    import gc, signal, sys, threading
    import kestrand
    from refcounts import references

    COUNT = int(sys.argv[1])
    made = []  # the handler's own values
    items_seen = []  # how many of the call's items existed at each run of the handler
    calling = False
    asked = threading.Event()
    main_thread = threading.get_ident()

    def class_references():
        return references(kestrand.UUID)

    def call_items():
        # Each UUID holds a reference to its class: those that are not the
        # handler's own are the call's.
        return class_references() - before - len(made)

    def look_at_every_list(signum, frame):
        items_seen.append(call_items())
        # What a profiler or a debugging handler might do: reach every list.
        for seen in gc.get_objects():
            if type(seen) is list:
                [*seen]
        # And make values on the thread whose call holds its random state.
        made.append(kestrand.uuid4())
        made.extend(kestrand.uuid4_bulk(3))
        # The next signal only once this one is handled (one handled inside the
        # handler would ask for another, without end); none once the call is over.
        if calling:
            asked.set()

    def signal_in_a_chunk():
        while True:
            asked.wait()
            asked.clear()
            if not calling:
                return
            # Holding the lock here means the main thread is inside a chunk.
            signal.pthread_kill(main_thread, signal.SIGALRM)

    signal.signal(signal.SIGALRM, look_at_every_list)
    sys.setswitchinterval(3600)
    sender = threading.Thread(target=signal_in_a_chunk)
    sender.start()
    before = class_references()
    calling = True
    asked.set()
    items = kestrand.uuid4_bulk(COUNT)
    calling = False
    asked.set()
    sender.join()
    every = {item.int for item in items} | {item.int for item in made}
    print(sum(0 < seen < COUNT for seen in items_seen), len(items), sum(item is None for item in items),
          len(every) == len(items) + len(made), all(item.version == 4 for item in made))
    """
)

# A million items: 256 chunks of the call's 4096, so 255 boundaries at which
# the handler may run.
HANDLER_COUNT = 1 << 20


def test_signal_handlers_between_chunks_see_no_empty_slot_and_make_values():
    # Handlers run between chunks, while the list still has empty slots; a
    # handler that reached the list then would read a null item.
    proc = subprocess.run(
        [sys.executable, "-c", HANDLER_CHILD, str(HANDLER_COUNT)],
        capture_output=True, text=True, env=child_env(), timeout=HANG,
    )
    assert proc.returncode == 0, proc.stderr
    between_chunks, length, nones, distinct, version_4 = proc.stdout.split()
    # Runs of the handler that saw some of the call's items, but not all.
    assert int(between_chunks) >= 1
    assert (int(length), int(nones)) == (HANDLER_COUNT, 0)
    # The handler's own values are good ones, none repeated in the list.
    assert (distinct, version_4) == ("True", "True")
