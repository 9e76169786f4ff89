# Shared by every stage of tests/run_all.sh; each stage sources it. A stage is
# a file tests/stages/NAME.sh that runs alone (bash tests/stages/NAME.sh) or as
# part of the whole run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"
source "$ROOT/tests/pythons.sh"
source "$ROOT/tests/apt.sh"

# The Debian packages the host-side stages need.
APT_PACKAGES=(ccache g++ binutils binutils-aarch64-linux-gnu libgtest-dev googletest faketime libfaketime postgresql strace clang libclang-rt-14-dev)

stage() {
    printf '\n==== %s ====\n' "$*"
}

# A compiler cache kept on the machine between runs, so that a run compiles
# only what changed. Every CMake build of a stage goes through it (CMake reads
# the launchers from the environment); paths under the checkout are hashed
# relative to it, so a fresh clone elsewhere still hits. A build from an
# unpacked sdist sets CCACHE_BASEDIR to its own folder (ccache_base). gcov's
# builds bypass it: their notes files must name the real paths.
CCACHE_ROOT="${KESTRAND_CCACHE:-/var/cache/kestrand/ccache}"
if command -v ccache >/dev/null 2>&1 && [ -z "${KESTRAND_NO_CCACHE:-}" ]; then
    export CCACHE_DIR="$CCACHE_ROOT/host" CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=4G
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    mkdir -p "$CCACHE_DIR"
fi

# The environment that a build inside a Debian tree needs to use the tree's
# ccache, whose folder (bind it: KESTRAND_TREE_BIND) is one per tree, since
# each tree's ccache and compilers are its own.
#   tree_ccache_dir NAME: the folder, made, for KESTRAND_TREE_BIND
#   tree_ccache_env NAME: the VAR=VALUE words for KESTRAND_TREE_ENV
tree_ccache_dir() { mkdir -p "$CCACHE_ROOT/$1" && echo "$CCACHE_ROOT/$1"; }
tree_ccache_env() {
    echo "CCACHE_DIR=$CCACHE_ROOT/$1 CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=4G" \
        "CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache"
}

ensure_apt_packages() {
    host_apt_install "$@"
}

# The interpreter for a version: pythonX.Y on PATH (pyenv's shims resolve it
# through .python-version), else pyenv's own installation of it.
find_python() {
    local ver="$1" exe
    if exe="$(command -v "python$ver" 2>/dev/null)" && "$exe" -c 'pass' 2>/dev/null; then
        echo "$exe"
        return
    fi
    if command -v pyenv >/dev/null 2>&1; then
        local prefix
        prefix="$(pyenv prefix "$(pyenv versions --bare | grep -E "^${ver//./\\.}(\\.[0-9]+)?$" | tail -n 1)" 2>/dev/null || true)"
        if [ -n "$prefix" ] && [ -x "$prefix/bin/python$ver" ]; then
            echo "$prefix/bin/python$ver"
            return
        fi
    fi
    echo "error: python$ver not found (install it, e.g. with pyenv)" >&2
    return 1
}

# pip into a venv, one at a time: stages that share a venv may run side by side.
#   venv_pip VENV PIP-INSTALL-ARGUMENTS...
venv_pip() {
    local venv="$1"
    shift
    (
        flock 9
        "$venv/bin/python" -m pip install -q --disable-pip-version-check "$@"
    ) 9>"$venv/.pip.lock"
}

# A venv of build tools for Python VER at DIR, with PACKAGES installed.
#   tools_venv VER DIR PACKAGES...
tools_venv() {
    local ver="$1" dir="$2"
    shift 2
    [ -x "$dir/bin/python" ] || "$(find_python "$ver")" -m venv "$dir"
    venv_pip "$dir" "$@"
}

# build/venv-VER with the test requirements; a stage that wants a venv of
# its own names it (ensure_venv 3.12 engines-3.12: build/venv-engines-3.12).
ensure_venv() {
    local ver="$1" venv="$ROOT/build/venv-${2:-$1}"
    if [ ! -x "$venv/bin/python" ]; then
        "$(find_python "$ver")" -m venv "$venv"
    fi
    venv_pip "$venv" -r tests/requirements.txt
}

# kestrand built from the checkout (warnings are errors) into build/venv-VER,
# or into build/venv-NAME given a NAME, then from a build tree of its own
# (build/NAME/), so that stages running at once never share one.
# Within one run of tests/run_all.sh it is built once per venv: a stage that
# needs it again finds the stamp of this run and goes on.
ensure_kestrand() {
    local ver="$1" name="${2:-}" venv="$ROOT/build/venv-${2:-$1}"
    local stamp="$venv/.kestrand-installed-by" tree=()
    ensure_venv "$ver" "$name"
    if [ -n "${KESTRAND_RUN_ID:-}" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$KESTRAND_RUN_ID" ]; then
        return
    fi
    if [ -n "$name" ]; then
        tree=("-Cbuild-dir=build/$name/{wheel_tag}")
    fi
    stage "Python $ver: build and install kestrand into build/venv-${name:-$ver} (warnings are errors)"
    venv_pip "$venv" --force-reinstall --no-deps . \
        -Ccmake.define.KESTRAND_WERROR=ON "${tree[@]}"
    echo "${KESTRAND_RUN_ID:-}" >"$stamp"
}
