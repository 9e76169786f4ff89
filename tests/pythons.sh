# Reads tests/pythons.txt for the shell scripts of the test run; sourced.
#
#   pythons_at WHERE [WHAT]   the versions at WHERE (host, sid-amd64, ...),
#                             only those marked WHAT if given, one a line
#   first_python_at WHERE     the first of them
#   tree_of_python VER ARCH   the Debian tree that holds pythonVER for ARCH
#   python_packages TREE      the Debian packages of the tree's Pythons

PYTHONS_TXT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/pythons.txt"

_python_rows() { grep -v '^\s*#' "$PYTHONS_TXT" | grep -v '^\s*$'; }

pythons_at() {
    local where="$1" what="${2:-}"
    _python_rows | while read -r ver at marks; do
        [ "$at" = "$where" ] || continue
        if [ -n "$what" ] && [[ " $marks " != *" $what "* ]]; then continue; fi
        echo "$ver"
    done
}

first_python_at() {  # first_python_at WHERE: the first version listed at WHERE
    # Read whole rather than cut short by head, which would end the reader
    # with SIGPIPE and, under pipefail, the caller with it.
    local all
    all="$(pythons_at "$@")"
    echo "${all%%$'\n'*}"
}

tree_of_python() {
    local want="$1" arch="$2" found=""
    found="$(_python_rows | while read -r ver at _; do
        if [ "$ver" = "$want" ] && [[ "$at" == *-"$arch" ]]; then echo "$at"; fi
    done)"
    found="${found%%$'\n'*}"
    [ -n "$found" ] || { echo "error: no $arch tree holds Python $want (tests/pythons.txt)" >&2; return 1; }
    echo "$found"
}

python_packages() {
    _python_rows | while read -r ver at marks; do
        [ "$at" = "$1" ] || continue
        echo "python$ver python$ver-dev python$ver-venv"
        # CPython's own tests, whose test_uuid.py runs against kestrand
        # (test_stdlib_suite.py); under emulation it skips, saying so.
        if [[ "$at" == *-amd64 ]]; then echo "libpython$ver-testsuite"; fi
        if [[ " $marks " == *" debug "* ]]; then echo "python$ver-dbg"; fi
    done
}

python_marked() {  # python_marked WHAT: "VERSION WHERE" of each line marked WHAT
    _python_rows | while read -r ver at marks; do
        [[ " $marks " == *" $1 "* ]] && echo "$ver $at"
    done
    return 0
}
