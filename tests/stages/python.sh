#!/usr/bin/env bash
# The Python test suite against a fresh install of kestrand in build/venv-VER.
# Usage: bash tests/stages/python.sh VER [PYTEST ARGUMENTS...]
# With arguments after VER, pytest runs those instead of tests/python, e.g.
#   bash tests/stages/python.sh 3.12 tests/python/test_v1.py -k clock
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ver="${1:?usage: python.sh VER [PYTEST ARGUMENTS...]}"
shift
stage "Python $ver: venv in build/venv-$ver"
ensure_kestrand "$ver"
if [ "$#" -eq 0 ]; then
    set -- tests/python
fi
stage "Python $ver: pytest $*"
"$ROOT/build/venv-$ver/bin/python" -m pytest -q "$@"
