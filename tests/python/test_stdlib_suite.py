"""CPython's own tests of the uuid module, run against kestrand.

The interpreter running this suite ships its standard library's tests as
the package `test` (pyenv's builds do; Debian keeps them apart, in
libpython3.X-testsuite). `test.test_uuid.BaseTestUUID` holds the tests of
`uuid.UUID` and the generators, written against a module in its `uuid`
attribute (CPython runs them twice, on the C and the pure Python module).
Here they run once more on a module that is the standard library's `uuid`
with kestrand's names swapped in: `UUID` and every generator kestrand shares
a name with, and the constants that are `UUID`s (`NAMESPACE_DNS` and the
rest, `NIL` and `MAX` from 3.14) made kestrand `UUID`s of the same value, so
that kestrand's `uuid3` and `uuid5` take them. Every other name (`getnode`,
`SafeUUID`, `main`, ...) stays the standard library's.

Each test runs with its assertions made soft: every statement of the test
that is a call (`self.assertEqual(...)`, `equal(...)`, `badvalue(...)`) or a
`with self.assertRaises(...)` block records its failure and the test goes on,
so one difference does not hide the checks after it. An exception anywhere
else (in an assignment, a loop's header) ends the test there, as it would
under unittest. A failure is known by the test's name and the text of the
test's line it surfaced on.

EXPECTED_FAILURES lists every such failure with the heading of
docs/differences.md that explains it. Any other failure fails here, as an
undocumented difference; a listed failure that no longer happens fails too,
so that the page and the list are put right. Lines a version of test_uuid.py
does not have, and tests it does not have or skips, are left out of the
comparison, so one list serves every Python. The tests of the standard
library's generators that kestrand does not have (uuid6, uuid8, from 3.14)
skip, saying so.
"""

from __future__ import annotations

import ast
import inspect
import re
import sys
import types
import unittest
import uuid
from pathlib import Path

import pytest

kestrand = pytest.importorskip("kestrand")

try:
    import test.test_uuid as stdlib_tests
except ImportError as error:  # Debian: the package libpython3.X-testsuite
    stdlib_tests = None
    MISSING = (
        f"not installed: the standard library's tests (test.test_uuid) of Python {sys.version_info[0]}."
        f"{sys.version_info[1]}, which Debian ships as libpython{sys.version_info[0]}.{sys.version_info[1]}-testsuite"
        f" ({error})"
    )
else:
    MISSING = ""

DIFFERENCES = Path(__file__).resolve().parents[2] / "docs" / "differences.md"

# test name -> {the stripped text of the test's line where the failure
# surfaces: the anchor of the heading of docs/differences.md that explains it};
# ANY in place of a line: every failure of that test.
ANY = "*"
EXPECTED_FAILURES: dict[str, dict[str, str]] = {
    "test_UUID": {
        "equal(u.clock_seq, clock_seq)": "missing-attributes-and-arguments",
        "equal(u.version, version)": "the-version-property",  # 0, not None, for other variants
    },
    "test_exceptions": {
        "badvalue(lambda: self.uuid.UUID(bytes='abc'))": "argument-types",
        "badvalue(lambda: self.uuid.UUID(bytes='\\0'*15))": "argument-types",
        "badvalue(lambda: self.uuid.UUID(bytes='\\0'*17))": "argument-types",
        "badvalue(lambda: self.uuid.UUID(bytes_le='abc'))": "argument-types",
        "badvalue(lambda: self.uuid.UUID(bytes_le='\\0'*15))": "argument-types",
        "badvalue(lambda: self.uuid.UUID(bytes_le='\\0'*17))": "argument-types",
        "badvalue(lambda: self.uuid.UUID(fields=(0, 0, 0, 0, 0, -1)))": "values-out-of-range",
        "badvalue(lambda: self.uuid.UUID(int=-1))": "values-out-of-range",
        "badvalue(lambda: self.uuid.UUID(int=1<<128))": "values-out-of-range",
        **{
            f"badtype(lambda: setattr(u, '{name}', {value}))": "setting-an-attribute"
            for name, value in [
                ("hex", "h"), ("bytes", "b"), ("bytes_le", "b"), ("fields", "f"), ("int", "i"),
                ("time_low", "0"), ("time_mid", "0"), ("time_hi_version", "0"),
                ("clock_seq_hi_variant", "0"), ("clock_seq_low", "0"), ("node", "0"),
            ]
        },
    },
    # Both make their values with is_safe=..., which ends them before any
    # pickle is made or read; tests/python/test_uuid_pickle.py covers pickling.
    "test_pickle_roundtrip": {
        "u = self.uuid.UUID('d82579ce6642a0de7ddf490a7aec7aa5',": "missing-attributes-and-arguments",
    },
    "test_unpickle_previous_python_versions": {
        "u_safe = self.uuid.UUID('d82579ce6642a0de7ddf490a7aec7aa5',": "missing-attributes-and-arguments",
    },
    "test_uuid1": {
        "self.assertIn(u.is_safe, {self.uuid.SafeUUID.safe,": "missing-attributes-and-arguments",
    },
    "test_uuid1_safe": {
        "self.assertNotEqual(u.is_safe, self.uuid.SafeUUID.unknown)": "missing-attributes-and-arguments",
    },
    "test_uuid1_unknown": {
        "self.assertEqual(u.is_safe, self.uuid.SafeUUID.unknown)": "missing-attributes-and-arguments",
    },
    "test_uuid1_is_safe": {
        "self.assertEqual(u.is_safe, self.uuid.SafeUUID.safe)": "missing-attributes-and-arguments",
    },
    "test_uuid1_is_unsafe": {
        "self.assertEqual(u.is_safe, self.uuid.SafeUUID.unsafe)": "missing-attributes-and-arguments",
    },
    "test_uuid1_bogus_return_value": {
        "self.assertEqual(u.is_safe, self.uuid.SafeUUID.unknown)": "missing-attributes-and-arguments",
    },
    "test_uuid1_time": {  # time.time_ns and random.getrandbits replaced
        "self.assertEqual(u, self.uuid.UUID('a7a55b92-01fc-11e9-94c5-54e1acf6da7f'))": "uuid1",
    },
    "test_uuid3": {
        "for u, v in [(self.uuid.uuid3(self.uuid.NAMESPACE_DNS, 'python.org'),": "name-based-generators",
    },
    "test_uuid5": {
        "for u, v in [(self.uuid.uuid5(self.uuid.NAMESPACE_DNS, 'python.org'),": "name-based-generators",
    },
    "test_uuid_weakref": {
        "weak = weakref.ref(strong)": "missing-attributes-and-arguments",
    },
    # 3.14 and later
    "test_nil_uuid": {"self.assertIsNone(nil_uuid.version)": "the-version-property"},
    "test_max_uuid": {"self.assertIsNone(max_uuid.version)": "the-version-property"},
    # These replace os.urandom, time.time_ns and the uuid module's own
    # counter state (_last_timestamp_v7, _last_counter_v7) and check the
    # values the standard library's uuid7 then makes: every check of theirs
    # fails for kestrand's uuid7, which uses none of them.
    "test_uuid7": {ANY: "uuid7"},
    "test_uuid7_monotonicity": {ANY: "uuid7"},
    "test_uuid7_overflow_counter": {ANY: "uuid7"},
    "test_uuid7_timestamp_backwards": {ANY: "uuid7"},
}


def shim_module() -> types.ModuleType:
    """The standard library's uuid module with kestrand's names in it."""
    shim = types.ModuleType("uuid", "uuid with kestrand's UUID and generators (tests/python/test_stdlib_suite.py)")
    shim.__dict__.update({k: v for k, v in vars(uuid).items() if not (k.startswith("__") and k.endswith("__"))})
    for name in kestrand.__all__:
        if hasattr(uuid, name):
            setattr(shim, name, getattr(kestrand, name))
    for name, value in vars(uuid).items():
        if type(value) is uuid.UUID:
            setattr(shim, name, kestrand.UUID(int=value.int))
    return shim


class Soften(ast.NodeTransformer):
    """Wraps each call statement, and each `with self.assertRaises...` block,
    of a test method in a try whose handler hands the failure to
    self._kestrand_record_ and goes on. Nested functions and classes are
    left as they are."""

    @staticmethod
    def is_assertion_block(node: ast.stmt) -> bool:
        return isinstance(node, ast.With) and any(
            isinstance(item.context_expr, ast.Call)
            and isinstance(item.context_expr.func, ast.Attribute)
            and item.context_expr.func.attr.startswith(("assertRaises", "assertWarns"))
            for item in node.items
        )

    def soften(self, body: list[ast.stmt]) -> list[ast.stmt]:
        out: list[ast.stmt] = []
        for stmt in body:
            if (isinstance(stmt, ast.Expr) and isinstance(stmt.value, ast.Call)) or self.is_assertion_block(stmt):
                record = ast.Attribute(ast.Name("self", ast.Load()), "_kestrand_record_", ast.Load())
                handler = ast.ExceptHandler(
                    type=ast.Name("Exception", ast.Load()),
                    name="_kestrand_failure",
                    body=[ast.Expr(ast.Call(record, [ast.Name("_kestrand_failure", ast.Load())], []))],
                )
                out.append(ast.copy_location(ast.Try([stmt], [handler], [], []), stmt))
            else:
                out.append(self.visit(stmt))
        return out

    def soften_method(self, method: ast.FunctionDef) -> ast.FunctionDef:
        method.body = self.soften(method.body)
        return method

    def generic_visit(self, node):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            return node
        for field in ("body", "orelse", "finalbody"):
            value = getattr(node, field, None)
            if isinstance(value, list) and value and isinstance(value[0], ast.stmt):
                setattr(node, field, self.soften(value))
        for handler in getattr(node, "handlers", []):
            handler.body = self.soften(handler.body)
        return node


class Result(unittest.TestResult):
    """Keeps the exceptions themselves, not their formatted text."""

    def __init__(self) -> None:
        super().__init__()
        self.raised: list[BaseException] = []
        self.skip_reason = ""

    def addError(self, test, err):
        self.raised.append(err[1])

    def addFailure(self, test, err):
        self.raised.append(err[1])

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self.raised.append(err[1])

    def addSkip(self, test, reason):
        self.skip_reason = reason or "skipped"


class StdlibSuite:
    """BaseTestUUID of the running interpreter's test_uuid.py on the shim,
    each test method compiled anew from its source with soft assertions, at
    the file's own name and line numbers."""

    def __init__(self) -> None:
        self.path = inspect.getsourcefile(stdlib_tests)
        self.lines = Path(self.path).read_text(encoding="utf-8").splitlines()
        self.cases = type("KestrandUnderStdlibTests", (stdlib_tests.BaseTestUUID, unittest.TestCase), {
            "uuid": shim_module(),
            "_kestrand_record_": staticmethod(self.record),
        })
        for name, method in stdlib_test_methods().items():
            module = ast.fix_missing_locations(ast.Module([Soften().soften_method(method)], []))
            scope = dict(vars(stdlib_tests))  # its decorators' names: support, mock, unittest, ...
            exec(compile(module, self.path, "exec"), scope)
            setattr(self.cases, name, scope[name])
        self.soft_failures: list[BaseException] = []

    def record(self, failure: BaseException) -> None:
        if isinstance(failure, unittest.SkipTest):
            raise failure
        self.soft_failures.append(failure)

    def site(self, failure: BaseException, name: str) -> str:
        """The stripped text of the test method's line the failure passed through."""
        tb, line = failure.__traceback__, None
        while tb is not None:
            if tb.tb_frame.f_code.co_name == name and tb.tb_frame.f_code.co_filename == self.path:
                line = tb.tb_lineno
            tb = tb.tb_next
        return self.lines[line - 1].strip() if line else f"<outside {name}>"

    def run(self, name: str) -> tuple[str, dict[str, str]]:
        """(why it skipped, or "", {site: "Type: message"}) of one test."""
        self.soft_failures = []
        result = Result()
        self.cases(name).run(result)
        failures: dict[str, str] = {}
        for failure in [*self.soft_failures, *result.raised]:
            first = (str(failure).strip().splitlines() or [""])[0]
            failures.setdefault(self.site(failure, name), f"{type(failure).__name__}: {first}")
        return result.skip_reason, failures


def stdlib_test_methods() -> dict[str, ast.FunctionDef]:
    """The test methods of BaseTestUUID, freshly parsed, by name."""
    path = inspect.getsourcefile(stdlib_tests)
    tree = ast.parse(Path(path).read_text(encoding="utf-8"), path)
    base = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "BaseTestUUID")
    return {n.name: n for n in base.body if isinstance(n, ast.FunctionDef) and n.name.startswith("test")}


@pytest.fixture(scope="module")
def suite() -> StdlibSuite:
    if stdlib_tests is None:
        pytest.skip(MISSING)
    return StdlibSuite()


@pytest.mark.parametrize("name", sorted(stdlib_test_methods()) if stdlib_tests else [pytest.param(None, id="test_uuid")])
def test_cpython_test_uuid_fails_only_where_differences_md_says(suite, name):
    if (function := re.match(r"test_(uuid\d+)(?:_|$)", name)) and function.group(1) not in kestrand.__all__:
        pytest.skip(f"test_uuid.{name} tests the standard library's own {function.group(1)}, which kestrand does not have")
    skipped, failures = suite.run(name)
    if skipped:
        pytest.skip(f"test_uuid.{name} skips here: {skipped}")
    method = stdlib_test_methods()[name]
    lines = {line.strip() for line in suite.lines[method.lineno - 1 : method.end_lineno]} | {ANY}
    expected = {site: anchor for site, anchor in EXPECTED_FAILURES.get(name, {}).items() if site in lines}
    undocumented = {site: why for site, why in failures.items() if site not in expected and ANY not in expected}
    passing = sorted(site for site in expected if site not in failures and (site != ANY or not failures))
    assert not undocumented, (
        f"CPython's test_uuid.{name} fails where docs/differences.md says nothing: {undocumented}. "
        "Document the difference there and list the line in EXPECTED_FAILURES with its heading's anchor."
    )
    assert not passing, (
        f"CPython's test_uuid.{name} now passes at {passing}: "
        "take them out of EXPECTED_FAILURES, and docs/differences.md if the difference is gone."
    )


def differences_anchors() -> set[str]:
    """The anchors of docs/differences.md's headings, as test_docs.py makes them."""
    anchors = set()
    for line in DIFFERENCES.read_text(encoding="utf-8").splitlines():
        if match := re.match(r"^#{1,6}\s+(.*?)\s*$", line):
            anchors.add(re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-"))
    return anchors


def test_every_expected_failure_points_to_a_section_of_differences_md():
    if not DIFFERENCES.is_file():
        pytest.skip(f"no repository checkout around {Path(__file__).parent} (docs/differences.md)")
    anchors = differences_anchors()
    dangling = {
        f"{name}: {site}": anchor
        for name, sites in EXPECTED_FAILURES.items()
        for site, anchor in sites.items()
        if anchor not in anchors
    }
    assert dangling == {}
