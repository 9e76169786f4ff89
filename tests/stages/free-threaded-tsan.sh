#!/usr/bin/env bash
# kestrand without a GIL under ThreadSanitizer, as CPython's own CI checks its
# free-threaded build: a free-threaded CPython built with clang,
# ThreadSanitizer and its debug checks (3.14t-tsan, tests/cpython/interpreter.sh,
# once per machine), the module built with clang and ThreadSanitizer against
# it (build/ft-tsan) and copied into build/venv-3.14t-tsan, and the threaded
# tests run there. The interpreter is instrumented too, so a race between the
# module and the interpreter's own code shows, which the tsan stage, whose
# interpreter is not, cannot see; and without a GIL, every call of the module
# may run beside any other.
#
# Every run of the interpreter reads CPython's own suppressions for its
# free-threaded build (kept in its prefix); nothing of kestrand's is
# suppressed. Reports go to files (build/ft-tsan/reports), not the exit
# status, so that the whole run is seen: tests/tsan/reports.py then fails the
# stage on any report in which kestrand's module appears, or any fatal error
# of the runtime, and counts the interpreter's own. Runs:
# - tests/tsan/free_threaded_stress.py: every function and method from many
#   threads at once, writers rewriting shared UUIDs, then fork() beside
#   generating threads;
# - the threaded tests of the suite (TESTS below).
# Prints each step's time and the interpreter's build times.
# Usage: bash tests/stages/free-threaded-tsan.sh     (the tarballs' folder as
#        for tests/stages/free-threaded.sh)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
if ! command -v clang++ >/dev/null 2>&1; then
    echo "error: clang++ not installed (bash tests/stages/packages.sh installs it)" >&2
    exit 1
fi
# PYTHON_GIL=0 would force the GIL off whatever the module declares.
unset PYTHON_GIL

source "$ROOT/tests/wheel/steps.sh"
ver=3.14t-tsan
STEP_PREFIX="Python $ver"
interpreter="$ROOT/tests/cpython/interpreter.sh"
# CMake and Ninja from a venv of this stage's own: build/venv-3.12 is remade
# by the python-3.12 stage, which may run at the same time.
venv="$ROOT/build/venv-$ver" tree="$ROOT/build/ft-tsan" tools="$ROOT/build/tools-ft-tsan"
reports="$ROOT/build/ft-tsan/reports"
# The threaded tests of the suite:
# - one UUID read by threads while another rewrites it (the holds);
# - the first call of every function from 8 threads in fresh processes;
# - the version 7 state shared by threads, single and bulk calls;
# - uuid_v1mc's per-thread generators and the shared clock sequence;
# - a signal handler making values between the chunks of a bulk call, sent
#   by another thread;
# - subinterpreters on the threads of an InterpreterPoolExecutor;
# - exit while daemon threads are inside calls (fewer runs per workload than
#   the 50 of the native suites: each is a whole interpreter here).
TESTS=(
    tests/python/test_uuid_holds.py
    tests/python/test_first_use.py
    tests/python/test_generators.py::test_threads_share_the_uuid7_state_without_duplicates
    tests/python/test_v1.py::test_threads_have_generators_of_their_own
    tests/python/test_bulk_part_way.py::test_signal_handlers_between_chunks_see_no_empty_slot_and_make_values
    tests/python/test_interpreters.py::test_interpreter_pool_makes_every_kind_of_value
    tests/python/test_shutdown.py
)
SHUTDOWN_RUNS=10

# The interpreter's own tools (venv, pip, CMake's look at it) are not under
# test: their runs report nothing.
quiet() { env TSAN_OPTIONS="suppressions=$suppressions handle_segv=0 report_bugs=0" "$@"; }

# pip is slow under ThreadSanitizer: it runs only when the venv lacks what
# the tests import. A debug interpreter shows every ResourceWarning, and pip
# leaves files to the collector.
make_venv() {
    [ -x "$venv/bin/python" ] || quiet "$python" -m venv "$venv"
    quiet "$venv/bin/python" -c 'import pytest, hypothesis' 2>/dev/null ||
        quiet "$venv/bin/python" -W ignore::ResourceWarning -m pip install -q --disable-pip-version-check \
            pytest hypothesis
}
build_module() {
    tools_venv "$(first_python_at host)" "$tools" cmake ninja
    # RelWithDebInfo: the optimiser's reorderings are the ones shipped, and the
    # reports still name lines.
    CC=clang CXX=clang++ quiet "$tools/bin/cmake" -S . -B "$tree" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$tools/bin/ninja" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTRAND_TSAN=ON -DKESTRAND_WERROR=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
    quiet "$tools/bin/cmake" --build "$tree" --target kestrand --parallel "$(nproc)"
}
install_module() {
    local site
    site="$(quiet "$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"
    rm -f "$site"/kestrand.*.so
    cp "$tree"/kestrand.*.so "$site/"
    (cd "$scratch" && under_tsan "$venv/bin/python" -P -W error -c '
import sys, sysconfig, kestrand
assert sysconfig.get_config_var("Py_GIL_DISABLED") == 1 and hasattr(sys, "gettotalrefcount")
assert not sys._is_gil_enabled(), "importing kestrand enabled the GIL"
print("imported", kestrand.__file__, "with the GIL off")')
}
# Each process writes its reports to a file of its own in $reports; a
# report leaves the exit status alone (tests/tsan/reports.py judges them).
under_tsan() {
    env TSAN_OPTIONS="suppressions=$suppressions handle_segv=0 exitcode=0 log_path=$reports/tsan second_deadlock_stack=1 history_size=4" "$@"
}
stress() {
    (cd "$scratch" && under_tsan "$venv/bin/python" -P "$ROOT/tests/tsan/free_threaded_stress.py")
}
# From outside the checkout, as the free-threaded stage runs the suite.
threaded_tests() {
    (cd "$scratch" && KESTRAND_SHUTDOWN_RUNS=$SHUTDOWN_RUNS under_tsan "$venv/bin/python" -P -m pytest -q \
        -p no:cacheprovider --durations=5 "${TESTS[@]/#/$ROOT/}")
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
step "free-threaded CPython with ThreadSanitizer (built once per machine)" bash "$interpreter" ensure "$ver"
python="$(bash "$interpreter" path "$ver")"
suppressions="$(bash "$interpreter" suppressions "$ver")"
rm -rf "$reports"
mkdir -p "$reports"
step "build/venv-$ver with pytest and hypothesis" make_venv
step "kestrand with clang and ThreadSanitizer in build/ft-tsan (warnings are errors)" build_module
step "copy it into build/venv-$ver; it imports with the GIL off" install_module
step "every function and method from many threads at once, and fork (tests/tsan/free_threaded_stress.py)" stress
step "the threaded tests of the suite" threaded_tests
step "no ThreadSanitizer report in kestrand (tests/tsan/reports.py)" "$tools/bin/python" tests/tsan/reports.py "$reports"

stage "Python $ver: ThreadSanitizer found nothing in kestrand"
echo "the interpreter's build, once per machine ($(dirname "$(dirname "$python")")):"
cat "$(dirname "$(dirname "$python")")/.kestrand-build-times"
print_step_times
