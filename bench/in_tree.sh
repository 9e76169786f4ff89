#!/usr/bin/env bash
# The benchmark on a Python the host does not have: in the sid-amd64 Debian
# tree (glibc 2.43), on a Python tests/pythons.txt places there, side by side
# with the standard library and the peers, exactly as bench/bench.py runs on
# the host.
#
#   bash bench/in_tree.sh VER [bench.py options...]     e.g. bash bench/in_tree.sh 3.14 --quick
#
# The venv and build tree stay in build/sid-amd64/bench-VER of the checkout.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
source tests/pythons.sh
mapfile -t in_tree < <(pythons_at sid-amd64)
ver="${1:-}"
# Checked before the tree is made, which takes minutes on a new machine.
known=""
for v in "${in_tree[@]}"; do [ "$v" = "$ver" ] && known=1; done
if [ -z "$known" ]; then
    echo "usage: bench/in_tree.sh VER [bench.py options...], VER one of the tree's Pythons: ${in_tree[*]}" >&2
    exit 2
fi
shift
bash tests/debian/tree.sh ensure sid-amd64 >&2
KESTRAND_TREE_BIND="$ROOT" bash tests/debian/tree.sh run sid-amd64 bash -c '
    set -euo pipefail
    cd "$1"; ver="$2"; shift 2
    venv="build/sid-amd64/bench-$ver"
    pip=(-m pip install -q --disable-pip-version-check)
    [ -x "$venv/bin/python" ] || "python$ver" -m venv "$venv"
    "$venv/bin/python" "${pip[@]}" -r bench/requirements.txt >&2
    case " $* " in  # the recipes need their tools
        *" --integrations "*) "$venv/bin/python" "${pip[@]}" -r tests/integration/requirements.txt >&2 ;;
    esac
    "$venv/bin/python" "${pip[@]}" --force-reinstall --no-deps . -Cbuild-dir="$venv/build/{wheel_tag}" >&2
    exec "$venv/bin/python" bench/bench.py "$@"
' in-tree "$ROOT" "$ver" "$@"
