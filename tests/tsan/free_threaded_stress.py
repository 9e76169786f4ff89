"""Every public function and every method of UUID from many threads at once
on a free-threaded interpreter, then fork() from the main thread while
threads generate.

Run by tests/stages/free-threaded-tsan.sh, where the interpreter and the
module are both built with ThreadSanitizer: the races are its to find. This
script checks what the threads get, so that a race that corrupts a value
fails here even where no report names it:

- no value is made twice, across threads and across forked children (every
  uuid4 and uuid7, single and bulk, objects and strings, and every node of
  uuid_v1mc, whose generator a child must not share with its parent);
- each thread's uuid7 values, single and bulk, strictly increase in the
  order it made them;
- every uuid1() and uuid_v1mc() call gets a clock sequence value of its own
  (fewer calls than the sequence has values), and uuid1() the host's node
  while another thread keeps replacing uuid.getnode;
- every read of a UUID that writers keep rewriting with __setstate__ (str,
  the properties, hash, comparisons, copy, deepcopy, pickle, the namespace
  of uuid3/uuid5) gives what one of the values written to it gives, or is
  refused with "Already mutably borrowed"; a comparison, which never raises,
  waits out a rewrite instead; a writer is refused only with "Already
  borrowed";
- values built from every form from many threads read back as given, and
  the first PanicException, made by several threads at once, is one class.

Counts are fixed; how the threads interleave changes how often reads are
refused, never what is checked. Children start no thread: ThreadSanitizer
does not support a thread started in the child of a multithreaded fork.

Usage: python free_threaded_stress.py    (status 0, or 1 listing what failed)
"""

from __future__ import annotations

import copy
import os
import pickle
import sys
import sysconfig
import threading
import traceback
import uuid
import warnings

import kestrand

UUID = kestrand.UUID

# Threads of each kind in the run of everything at once.
GENERATORS = 4
READERS = 3
WRITERS = 2
MAKERS = 3
# Rounds of each generator; each makes two values that step the clock
# sequence, so 2 * GENERATORS * ROUNDS must stay below its 16384 values.
ROUNDS = 1000
BULK = 20
# Reads of each reader, and successful writes of each writer; readers go
# on until every writer has made its writes, and writers until every reader
# is done, so that all of the reads meet writes.
READS = 100_000
WRITES = 4000
# Values each maker builds from every form.
MADE = 1000
# Replacements of uuid.getnode while uuid1() asks for it.
SWAPS = 5000
# The fork phase: threads generating, forks made meanwhile, rounds each
# thread makes at least.
FORK_THREADS = 3
FORKS = 10
FORK_MINIMUM_ROUNDS = 100
CHILD_BULK = 200

NAMESPACE = UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")
STD_NAMESPACE = uuid.UUID(str(NAMESPACE))
NAME = b"kestrand"
UUID3 = uuid.uuid3(STD_NAMESPACE, NAME.decode()).bytes
UUID5 = uuid.uuid5(STD_NAMESPACE, NAME.decode()).bytes
REFUSED_READ = "Already mutably borrowed"
REFUSED_WRITE = "Already borrowed"
SEQUENCE_VALUES = 1 << 14
assert 2 * GENERATORS * ROUNDS < SEQUENCE_VALUES

failures: list[str] = []
failures_lock = threading.Lock()


def fail(message: str) -> None:
    with failures_lock:
        failures.append(message)


def thread(target, *args):
    """A thread running target(*args) whose exceptions are failures."""

    def run():
        try:
            target(*args)
        except BaseException:  # noqa: B036 - a PanicException is not an Exception
            fail(f"{target.__name__}: {traceback.format_exc()}")

    return threading.Thread(target=run, name=target.__name__)


def fields_of(raw: bytes) -> tuple[int, int, int]:
    """(version, variant bits, 14-bit clock sequence) of 16 bytes."""
    return raw[6] >> 4, raw[8] >> 6, int.from_bytes(raw[8:10], "big") & 0x3FFF


def values_of(made) -> list[bytes]:
    return [bytes.fromhex(item) if isinstance(item, str) else item.bytes for item in made]


class Sub(UUID):
    pass


# --- generators --------------------------------------------------------------

HOST_NODE = uuid.getnode()
ORIGINAL_GETNODE = uuid.getnode


def generate(out: dict, start: threading.Barrier) -> None:
    """Every generator, ROUNDS times, recording what each made in order."""
    start.wait()
    random, sevens, sequenced, multicast = [], [], [], []
    for i in range(ROUNDS):
        random.append(kestrand.uuid4().bytes)
        sevens.append(kestrand.uuid7().bytes)
        one = kestrand.uuid1()
        if one.node != HOST_NODE:
            fail(f"uuid1() node {one.node:#x}, not the host's {HOST_NODE:#x}")
        mc = kestrand.uuid_v1mc()
        if not mc.node & 0x010000000000:
            fail(f"uuid_v1mc() node {mc.node:#x} is not multicast")
        sequenced += [one.bytes, mc.bytes]
        multicast.append(mc.node)
        node, seq = 0x1234_5678_9ABC + i, (i * 7919) & 0x3FFF
        given = kestrand.uuid1(node=node, clock_seq=seq)
        if (given.node, fields_of(given.bytes)[2]) != (node, seq):
            fail(f"uuid1(node={node:#x}, clock_seq={seq}) gave {given}")
        if kestrand.uuid3(NAMESPACE, NAME).bytes != UUID3 or kestrand.uuid5(NAMESPACE, NAME).bytes != UUID5:
            fail("uuid3 or uuid5 differs from the standard library's")
        for name in ("uuid4_bulk", "uuid4_as_strings_bulk", "uuid7_bulk", "uuid7_as_strings_bulk"):
            made = values_of(getattr(kestrand, name)(BULK))
            if len(made) != BULK:
                fail(f"{name}({BULK}) gave {len(made)} items")
            (sevens if "7" in name else random).extend(made)
    out.update(random=random, sevens=sevens, sequenced=sequenced, multicast=multicast)


def check_generated(results: list[dict]) -> int:
    every = []
    for result in results:
        sevens = result["sevens"]
        if any(a >= b for a, b in zip(sevens, sevens[1:])):
            fail("a thread's uuid7 values do not strictly increase")
        for raw in result["random"]:
            if fields_of(raw)[:2] != (4, 2):
                fail(f"not a version 4 value: {raw.hex()}")
        for raw in sevens:
            if fields_of(raw)[:2] != (7, 2):
                fail(f"not a version 7 value: {raw.hex()}")
        every += result["random"] + sevens + result["sequenced"]
    if len(set(every)) != len(every):
        fail(f"{len(every) - len(set(every))} values made twice across threads")
    sequences = [fields_of(raw)[2] for result in results for raw in result["sequenced"]]
    if len(set(sequences)) != len(sequences):
        fail(f"{len(sequences) - len(set(sequences))} uuid1/uuid_v1mc calls shared a clock sequence value")
    nodes = [node for result in results for node in result["multicast"]]
    if len(set(nodes)) != len(nodes):
        fail("uuid_v1mc gave a node twice across threads")
    return len(every)


def swap_getnode(start: threading.Barrier) -> None:
    """Keeps replacing uuid.getnode (with functions giving the host's node)
    while uuid1() asks for it: the function it fetched must stay alive."""
    start.wait()
    for i in range(SWAPS):
        uuid.getnode = (lambda: HOST_NODE) if i % 2 else (lambda: int(HOST_NODE))
    uuid.getnode = ORIGINAL_GETNODE


# --- one UUID read and rewritten at once -----------------------------------------

# Four shared UUIDs, one an instance of a subclass (the checked path). Each
# is rewritten between two values that differ in every byte, so that any mix
# of the two is neither; ordered so that the pivot lies between them.
SHARED_VALUES = []
for k in range(4):
    low = bytes([0x10 * k + 1]) + bytes((0x10 * k + 3 * i) & 0x7F for i in range(1, 16))
    SHARED_VALUES.append((low, bytes(255 - b for b in low)))
PIVOT = UUID(bytes=bytes([0x80]) + bytes(15))
TWINS = [UUID(bytes=low) for low, _ in SHARED_VALUES]

# name: read of one shared UUID; the result must be what the same read gives
# for one of its values.
READS_OF_ONE = {
    "str": str,
    "repr": repr,
    "int()": int,
    "hash": hash,
    "getstate": lambda u: u.__getstate__(),
    "getnewargs": lambda u: u.__getnewargs__(),
    "copy": lambda u: copy.copy(u).bytes,
    "deepcopy": lambda u: copy.deepcopy(u).bytes,
    "pickle": lambda u: pickle.loads(pickle.dumps(u)).bytes,
    "UUID(bytes=)": lambda u: UUID(bytes=u.bytes).bytes,
    "uuid3 namespace": lambda u: kestrand.uuid3(u, NAME).bytes,
    "uuid5 namespace": lambda u: kestrand.uuid5(u, NAME).bytes,
    "< pivot": lambda u: u < PIVOT,
    "<= pivot": lambda u: u <= PIVOT,
    "> pivot": lambda u: u > PIVOT,
    ">= pivot": lambda u: PIVOT <= u,
    "== pivot": lambda u: u == PIVOT,
    "!= pivot": lambda u: PIVOT != u,
}
for prop in ("int", "bytes", "bytes_le", "hex", "urn", "version", "variant", "fields", "time_low",
             "time_mid", "time_hi_version", "clock_seq_hi_variant", "clock_seq_low", "time", "node"):
    READS_OF_ONE[prop] = lambda u, prop=prop: getattr(u, prop)
# name: read of two shared UUIDs, each of which may hold either of its values.
READS_OF_TWO = {
    "<": lambda a, b: a < b,
    ">=": lambda a, b: a >= b,
    "==": lambda a, b: a == b,
    "!=": lambda a, b: a != b,
}


def shared_objects() -> list[UUID]:
    return [(Sub if k == 3 else UUID)(bytes=low) for k, (low, _) in enumerate(SHARED_VALUES)]


def expected_reads() -> tuple[dict, dict]:
    """What each read gives for each value a shared UUID may hold."""
    one = {}
    for k, pair in enumerate(SHARED_VALUES):
        kind = Sub if k == 3 else UUID
        for name, read in READS_OF_ONE.items():
            one[k, name] = {read(kind(bytes=raw)) for raw in pair}
    two = {}
    for k, first in enumerate(SHARED_VALUES):
        for j, second in enumerate(SHARED_VALUES):
            for name, read in READS_OF_TWO.items():
                two[k, j, name] = {read(UUID(bytes=a), Sub(bytes=b)) for a in first for b in second}
    return one, two


def read_shared(index: int, shared: list[UUID], expected: tuple[dict, dict],
                writes_made: threading.Event, counts: dict, start: threading.Barrier) -> None:
    one, two = expected
    names_one, names_two = list(READS_OF_ONE), list(READS_OF_TWO)
    refused = wrong = 0
    start.wait()
    i = 0
    while i < READS or not writes_made.is_set():
        i += 1
        k = (index + i) % len(shared)
        try:
            if i % 5 == 0:
                j = (k + 1 + i // 5) % len(shared)
                name = names_two[(i // 5) % len(names_two)]
                got = READS_OF_TWO[name](shared[k], shared[j])
                allowed = two[k, j, name]
            else:
                name = names_one[(index * 7 + i) % len(names_one)]
                got = READS_OF_ONE[name](shared[k])
                allowed = one[k, name]
        except RuntimeError as e:
            if str(e) != REFUSED_READ:
                fail(f"read {name} raised RuntimeError({str(e)!r})")
            refused += 1
            continue
        if got not in allowed:
            wrong += 1
            if wrong <= 5:
                fail(f"read {name} of shared UUID {k} gave {got!r}, none of {allowed!r}")
    with failures_lock:
        counts["reads"] += i
        counts["refused reads"] += refused


def write_shared(index: int, shared: list[UUID], counts: dict, writers_at_count: threading.Barrier,
                 readers_done: threading.Event, start: threading.Barrier) -> None:
    refused = 0
    start.wait()
    i = 0
    while i < WRITES or not readers_done.is_set():
        if i == WRITES:
            writers_at_count.wait()
        k = (index + i) % len(shared)
        value = SHARED_VALUES[k][(i // len(shared) + index) % 2]
        while True:
            try:
                shared[k].__setstate__(value)
                break
            except RuntimeError as e:
                if str(e) != REFUSED_WRITE:
                    fail(f"__setstate__ raised RuntimeError({str(e)!r})")
                    return
                refused += 1
        i += 1
    with failures_lock:
        counts["writes"] += i
        counts["refused writes"] += refused


# --- values built from every form ------------------------------------------------


def panic_class() -> type:
    try:
        kestrand.uuid4_bulk(1 << 62)
    except BaseException as e:  # noqa: B036
        if type(e).__name__ != "PanicException" or e.args != ("capacity overflow",):
            fail(f"capacity overflow raised {type(e).__name__}{e.args!r}")
        return type(e)
    fail("capacity overflow did not raise")
    return type(None)


def make(cases: list[uuid.UUID], panics: list, start: threading.Barrier) -> None:
    start.wait()
    # The first PanicException of the interpreter, made by every maker at once.
    panics.append(panic_class())
    for std in cases:
        raw = std.bytes
        built = [
            UUID(str(std)), UUID(std.hex), UUID(std.urn), UUID("{" + str(std) + "}"),
            UUID(bytes=raw), UUID(bytes_le=std.bytes_le), UUID(fields=std.fields),
            UUID(int=std.int), Sub(str(std)), copy.copy(Sub(int=std.int)),
        ]
        for u in built:
            if u.bytes != raw or u != UUID(bytes=raw) or hash(u) != hash(built[0]):
                fail(f"{u!r} built from {std} reads back as {u.bytes.hex()}")
        own = UUID(int=0)
        own.__setstate__(raw)
        if own.bytes != raw or pickle.loads(pickle.dumps(own)) != own or copy.deepcopy(own) != own:
            fail(f"a private UUID rewritten with {raw.hex()} does not read back")
        try:
            UUID(str(std)[:-1])
            fail("a 35-character text was accepted")
        except ValueError:
            pass


# --- everything at once ------------------------------------------------------------


def everything_at_once() -> str:
    shared = shared_objects()
    expected = expected_reads()
    cases = [uuid.uuid4() for _ in range(MAKERS * MADE)]
    counts = {"reads": 0, "refused reads": 0, "writes": 0, "refused writes": 0}
    results = [{} for _ in range(GENERATORS)]
    panics: list = []
    writes_made = threading.Event()
    readers_done = threading.Event()
    writers_at_count = threading.Barrier(WRITERS, action=writes_made.set)
    total = GENERATORS + READERS + WRITERS + MAKERS + 1
    start = threading.Barrier(total)
    readers = [thread(read_shared, i, shared, expected, writes_made, counts, start) for i in range(READERS)]
    threads = [
        *(thread(generate, result, start) for result in results),
        *readers,
        *(thread(write_shared, i, shared, counts, writers_at_count, readers_done, start)
          for i in range(WRITERS)),
        *(thread(make, cases[i * MADE:(i + 1) * MADE], panics, start) for i in range(MAKERS)),
        thread(swap_getnode, start),
    ]
    for t in threads:
        t.start()
    for t in readers:
        t.join()
    readers_done.set()
    for t in threads:
        t.join()

    made = check_generated(results) if all(results) else 0
    if len(set(panics)) != 1:
        fail(f"the makers' PanicException classes: {panics!r}")
    for k, u in enumerate(shared):
        if u.bytes not in SHARED_VALUES[k]:
            fail(f"shared UUID {k} ends as {u.bytes.hex()}")
    if counts["writes"] < WRITERS * WRITES:
        fail(f"writes: {counts}")
    return (f"{total} threads: {made} values generated, {counts['reads']} reads"
            f" ({counts['refused reads']} refused) against {counts['writes']} writes"
            f" ({counts['refused writes']} refused), {MAKERS * MADE * 10} values built")


# --- fork() while threads generate --------------------------------------------------


def generate_until(out: dict, stop: threading.Event, started: threading.Barrier) -> None:
    values, sevens, nodes = [], [], []
    rounds = 0
    started.wait()
    while rounds < FORK_MINIMUM_ROUNDS or not stop.is_set():
        rounds += 1
        values.append(kestrand.uuid4().bytes)
        mc = kestrand.uuid_v1mc()
        values.append(mc.bytes)
        nodes.append(mc.node)
        sevens.append(kestrand.uuid7().bytes)
        values += values_of(kestrand.uuid4_bulk(5)) + values_of(kestrand.uuid4_as_strings_bulk(5))
        sevens += values_of(kestrand.uuid7_bulk(5)) + values_of(kestrand.uuid7_as_strings_bulk(5))
        kestrand.uuid1()
    out.update(values=values + sevens, sevens=sevens, nodes=nodes)


def child(write_fd: int) -> None:
    """In a forked child, from its one thread: values of every kind, sent
    to the parent as 16-byte records, uuid_v1mc's node and uuid7 first."""
    status = 1
    try:
        mc = [kestrand.uuid_v1mc() for _ in range(20)]
        sevens = [kestrand.uuid7().bytes, *values_of(kestrand.uuid7_bulk(CHILD_BULK)),
                  *values_of(kestrand.uuid7_as_strings_bulk(CHILD_BULK))]
        ordered = all(a < b for a, b in zip(sevens, sevens[1:]))
        values = [u.node.to_bytes(16, "big") for u in mc] + [u.bytes for u in mc] + sevens
        values += [kestrand.uuid4().bytes, *values_of(kestrand.uuid4_bulk(CHILD_BULK)),
                   *values_of(kestrand.uuid4_as_strings_bulk(CHILD_BULK))]
        kestrand.uuid1()
        data = b"".join(values)
        while data:
            data = data[os.write(write_fd, data):]
        status = 0 if ordered else 2
    except BaseException:  # noqa: B036
        traceback.print_exc()
    finally:
        os._exit(status)


def fork_and_collect() -> tuple[list[int], list[bytes]]:
    read_fd, write_fd = os.pipe()
    with warnings.catch_warnings():
        # The interpreter warns of forking beside threads; here that is the point.
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:
        os.close(read_fd)
        child(write_fd)
    os.close(write_fd)
    data = b""
    while chunk := os.read(read_fd, 1 << 16):
        data += chunk
    os.close(read_fd)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if status != 0:
        fail(f"a forked child ended with status {status} (2: its uuid7 values did not increase)")
    records = [data[i:i + 16] for i in range(0, len(data), 16)]
    nodes = [int.from_bytes(r, "big") for r in records[:20]]
    return nodes, records[20:]


def fork_while_generating() -> str:
    results = [{} for _ in range(FORK_THREADS)]
    stop = threading.Event()
    started = threading.Barrier(FORK_THREADS + 1)
    threads = [thread(generate_until, result, stop, started) for result in results]
    for t in threads:
        t.start()
    started.wait()
    nodes, values = [], []
    try:
        for _ in range(FORKS):
            child_nodes, child_values = fork_and_collect()
            nodes += child_nodes
            values += child_values
    finally:
        stop.set()
        for t in threads:
            t.join()
    if not all(results):
        return "fork: a generating thread failed"
    children = len(values)
    for result in results:
        if any(a >= b for a, b in zip(result["sevens"], result["sevens"][1:])):
            fail("after forks, a thread's uuid7 values do not strictly increase")
        values += result["values"]
        nodes += result["nodes"]
    if len(set(values)) != len(values):
        fail(f"{len(values) - len(set(values))} values made twice across threads and forked children")
    if len(set(nodes)) != len(nodes):
        fail("uuid_v1mc gave a node twice across threads and forked children")
    return f"{FORKS} forks beside {FORK_THREADS} threads: {len(values)} values, {children} in children"


def main() -> int:
    if sysconfig.get_config_var("Py_GIL_DISABLED") != 1 or sys._is_gil_enabled():
        print("error: needs a free-threaded interpreter with the GIL off", file=sys.stderr)
        return 1
    for phase in (everything_at_once, fork_while_generating):
        print(f"{phase.__name__}: {phase()}", flush=True)
    if sys._is_gil_enabled():
        fail("the GIL was enabled")
    for message in failures:
        print(f"FAILED: {message}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
