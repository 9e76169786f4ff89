#!/usr/bin/env bash
# Inside an arm64 Debian tree (tests/debian/tree.sh run NAME ...), with the
# checkout bound at its own path: WHEEL installed into a fresh venv of
# pythonVER beside the test requirements from WHEELHOUSE (fetched for aarch64
# on the host, so the emulated pip resolves nothing over the network), then,
# from outside the checkout, one of two lanes (docs/testing.md, "What
# emulation covers"):
#   whole      the whole Python suite on both cores (pytest-xdist), then mypy
#              reading the installed stubs
#   versioned  the wheel imports, every public function works
#              (public_functions_work.py), the fuzz targets agree with the
#              standard library on a fixed set of inputs (fuzz_replay.py), the
#              installed stubs parse, and the test files whose code paths
#              depend on the interpreter's version run whole
# Either lane's pytest report goes to DIR/pytest-VER.xml, for tests/arm64/skips.py.
#
#   bash tests/arm64/in_tree_installed.sh VER WHEEL DIR WHEELHOUSE whole|versioned
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
ROOT="$PWD"
usage="usage: in_tree_installed.sh VER WHEEL DIR WHEELHOUSE whole|versioned"
ver="${1:?$usage}" wheel="${2:?$usage}" dir="${3:?$usage}" wheelhouse="${4:?$usage}" lane="${5:?$usage}"
venv="$dir/venv-$ver"
python="$venv/bin/python"

# Test files whose code takes a different path by interpreter version: the
# subinterpreter API (_interpreters from 3.13, concurrent.interpreters and
# InterpreterPoolExecutor from 3.14), the standard library's reading of the
# version 6 and 7 timestamps (3.14) and the interpreter's index messages
# (3.15), beside the module's integer conversion, which takes the
# interpreter's digit layout from 3.14 on; the guide's examples marked for
# 3.14; and the exit while threads run in released sections, which 3.12 and
# 3.13 end with pthread_exit, unwinding through the module's frames.
# test_stdlib_suite.py depends on the version too, but the arm64 trees have
# no libpythonVER-testsuite, so it skips there; the native stages run it. The
# guide's examples marked for 3.14 (test_docs.py) differ by version in the
# interpreter's text, not in the module's code: the whole lane runs them
# under emulation, and every native stage on its own version.
VERSIONED_FILES=(test_interpreters.py test_module.py test_uuid_int_view.py test_uuid_properties.py
    test_shutdown.py)
# The fuzz targets' fixed count of drawn inputs each, beside their corpora:
# under emulation each input costs about what a hundred do natively.
FUZZ_DRAWN=1000

# Left to the native runs: every allocation failure of every entry point
# takes hours under qemu-user, and emulation's memory map makes resident
# sizes grow where a native process's stay flat (the part-way bulk failure's
# and the 200 interpreters' memory checks; the latter also takes over ten
# minutes per Python here). So is test_typing: mypy reading the stubs, the
# same files on every machine, costs five minutes per Python here; the whole
# lane's mypy call checks that the wheel carries them.
LEFT_OUT=(--ignore="$ROOT/tests/python/test_allocation_failures.py" --ignore="$ROOT/tests/python/test_typing.py"
    -k "not test_bulk_failure_part_way_keeps_nothing and not test_memory_and_blocks_stay_flat_over_200_interpreters")

fresh_venv() {
    rm -rf "$venv"
    mkdir -p "$dir"
    printf '\n==== Python %s in the tree (%s lane): %s; %s ====\n' "$ver" "$lane" \
        "$(python"$ver" -VV | head -n 1)" "$(ldd --version | head -n 1)"
    "python$ver" -m venv "$venv"
    # Under emulation compiling every installed module ahead costs minutes;
    # the tests compile what they import.
    "$python" -m pip install -q --disable-pip-version-check --no-compile \
        --no-index --find-links "$wheelhouse" "$wheel" -r tests/requirements.txt
}

# -P and a working directory outside the checkout keep the sources off sys.path.
installed_python() {
    env -u PYTHONPATH "$python" -P "$@"
}

imports_from_the_venv() {
    installed_python -c \
        'import kestrand, sys; assert kestrand.__file__.startswith(sys.prefix), kestrand.__file__; print(kestrand.__file__)'
}

pytest_in_tree() {  # pytest_in_tree PYTEST-ARGUMENTS...
    # The slowest tests are listed: emulation's costs differ from a native run's.
    installed_python -m pytest -q -p no:cacheprovider -rs --durations=25 "${LEFT_OUT[@]}" \
        --junitxml="$dir/pytest-$ver.xml" "$@"
}

whole_suite() {
    # Each worker is a qemu process of its own, so two use both cores.
    pytest_in_tree -n 2 "$ROOT/tests/python"
    installed_python -m mypy --strict --no-incremental -c \
        'import kestrand; from typing import assert_type; assert_type(kestrand.uuid7(), kestrand.UUID)'
}

# The constructor target provokes the module's bytes_le failure on purpose,
# and the generators target bulk counts over the limit: each failure writes a
# line to stderr, which the log keeps and the console does not.
fuzz_replay() {
    local log="$dir/fuzz-replay-$ver.log" status=0
    installed_python "$ROOT/tests/arm64/fuzz_replay.py" "$FUZZ_DRAWN" >"$log" 2>&1 || status=$?
    grep -v '^kestrand: internal failure' "$log" || true
    return "$status"
}

stubs_parse() {
    installed_python -c '
import ast, importlib.metadata
stubs = [f for f in importlib.metadata.files("kestrand") if f.name.endswith(".pyi")]
assert stubs, "the wheel carries no stubs"
for stub in stubs:
    ast.parse(stub.read_text(encoding="utf-8"), str(stub))
    print(f"{stub}: parses")
'
}

versioned() {
    installed_python "$ROOT/tests/arm64/public_functions_work.py"
    fuzz_replay
    stubs_parse
    pytest_in_tree "${VERSIONED_FILES[@]/#/$ROOT/tests/python/}"
}

run_lane() {
    fresh_venv
    # Each example costs ten times as much under emulation: the property tests
    # run fewer of them here (tests/python/conftest.py). The exit test runs 5
    # times per workload, not 50: its seven workloads cost minutes per Python at 10.
    export HYPOTHESIS_PROFILE=emulated KESTRAND_SHUTDOWN_RUNS=5
    scratch="$(mktemp -d)"
    cd "$scratch"
    imports_from_the_venv
    case "$lane" in
        whole) whole_suite ;;
        versioned) versioned ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
}

# A lane runs for half an hour, and bash reads a script as it goes: read
# whole before it starts, an edit of this file meanwhile cannot cut it short.
run_lane; exit
