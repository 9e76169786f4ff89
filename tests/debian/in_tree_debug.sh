#!/usr/bin/env bash
# Inside the sid-amd64 tree (tests/debian/tree.sh run ...), with the checkout
# bound at its own path: kestrand built for Python VER's debug interpreter
# (pythonVERd, from pythonVER-dbg: Py_DEBUG, the "d" ABI), and the whole
# Python suite run under it. That interpreter checks every reference count it
# can see, asserts a thread state in the C API, fills freed memory and aborts
# on the first fault, so a fault of the module's that a release build hides
# fails a test here (in the suite's own process, or in the subprocesses the
# exit, interpreter and failure tests start with the same interpreter).
#
#   bash tests/debian/in_tree_debug.sh VER DIR
#
# DIR (relative to the checkout, e.g. build/sid-amd64) holds the venv and the
# build tree. The build goes through the tree's compiler cache when the
# environment names one (tests/stages/debug.sh passes tree_ccache_env's).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
ROOT="$PWD"
ver="${1:?usage: in_tree_debug.sh VER DIR}"
dir="$ROOT/${2:?usage: in_tree_debug.sh VER DIR}"
shift 2
python="python${ver}d"
venv="$dir/venv-${ver}d"
pip=(-m pip install -q --disable-pip-version-check)

stage() { printf '\n==== %s ====\n' "$*"; }

stage "Python ${ver}d in the tree: $("$python" -VV | head -n 1)"
"$python" -c 'import sys; assert sys.abiflags == "d" and hasattr(sys, "gettotalrefcount"), sys.abiflags'
[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
"$venv/bin/python" "${pip[@]}" -r tests/requirements.txt

stage "Python ${ver}d: build with $(g++ --version | head -n 1) (warnings are errors)"
"$venv/bin/python" "${pip[@]}" --force-reinstall --no-deps . \
    -Ccmake.define.KESTRAND_WERROR=ON -Cbuild-dir="$dir/build-${ver}d/{wheel_tag}"
"$venv/bin/python" -c 'import kestrand, sys; print(kestrand.__file__); assert "d-x86_64" in kestrand.__file__'
# Built with the debug headers, not just named for the debug ABI: its own
# reference counting reports to the interpreter's total.
so="$("$venv/bin/python" -c 'import kestrand; print(kestrand.__file__)')"
symbols="$(nm -D "$so")"
grep -q "_Py_DECREF_DecRefTotal\|_Py_NegativeRefcount" <<<"$symbols" \
    || { echo "error: $so was compiled without Py_DEBUG" >&2; exit 1; }

if [ "$#" -eq 0 ]; then
    set -- tests/python
fi
stage "Python ${ver}d: pytest $*"
HYPOTHESIS_PROFILE=checked "$venv/bin/python" -m pytest -q -p no:cacheprovider --durations=10 -rs "$@"
