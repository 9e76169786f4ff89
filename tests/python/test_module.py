"""Module surface: registered names, docstrings, re-import and subinterpreters."""

import ast
import gc
import importlib
import importlib.util
import os
import re
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import kestrand
from public_functions import PUBLIC_NAMES, SIGNATURES

# Every public name the module registers, in registration order, and the
# text signature of each function: from the one table of public functions.
FULL_ORDER = PUBLIC_NAMES
FUNCTIONS = FULL_ORDER[1:]


def test_all_lists_registered_names_in_registration_order():
    assert type(kestrand.__all__) is list
    assert kestrand.__all__ == FULL_ORDER


ROOT = Path(__file__).resolve().parents[2]
STUB = ROOT / "python" / "kestrand-stubs" / "__init__.pyi"
API_PAGE = ROOT / "docs" / "api.md"
API_ROW = re.compile(r"^\|\s*`(\w+)(\([^`]*\))`\s*\|")


@pytest.mark.skipif(not (STUB.is_file() and API_PAGE.is_file()),
                    reason=f"no repository checkout around {Path(__file__).parent} (stubs, docs/api.md)")
def test_module_stubs_and_api_page_name_the_same_functions():
    # The table of public functions (public_functions.py) is the one list;
    # the module, the stub file and the API page must each agree with it.
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    stub_all = next(ast.literal_eval(node.value) for node in tree.body
                    if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) == "__all__")
    assert stub_all == PUBLIC_NAMES == kestrand.__all__

    def signature(function: ast.FunctionDef) -> str:
        parameters = function.args.args
        defaults = [None] * (len(parameters) - len(function.args.defaults)) + function.args.defaults
        return "(" + ", ".join(p.arg if d is None else f"{p.arg}={ast.unparse(d)}"
                               for p, d in zip(parameters, defaults)) + ")"

    stub_functions = {node.name: signature(node) for node in tree.body
                      if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")}
    assert stub_functions == SIGNATURES
    page = API_PAGE.read_text(encoding="utf-8")
    generators = page.split("\n## Generators\n", 1)[1].split("\n## ", 1)[0]
    documented = {m.group(1): m.group(2) for line in generators.splitlines() if (m := API_ROW.match(line))}
    assert documented == SIGNATURES


def test_public_attributes_are_exactly_all():
    public = {name for name in dir(kestrand) if not name.startswith("_")}
    assert public == set(kestrand.__all__)
    assert not hasattr(kestrand, "__version__")
    assert isinstance(kestrand.UUID, type)


def test_module_docstring_is_empty_string():
    assert kestrand.__doc__ == ""


def test_reimport_returns_the_same_module_object():
    original = sys.modules["kestrand"]
    names = list(original.__all__)
    del sys.modules["kestrand"]
    try:
        again = importlib.import_module("kestrand")
    finally:
        sys.modules["kestrand"] = original
    assert again is original
    assert again.__all__ == names
    assert again.UUID is original.UUID


def test_a_module_made_again_from_the_spec_shares_the_first_ones_names():
    # Outside the import statement the loader's exec still runs: the new
    # module object gets the names of the one this interpreter made first.
    spec = importlib.util.find_spec("kestrand")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    assert sys.modules["kestrand"] is kestrand
    assert module is not kestrand
    assert module.__all__ == FULL_ORDER
    for name in FULL_ORDER:
        assert getattr(module, name) is getattr(kestrand, name)


def test_a_private_copy_leaves_sys_modules_as_it_was(monkeypatch):
    # Whatever sits in sys.modules under the name stays there: only the
    # import system's own entry for the module being made is replaced.
    spec = importlib.util.find_spec("kestrand")
    stand_in = types.ModuleType("kestrand")
    monkeypatch.setitem(sys.modules, "kestrand", stand_in)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    assert sys.modules["kestrand"] is stand_in
    assert module.UUID is kestrand.UUID
    assert module.uuid7().version == 7


ANOTHER_COPY = """
import importlib.util, os, shutil, sys, tempfile
sys.path.insert(0, os.environ["KESTRAND_DIR"])
import kestrand
made = kestrand.uuid4()

def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module

# The same library under another name, and a second copy of the library
# (another file, so another module definition) under the same name: each
# makes a module of its own, and neither writes sys.modules.
alias = load("elsewhere.kestrand", kestrand.__file__)
folder = tempfile.mkdtemp()
copy_path = os.path.join(folder, os.path.basename(kestrand.__file__))
shutil.copy(kestrand.__file__, copy_path)
copy = load("kestrand", copy_path)
del sys.modules["kestrand"]
again = importlib.import_module("kestrand")
shutil.rmtree(folder)
print(alias.UUID is not kestrand.UUID, copy.UUID is not kestrand.UUID,
      alias.UUID is not copy.UUID)
print(alias.uuid7().version, copy.uuid4().version, str(alias.UUID(int=5)) == str(kestrand.UUID(int=5)))
print(again is kestrand, isinstance(made, again.UUID), sys.modules["kestrand"] is kestrand)
"""


def test_only_a_module_of_this_definition_and_name_is_reused():
    proc = _run_python(ANOTHER_COPY)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["True"] * 3 + ["7", "4", "True"] + ["True"] * 3


@pytest.mark.parametrize(
    "name, make, error",
    [
        ("__all__", None, KeyError),  # deleted
        ("__all__", lambda: 5, TypeError),  # not iterable
        ("uuid4", None, KeyError),  # a listed name deleted
        ("__all__", lambda: (n if n else 1 // 0 for n in ["uuid4", ""]), ZeroDivisionError),  # raising part way
    ],
)
def test_a_module_made_again_from_a_tampered_first_one_fails_and_leaves_it_alone(name, make, error):
    # The names come from the first module as it is now: if its user broke
    # it, the new module reports what is missing instead of half filling.
    saved = getattr(kestrand, name)
    if make is None:
        delattr(kestrand, name)
    else:
        setattr(kestrand, name, make())
    try:
        spec = importlib.util.find_spec("kestrand")
        module = importlib.util.module_from_spec(spec)
        with pytest.raises(error):
            spec.loader.exec_module(module)
    finally:
        setattr(kestrand, name, saved)
    assert sys.modules["kestrand"] is kestrand
    assert kestrand.uuid4().version == 4


def test_a_module_never_executed_is_collected_without_a_state():
    # Created by the loader but never executed: the collector traverses and
    # clears it, and frees it, before it has any state of its own.
    spec = importlib.util.find_spec("kestrand")
    module = spec.loader.create_module(spec)
    module.itself = module
    gc.collect()
    del module
    gc.collect()
    assert kestrand.uuid4().version == 4


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_signature_and_doc(name):
    func = getattr(kestrand, name)
    assert type(func) is types.BuiltinFunctionType
    assert func.__text_signature__ == SIGNATURES[name]
    assert func.__name__ == name
    assert func.__qualname__ == name
    if name != "uuid_v1mc":
        assert func.__doc__ is None


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_module_and_self(name):
    func = getattr(kestrand, name)
    assert func.__module__ == "kestrand"
    assert func.__self__ is kestrand


def test_uuid_v1mc_docstring_layout():
    doc = kestrand.uuid_v1mc.__doc__
    assert not doc.endswith("\n")
    lines = doc.split("\n")
    assert lines[:3] == [
        "Fast path for uuid1 with a randomly generated MAC address.",
        "à la postgres' uuid extension.",
        "Further Reading:",
    ]
    assert len(lines) == 7
    for line in lines[3:6]:
        assert line.startswith("  - http")
        assert " " not in line[len("  - "):]
    assert lines[6] == "  -"


def test_uuid_class_signature():
    assert kestrand.UUID.__text_signature__ == (
        "(hex=None, bytes=None, bytes_le=None, fields=None, int=None, version=None)"
    )
    # The docstring is the signature block only, so nothing is left over.
    assert not kestrand.UUID.__doc__


def _run_python(code):
    env = dict(os.environ)
    env["KESTRAND_DIR"] = os.path.dirname(os.path.abspath(kestrand.__file__))
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=env, timeout=120,
    )


SUBINTERP_IMPORT = '''
import sys, os
sys.path.insert(0, os.environ["KESTRAND_DIR"])
try:
    import kestrand
except ImportError as exc:
    outcome = "ImportError:" + str(exc)
except BaseException as exc:
    outcome = "other:" + type(exc).__name__ + ":" + str(exc)
else:
    outcome = "imported"
with open(OUT, "w", encoding="utf-8") as fh:
    fh.write(outcome)
'''


def test_subinterpreters_import_it_and_the_main_module_keeps_working(tmp_path):
    # run_in_subinterp makes a subinterpreter sharing the main one's GIL;
    # each gets a module and class of its own, made afresh each time.
    pytest.importorskip("_testcapi")
    out = tmp_path / "outcome.txt"
    code = f'''
    import os, sys
    sys.path.insert(0, os.environ["KESTRAND_DIR"])
    import _testcapi
    import kestrand
    sub = "OUT = {str(out)!r}\\n" + {SUBINTERP_IMPORT!r}
    results = []
    for _ in range(2):
        assert _testcapi.run_in_subinterp(sub) == 0
        with open({str(out)!r}, encoding="utf-8") as fh:
            results.append(fh.read())
    print(repr(results))
    u = kestrand.UUID(int=0x00112233445566778899aabbccddeeff)
    print(str(u))
    print(sys.modules["kestrand"] is kestrand)
    '''
    proc = _run_python(code)
    assert proc.returncode == 0, proc.stderr
    results_line, text_line, same_line = proc.stdout.splitlines()
    assert eval(results_line) == ["imported"] * 2
    assert text_line == "00112233-4455-6677-8899-aabbccddeeff"
    assert same_line == "True"


def test_both_interpreters_get_the_module_when_a_subinterpreter_imports_first(tmp_path):
    pytest.importorskip("_testcapi")
    out = tmp_path / "outcome.txt"
    code = f'''
    import os, sys
    sys.path.insert(0, os.environ["KESTRAND_DIR"])
    import _testcapi
    sub = "OUT = {str(out)!r}\\n" + {SUBINTERP_IMPORT!r}
    assert _testcapi.run_in_subinterp(sub) == 0
    with open({str(out)!r}, encoding="utf-8") as fh:
        print(fh.read())
    import kestrand
    print(kestrand.uuid4().version, type(kestrand.uuid7()) is kestrand.UUID)
    '''
    proc = _run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["imported", "4 True"]


@pytest.mark.skipif(sys.version_info < (3, 14), reason="concurrent.interpreters is new in 3.14")
def test_interpreters_of_concurrent_interpreters_import_it_before_and_after_the_main_one():
    # The public way to run a subinterpreter from 3.14 on; such interpreters
    # have their own GIL.
    code = '''
    import os, sys
    sys.path.insert(0, os.environ["KESTRAND_DIR"])
    from concurrent import interpreters
    attempt = ("import sys, os; sys.path.insert(0, os.environ['KESTRAND_DIR']); import kestrand; "
               "assert type(kestrand.uuid4()) is kestrand.UUID")
    outcomes = []
    for main_first in (False, True):
        if main_first:
            import kestrand
        interp = interpreters.create()
        try:
            interp.exec(attempt)
        except interpreters.ExecutionFailed as failed:
            outcomes.append(failed.excinfo.type.__name__)
        else:
            outcomes.append("imported")
        finally:
            interp.close()
    print(repr(outcomes))
    print(kestrand.UUID(int=1).hex, kestrand.uuid4().version)
    '''
    proc = _run_python(code)
    assert proc.returncode == 0, proc.stderr
    outcomes, last = proc.stdout.splitlines()
    assert eval(outcomes) == ["imported"] * 2
    assert last == "00000000000000000000000000000001 4"
