#!/usr/bin/env bash
# The C++ unit tests built with clang and ThreadSanitizer, in build/cpp-tsan.
# What the bulk calls run without the interpreter lock (the entropy states and
# their pool, the version 7 state), the version 1 clock sequence, the
# per-thread generator and the locks held across fork() are driven from many
# threads at once there, and this is the one run that looks for races among
# them. No suppressions: any report fails its test (halt_on_error), in a
# forked child too (its exit code, 66, fails the parent's test). The one test
# that starts a thread in the child of a multithreaded fork skips itself here.
# Then the module, in two isolated interpreters on two threads at once
# (tests/tsan/two_interpreters.py): the run in which its per-interpreter and
# process-wide state, not only what runs without the lock, is used in parallel.
# Usage: bash tests/stages/tsan.sh [ctest arguments: those C++ tests alone]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
if ! command -v clang++ >/dev/null 2>&1; then
    echo "error: clang++ not installed (bash tests/stages/packages.sh installs it)" >&2
    exit 1
fi
ensure_venv 3.12
venv="$ROOT/build/venv-3.12"
venv_pip "$venv" cmake ninja
stage "ThreadSanitizer: configure and build build/cpp-tsan"
# RelWithDebInfo: the optimiser's reorderings are the ones shipped, and the
# reports still name lines.
CC=clang CXX=clang++ "$venv/bin/cmake" -S . -B build/cpp-tsan -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRAND_BUILD_TESTS=ON -DKESTRAND_TSAN=ON -DKESTRAND_WERROR=ON \
    -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
"$venv/bin/cmake" --build build/cpp-tsan --parallel "$(nproc)"
stage "ThreadSanitizer: ctest"
TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4" \
    "$venv/bin/ctest" --test-dir build/cpp-tsan --output-on-failure --timeout 120 "$@"
# Arguments select C++ tests (ctest -R NAME, say): those alone, without the
# interpreter check.
if [ "$#" -gt 0 ]; then
    stage "ThreadSanitizer run passed (ctest $*)"
    exit 0
fi
stage "ThreadSanitizer: two isolated interpreters in parallel, with forks"
# The module itself, built with gcc: clang's runtime cannot be preloaded into
# an interpreter that was not built with it, gcc's can. The interpreter is not
# instrumented, so only its own races seen through the C library's calls can
# show up, and tests/tsan/cpython.supp lists those; kestrand's are never
# suppressed.
CC=gcc CXX=g++ "$venv/bin/cmake" -S . -B build/py-tsan -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKESTRAND_TSAN=ON -DKESTRAND_WERROR=ON -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
"$venv/bin/cmake" --build build/py-tsan --target kestrand --parallel "$(nproc)"
gcc -O1 -shared -fPIC -Wall -Wextra -Werror tests/tsan/fork_and_wait.c -o build/py-tsan/fork_and_wait.so
LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" \
TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$ROOT/tests/tsan/cpython.supp" \
    "$venv/bin/python" -W ignore::DeprecationWarning tests/tsan/two_interpreters.py \
    build/py-tsan build/py-tsan/fork_and_wait.so 1000

stage "ThreadSanitizer run passed"
