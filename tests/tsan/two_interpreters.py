"""Two isolated interpreters (each with its own GIL) on two threads, both
making every kind of value, single and bulk, while the main interpreter
forks: the first run in which the module's own state, not only its released
sections, is used by two threads at once.

Run by tests/stages/tsan.sh with ThreadSanitizer's runtime preloaded and the
module built with it; any report ends the process with status 66.

Usage: python two_interpreters.py MODULE_DIR FORK_LIBRARY [ROUNDS]
FORK_LIBRARY is fork_and_wait.c built as a shared library.
"""
import ctypes
import os
import sys
import threading
import uuid

if sys.version_info >= (3, 13):
    import _interpreters

    def run_isolated(code):
        interp = _interpreters.create("isolated")
        try:
            failure = _interpreters.exec(interp, code)
            if failure is not None:
                raise RuntimeError(failure.formatted)
        finally:
            _interpreters.destroy(interp)
else:
    import _xxsubinterpreters

    def run_isolated(code):
        interp = _xxsubinterpreters.create(isolated=True)
        try:
            _xxsubinterpreters.run_string(interp, code)
        finally:
            _xxsubinterpreters.destroy(interp)

module_dir, fork_library = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 200
sys.path.insert(0, module_dir)

# The name-based values are checked against texts the main interpreter made:
# on 3.12, hashlib used in an isolated interpreter aborts the process at exit
# ("free(): invalid pointer"), with or without kestrand.
WORK = f"""
import pickle, sys
sys.path.insert(0, {module_dir!r})
import kestrand
ns = kestrand.UUID('6ba7b810-9dad-11d1-80b4-00c04fd430c8')
last = kestrand.uuid7()
seen = set()
for _ in range({rounds}):
    for u in (kestrand.uuid4(), kestrand.uuid1(), kestrand.uuid_v1mc(),
              kestrand.uuid1(node=1, clock_seq=2)):
        assert u not in seen
        seen.add(u)
    seven = kestrand.uuid7()
    assert seven > last
    bulk = kestrand.uuid7_bulk(100)
    assert bulk[0] > seven and bulk == sorted(bulk)
    last = bulk[-1]
    assert len(set(kestrand.uuid4_bulk(100))) == 100
    texts = kestrand.uuid4_as_strings_bulk(50) + kestrand.uuid7_as_strings_bulk(50)
    assert kestrand.UUID(texts[-1]).version == 7
    assert str(kestrand.uuid5(ns, b'x')) == {str(uuid.uuid5(uuid.NAMESPACE_DNS, 'x'))!r}
    assert str(kestrand.uuid3(ns, b'x')) == {str(uuid.uuid3(uuid.NAMESPACE_DNS, 'x'))!r}
    assert pickle.loads(pickle.dumps(seven)) == seven and seven.int == int(seven.hex, 16)
"""

failures = []


def in_own_interpreter():
    try:
        run_isolated(WORK)
    except Exception as exc:  # reported by the main thread
        failures.append(exc)


import kestrand  # noqa: E402  (from MODULE_DIR)

threads = [threading.Thread(target=in_own_interpreter) for _ in range(2)]
for t in threads:
    t.start()

# The module's fork handlers run while both interpreters are busy; the child
# leaves at once (fork_and_wait.c says why it cannot be os.fork()).
fork_and_wait = ctypes.CDLL(fork_library).fork_and_wait
for _ in range(20):
    status = fork_and_wait()
    if status != 0:
        failures.append(f"fork_and_wait returned {status}")
    kestrand.uuid7_bulk(1000)
    kestrand.uuid4()

for t in threads:
    t.join()
if failures:
    sys.exit(f"failed: {failures!r}")
print(f"two isolated interpreters, {rounds} rounds each, and 20 forks: done")
