#!/usr/bin/env bash
# Python VER's debug interpreter (Py_DEBUG) in the sid-amd64 tree: kestrand
# built for it and the whole Python suite run under it, where any assertion of
# the interpreter's, reference-count fault or C-API call without a thread
# state fails the stage (tests/debian/in_tree_debug.sh). Shares the tree of the
# sid stages and their compiler cache (tests/stages/lib.sh); its venv and
# build tree stay in build/sid-amd64.
# Usage: bash tests/stages/debug.sh VER [PYTEST ARGUMENTS...]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ver="${1:?usage: debug.sh VER [PYTEST ARGUMENTS...]}"
shift
stage "Debian tree sid-amd64"
bash tests/debian/tree.sh ensure sid-amd64
KESTRAND_TREE_BIND="$ROOT $(tree_ccache_dir sid-amd64)" KESTRAND_TREE_ENV="$(tree_ccache_env sid-amd64)" \
    bash tests/debian/tree.sh run sid-amd64 bash "$ROOT/tests/debian/in_tree_debug.sh" "$ver" build/sid-amd64 "$@"
