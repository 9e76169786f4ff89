#!/usr/bin/env bash
# Line coverage of src/ over the Python suite and the C++ unit tests: both
# built with gcov counters (gcc, -O0, KESTRAND_COVERAGE) in one tree of their
# own, build/coverage/tree, the module installed into its own venv,
# build/venv-coverage-3.12. gcovr (tests/coverage/requirements.txt)
# reads the counters, prints the table per folder and fails the stage below
# the floor (tests/coverage/report.py). docs/testing.md lists the lines no
# test can reach and the tests this stage leaves out.
# Usage: bash tests/stages/coverage.sh [extra pytest arguments]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# gcov's notes must name the real paths of the sources, not cached ones.
export CCACHE_DISABLE=1
VENV="$ROOT/build/venv-coverage-3.12"
TREE="$ROOT/build/coverage/tree"

stage "Coverage: venv in build/venv-coverage-3.12"
if [ ! -x "$VENV/bin/python" ]; then
    "$(find_python 3.12)" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --disable-pip-version-check \
    -r tests/requirements.txt -r tests/coverage/requirements.txt cmake ninja

stage "Coverage: build kestrand and the C++ unit tests with gcov counters, install kestrand"
# One tree builds both, so the library's objects are compiled once; the
# module is installed from it as users get it, stubs and all.
CC=gcc CXX=g++ "$VENV/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps . \
    -Ccmake.build-type=Debug -Cbuild-dir="$TREE" \
    -Ccmake.define.KESTRAND_COVERAGE=ON -Ccmake.define.KESTRAND_BUILD_TESTS=ON \
    -Ccmake.define.KESTRAND_WERROR=ON

# Counters add up across runs (and the build ran the test binaries to list
# their tests): start from none.
find "$TREE" -name '*.gcda' -delete

stage "Coverage: pytest tests/python"
# The allocation-failure sweep over bulk calls of more than a chunk runs the
# same lines as its three-item cases, thousands of times over: a minute at
# -O0 that adds no line. The python stages run it.
big_sweeps=()
mapfile -t bulk_names < <(PYTHONPATH=tests/python "$VENV/bin/python" -c \
    'from public_functions import BULK_NAMES; print(*BULK_NAMES, sep="\n")')
for call in "${bulk_names[@]}"; do
    big_sweeps+=(--deselect "tests/python/test_allocation_failures.py::test_allocation_failure_at_every_step[$call(5000)]")
done
"$VENV/bin/python" -m pytest -q tests/python "${big_sweeps[@]}" "$@"

stage "Coverage: C++ unit tests"
"$VENV/bin/ctest" --test-dir "$TREE" --output-on-failure

stage "Coverage: lines of src/ run"
"$VENV/bin/python" tests/coverage/report.py "$TREE"
