"""One UUID read by several threads while another rewrites it with
__setstate__: every read sees the whole old value, the whole new one, or the
refusal "Already mutably borrowed", never half of each; the writer is never
refused for anything but "Already borrowed". With an interpreter lock the
holds never overlap a copy; on a free-threaded build readers and the writer
really run at once, and this is where a torn read would show.
"""

from __future__ import annotations

import sys
import sysconfig
import threading

import kestrand

# Two values that differ in every byte, so that any mix of them is neither.
OLD = bytes(range(16))
NEW = bytes(255 - b for b in range(16))
TOP = kestrand.UUID(bytes=b"\xff" * 16)  # above both
# Only without an interpreter lock can a read overlap a write, and even
# where holds are unsound a torn read is rare (about one in 70,000 hash()
# reads against a busy writer was seen): there, enough reads to meet several.
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
READERS = 3
READS = 3_500_000 if FREE_THREADED else 20_000  # per reader: over ten million in all
# Readers go on past their reads until the writer has rewritten the value
# this many times, so that reads and writes surely interleave.
WRITES = 200

# Each read: what it gives for OLD and for NEW.
READS_OF = {
    "str": (lambda u: str(u), str(kestrand.UUID(bytes=OLD)), str(kestrand.UUID(bytes=NEW))),
    "int": (lambda u: u.int, int.from_bytes(OLD, "big"), int.from_bytes(NEW, "big")),
    "bytes": (lambda u: u.bytes, OLD, NEW),
    # hash() reads the storage in two words, the likeliest read to tear.
    "hash": (hash, hash(kestrand.UUID(bytes=OLD)), hash(kestrand.UUID(bytes=NEW))),
    "hash again": (hash, hash(kestrand.UUID(bytes=OLD)), hash(kestrand.UUID(bytes=NEW))),
    "hash once more": (hash, hash(kestrand.UUID(bytes=OLD)), hash(kestrand.UUID(bytes=NEW))),
    "copy": (lambda u: u.__copy__().bytes, OLD, NEW),
    "getstate": (lambda u: u.__getstate__(), OLD, NEW),
    # A comparison never raises and never refuses: one that met the writer
    # would answer as for a foreign object, and an ordering would raise.
    "ordering": (lambda u: u < TOP, True, True),
}


def test_readers_never_see_half_a_rewrite():
    shared = kestrand.UUID(bytes=OLD)
    names = list(READS_OF)
    start = threading.Barrier(READERS + 1)
    readers_done = threading.Event()
    torn: list[tuple[str, object]] = []
    refusals: list[str] = []
    writes = {"done": 0, "refused": 0}
    writer_errors: list[str] = []
    writer_stopped = threading.Event()

    def read(index: int) -> None:
        start.wait()
        i = 0
        while i < READS or (writes["done"] < WRITES and not writer_stopped.is_set()):
            i += 1
            name = names[(index + i) % len(names)]
            how, old, new = READS_OF[name]
            try:
                got = how(shared)
            except RuntimeError as e:
                refusals.append(str(e))
                continue
            except TypeError as e:
                torn.append((name, repr(e)))
                continue
            if got != old and got != new:
                torn.append((name, got))

    def write() -> None:
        start.wait()
        states = (NEW, OLD)
        try:
            while not readers_done.is_set():
                try:
                    shared.__setstate__(states[writes["done"] % 2])
                    writes["done"] += 1
                except RuntimeError as e:
                    writes["refused"] += 1
                    if str(e) != "Already borrowed":
                        writer_errors.append(str(e))
                        return
        finally:
            writer_stopped.set()

    # With an interpreter lock, frequent switches put the writer between reads.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    readers = [threading.Thread(target=read, args=(i,)) for i in range(READERS)]
    writer = threading.Thread(target=write)
    for thread in [*readers, writer]:
        thread.start()
    for thread in readers:
        thread.join()
    readers_done.set()
    writer.join()
    sys.setswitchinterval(interval)

    assert torn == []
    assert writer_errors == []
    assert writes["done"] >= WRITES
    assert set(refusals) <= {"Already mutably borrowed"}
    assert shared.bytes in (OLD, NEW)
