"""kestrand in every interpreter of a process: subinterpreters with their own
GIL or sharing the main one's, before and after the main interpreter, made
and destroyed in a loop, and handing values to each other by pickle.

Each case runs in a fresh process: an interpreter that crashed or leaked
must not take the test run with it. The script there gets the helpers of
SETUP: `new_interpreter(kind)`, `run(interp, code)` (raising on failure)
and `destroy(interp)`, over whichever module this version offers; code run
in a subinterpreter finds kestrand through KESTRAND_DIR and hands its
results back as JSON through a file.
"""

import json
import os
import subprocess
import sys
import sysconfig
import textwrap
import uuid

import pytest

import kestrand

KINDS = ["isolated", "legacy"]

SETUP = r'''
import json, os, sys
sys.path.insert(0, os.environ["KESTRAND_DIR"])
PATH_LINE = "import sys, os; sys.path.insert(0, os.environ['KESTRAND_DIR'])\n"

if sys.version_info >= (3, 13):
    import _interpreters as _impl

    def new_interpreter(kind):
        return _impl.create(kind)

    def run(interp, code):
        failure = _impl.exec(interp, PATH_LINE + code)
        if failure is not None:
            raise RuntimeError(failure.formatted)
else:
    import _xxsubinterpreters as _impl

    def new_interpreter(kind):
        return _impl.create(isolated=(kind == "isolated"))

    def run(interp, code):
        _impl.run_string(interp, PATH_LINE + code)

def destroy(interp):
    _impl.destroy(interp)

def run_once(kind, code):
    interp = new_interpreter(kind)
    try:
        run(interp, code)
    finally:
        destroy(interp)

def results(path):
    with open(path, encoding="utf-8") as fh:
        return json.load(fh)
'''


def run_script(code, tmp_path):
    env = dict(os.environ)
    env["KESTRAND_DIR"] = os.path.dirname(os.path.abspath(kestrand.__file__))
    env["OUT"] = str(tmp_path / "out.json")
    proc = subprocess.run(
        [sys.executable, "-c", SETUP + textwrap.dedent(code)],
        capture_output=True, text=True, env=env, timeout=600,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout


@pytest.fixture(autouse=True)
def _has_subinterpreters():
    name = "_interpreters" if sys.version_info >= (3, 13) else "_xxsubinterpreters"
    pytest.importorskip(name)


# Every kind of value, made in the interpreter that runs it. The name-based
# ones go back to be compared with the standard library's in the main
# interpreter: its hashlib does not survive an isolated subinterpreter on
# 3.12 (the process aborts at exit), whoever imports it.
EVERY_KIND = r'''
import json, os, uuid, pickle
import kestrand
K = kestrand
ns = K.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")
singles = [K.uuid4(), K.uuid7(), K.uuid1(), K.uuid_v1mc()]
bulk = K.uuid4_bulk(300) + K.uuid7_bulk(300)
strings = [str(K.UUID(s)) for s in K.uuid4_as_strings_bulk(300) + K.uuid7_as_strings_bulk(300)]
assert all(type(u) is K.UUID for u in singles + bulk)
assert [u.version for u in singles] == [4, 7, 1, 1]
assert K.uuid1().node == uuid.getnode()
assert pickle.loads(pickle.dumps(singles[0])) == singles[0]
sevens = [K.uuid7() for _ in range(300)]
assert sevens == sorted(sevens) and len(set(sevens)) == len(sevens)
with open(OUT, "w", encoding="utf-8") as fh:
    json.dump({
        "values": [str(u) for u in singles + bulk + sevens] + strings,
        "sevens": [str(u) for u in sevens],
        "names": [str(K.uuid3(ns, b"kestrand")), str(K.uuid5(ns, b"kestrand"))],
        "module": K.UUID.__module__ + "." + K.UUID.__qualname__,
    }, fh)
'''


def every_kind(out):
    return 'OUT = ' + repr(out) + '\n' + EVERY_KIND


@pytest.mark.parametrize("kind", KINDS)
def test_subinterpreter_makes_every_kind_of_value(kind, tmp_path):
    code = f'''
    run_once({kind!r}, {every_kind(str(tmp_path / "sub.json"))!r})
    print(json.dumps(results({str(tmp_path / "sub.json")!r})))
    '''
    found = json.loads(run_script(code, tmp_path))
    assert found["module"] == "kestrand.UUID"
    assert len(set(found["values"])) == len(found["values"])
    assert found["names"] == [str(uuid.uuid3(uuid.NAMESPACE_DNS, "kestrand")),
                              str(uuid.uuid5(uuid.NAMESPACE_DNS, "kestrand"))]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("main_first", [False, True], ids=["sub-first", "main-first"])
def test_main_and_subinterpreter_both_import_in_either_order(kind, main_first, tmp_path):
    code = f'''
    if {main_first!r}:
        import kestrand
    run_once({kind!r}, {every_kind(str(tmp_path / "sub.json"))!r})
    import kestrand
    main_values = [str(kestrand.uuid4()) for _ in range(100)] + [str(kestrand.uuid7())]
    sub = results({str(tmp_path / "sub.json")!r})
    assert not set(main_values) & set(sub["values"])
    # The one version 7 order of the process: the main interpreter's next
    # value follows everything the subinterpreter made.
    assert main_values[-1] > max(sub["sevens"])
    assert str(kestrand.UUID(int=0x00112233445566778899aabbccddeeff)) == (
        "00112233-4455-6677-8899-aabbccddeeff")
    print("ok")
    '''
    assert run_script(code, tmp_path).strip() == "ok"


def test_twenty_subinterpreters_after_the_main_one_share_no_value(tmp_path):
    # Made and destroyed one after another, half of each kind; each makes its
    # own run of version 7 values.
    code = f'''
    import kestrand
    seen = set()
    main_sevens = [kestrand.uuid7() for _ in range(300)]
    assert main_sevens == sorted(main_sevens)
    seen.update(str(u) for u in main_sevens)
    last = str(main_sevens[-1])
    for n in range(20):
        run_once(["isolated", "legacy"][n % 2], {every_kind(str(tmp_path / "sub.json"))!r})
        sub = results({str(tmp_path / "sub.json")!r})
        assert not seen & set(sub["values"]), n
        assert min(sub["sevens"]) > last, n
        last = max(sub["sevens"])
        seen.update(sub["values"])
    assert str(kestrand.uuid7()) > last
    print(len(seen))
    '''
    assert int(run_script(code, tmp_path)) == 300 + 20 * 1504


@pytest.mark.parametrize("kind", KINDS)
def test_subclass_messages_and_panic_inside_a_subinterpreter(kind, tmp_path):
    sub = r'''
import json, kestrand
class Mine(kestrand.UUID):
    pass
m = Mine(int=5)
checks = {
    "subclass": [type(m).__name__, isinstance(m, kestrand.UUID), m == kestrand.UUID(int=5),
                 type(m.__copy__()) is kestrand.UUID, str(m)],
}
for label, call in [
    ("hex", lambda: kestrand.UUID("nope")),
    ("namespace", lambda: kestrand.uuid3("x", b"")),
    ("count", lambda: kestrand.uuid4_bulk(-1)),
    ("forms", lambda: kestrand.UUID()),
    ("panic", lambda: kestrand.uuid4_bulk(1 << 59)),
]:
    try:
        call()
    except BaseException as exc:
        checks[label] = [type(exc).__module__, type(exc).__name__,
                         [b.__name__ for b in type(exc).__mro__[1:]], str(exc)]
with open(OUT, "w", encoding="utf-8") as fh:
    json.dump(checks, fh)
'''
    code = f'''
    run_once({kind!r}, "OUT = " + repr({str(tmp_path / "sub.json")!r}) + "\\n" + {sub!r})
    print(json.dumps(results({str(tmp_path / "sub.json")!r})))
    '''
    checks = json.loads(run_script(code, tmp_path))
    assert checks["subclass"] == ["Mine", True, True, True, "00000000-0000-0000-0000-000000000005"]
    assert checks["hex"] == ["builtins", "ValueError", ["Exception", "BaseException", "object"],
                             "badly formed hexadecimal UUID string"]
    assert checks["namespace"][1:] == [
        "TypeError", ["Exception", "BaseException", "object"],
        "argument 'namespace': 'str' object cannot be converted to 'UUID'"]
    assert checks["forms"][3] == (
        "one of the hex, bytes, bytes_le, fields, or int arguments must be given")
    assert checks["panic"] == ["pyo3_runtime", "PanicException", ["BaseException", "object"],
                               "capacity overflow"]
    # The same messages the main interpreter gives.
    with pytest.raises(OverflowError) as main_error:
        kestrand.uuid4_bulk(-1)
    assert checks["count"][1:] == [
        "OverflowError", [b.__name__ for b in OverflowError.__mro__[1:]], str(main_error.value)]


@pytest.mark.parametrize("kind", KINDS)
def test_pickles_cross_between_interpreters(kind, tmp_path):
    sub = r'''
import json, pickle, kestrand
with open(OUT, encoding="utf-8") as fh:
    theirs = [pickle.loads(bytes.fromhex(p)) for p in json.load(fh)]
assert all(type(u) is kestrand.UUID for u in theirs)
mine = kestrand.UUID(int=0xA0A1A2A3A4A5A6A7A8A9AAABACADAEAF)
with open(OUT, "w", encoding="utf-8") as fh:
    json.dump({"loaded": [str(u) for u in theirs],
               "pickles": [pickle.dumps(mine, protocol=p).hex() for p in range(2, 6)]}, fh)
'''
    code = f'''
    import pickle, kestrand
    out = {str(tmp_path / "sub.json")!r}
    made = [kestrand.uuid4(), kestrand.uuid7()]
    with open(out, "w", encoding="utf-8") as fh:
        json.dump([pickle.dumps(u, protocol=p).hex() for u in made for p in range(2, 6)], fh)
    run_once({kind!r}, "OUT = " + repr(out) + "\\n" + {sub!r})
    back = results(out)
    assert back["loaded"] == [str(u) for u in made for p in range(2, 6)]
    loaded = [pickle.loads(bytes.fromhex(p)) for p in back["pickles"]]
    assert all(type(u) is kestrand.UUID for u in loaded)
    print(sorted(set(str(u) for u in loaded)))
    '''
    assert run_script(code, tmp_path).strip() == "['a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf']"


def test_memory_and_blocks_stay_flat_over_200_interpreters(tmp_path):
    # Each cycle imports kestrand in a new subinterpreter, makes values and
    # destroys it. Legacy subinterpreters share the main interpreter's
    # allocator, so a module, type or free list left behind shows in its
    # block count; isolated ones have their own, so what they leave behind
    # shows in the process's resident memory. Both are compared with the
    # same loop importing only the standard library's uuid, after a warm-up.
    code = r'''
    def rss_kib():
        with open("/proc/self/statm") as fh:
            return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024

    WORK = {
        "kestrand": "import kestrand; l = kestrand.uuid4_bulk(2000); u = kestrand.uuid7(); "
                    "s = kestrand.uuid4_as_strings_bulk(100); del l",
        "uuid": "import uuid; l = [uuid.uuid4() for _ in range(100)]; del l",
    }
    growth = {}
    for name in ("uuid", "kestrand"):
        for kind in ("legacy", "isolated"):
            for _ in range(20):
                run_once(kind, WORK[name])
            blocks, rss = sys.getallocatedblocks(), rss_kib()
            for _ in range(200):
                run_once(kind, WORK[name])
            growth[name, kind] = (sys.getallocatedblocks() - blocks, rss_kib() - rss)
    print(json.dumps({f"{a} {b}": v for (a, b), v in growth.items()}))
    '''
    growth = json.loads(run_script(code, tmp_path))
    # A free-threaded interpreter counts among its blocks those of the heaps
    # that ended interpreters' threads left, which it takes back later: in
    # one run the standard library's loop ended 3,315 blocks below where it
    # began, and kestrand's 1,602 above.
    noise = 10_000 if sysconfig.get_config_var("Py_GIL_DISABLED") else 2000
    for kind in KINDS:
        blocks, rss = growth[f"kestrand {kind}"]
        control_blocks, control_rss = growth[f"uuid {kind}"]
        # One module, type and a dozen functions left per cycle would be
        # some 200 blocks each time, 40 000 over the loop.
        assert blocks - control_blocks < noise, growth
        # A free list of blocks or an allocator arena left per cycle would
        # be tens of megabytes over the loop.
        assert rss - control_rss < 16 * 1024, growth


def test_memory_failure_in_a_subinterpreters_exec_is_memory_error(tmp_path):
    # _testcapi loads only into subinterpreters that share the main one's
    # GIL. The module object is made with memory to spare; its exec then
    # runs with the k-th allocation failing (alone, then every one from the
    # k-th on), for growing k, until it goes through. Every failure must be
    # MemoryError (when it strikes while class UUID is made, as the cause of
    # the RuntimeError that says so), and the interpreter's next import must
    # work.
    pytest.importorskip("_testcapi")
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        pytest.skip("a free-threaded interpreter has no GIL to share and refuses single-phase "
                    "modules, _testcapi among them, in every subinterpreter")
    sub = r'''
import importlib.util, json, sys, _testcapi
spec = importlib.util.find_spec("kestrand")
outcomes = []
for start in range(0, 400):
    for stop in (start + 1, 0):
        module = spec.loader.create_module(spec)
        _testcapi.set_nomemory(start, stop)
        try:
            spec.loader.exec_module(module)
        except MemoryError:
            outcome = "MemoryError"
        except BaseException as exc:
            outcome = f"{type(exc).__name__}: {exc} <- {type(exc.__cause__).__name__}"
        else:
            outcome = "imported"
        finally:
            _testcapi.remove_mem_hooks()
        del module
        outcomes.append(outcome)
    if outcome == "imported":
        break
import kestrand
outcomes.append(str(kestrand.UUID(int=1)) + " " + str(kestrand.uuid4().version))
with open(OUT, "w", encoding="utf-8") as fh:
    json.dump(outcomes, fh)
'''
    code = f'''
    import _testcapi
    run_once("legacy", "OUT = " + repr({str(tmp_path / "sub.json")!r}) + "\\n" + {sub!r})
    print(json.dumps(results({str(tmp_path / "sub.json")!r})))
    '''
    outcomes = json.loads(run_script(code, tmp_path))
    *attempts, works = outcomes
    assert attempts[-1] == "imported"
    assert len(attempts) > 10  # the exec allocates: some attempts did fail
    assert set(attempts) <= {
        "MemoryError", "imported",
        "RuntimeError: An error occurred while initializing class UUID <- MemoryError"}, attempts
    assert works == "00000000-0000-0000-0000-000000000001 4"


@pytest.mark.skipif(sys.version_info < (3, 14), reason="InterpreterPoolExecutor is new in 3.14")
def test_interpreter_pool_makes_every_kind_of_value(tmp_path):
    code = r'''
    from concurrent.futures import InterpreterPoolExecutor
    import uuid, kestrand

    def make(n):
        import uuid, kestrand
        ns = kestrand.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")
        singles = [kestrand.uuid4(), kestrand.uuid7(), kestrand.uuid1(), kestrand.uuid_v1mc()]
        sevens = [kestrand.uuid7() for _ in range(200)]
        return {
            "values": [str(u) for u in singles + kestrand.uuid4_bulk(200)
                       + kestrand.uuid7_bulk(200) + sevens]
                      + [str(kestrand.UUID(s)) for s in kestrand.uuid4_as_strings_bulk(200)
                         + kestrand.uuid7_as_strings_bulk(200)],
            "sevens": [str(u) for u in sevens],
            "node": singles[2].node == uuid.getnode(),
            "names": [str(kestrand.uuid3(ns, b"x")), str(kestrand.uuid5(ns, b"x"))],
            "types": all(type(u) is kestrand.UUID for u in singles),
        }

    with InterpreterPoolExecutor(2) as pool:
        found = list(pool.map(make, range(8)))
    std_ns = uuid.UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")
    values = [v for f in found for v in f["values"]]
    assert len(set(values)) == len(values)
    for f in found:
        assert f["node"] and f["types"]
        assert f["sevens"] == sorted(f["sevens"])
        assert f["names"] == [str(uuid.uuid3(std_ns, "x")), str(uuid.uuid5(std_ns, "x"))]
    print(len(values))
    '''
    assert int(run_script(code, tmp_path)) == 8 * 1004
