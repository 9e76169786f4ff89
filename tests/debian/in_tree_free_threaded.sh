#!/usr/bin/env bash
# Inside a Debian tree (tests/debian/tree.sh run NAME ...), with the checkout
# bound at its own path: every source of the module compiled as for a
# free-threaded interpreter (Py_GIL_DISABLED defined) against Python VER's
# headers, by each compiler of the tree, warnings as errors. A compile check
# only, which keeps the code paths without a GIL building with the newest
# compilers; the suite on a free-threaded interpreter is
# tests/stages/free-threaded.sh's. The interpreter's
# headers are system headers here, as in the CMake build: the warnings are
# for kestrand's code (3.15's headers trip -Wundef in C++ under
# Py_GIL_DISABLED). The compiler cache named as CMake takes it
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache, which tests/stages/lib.sh's
# tree_ccache_env sets) serves these compiles too, so their objects go to a
# throwaway folder: ccache stores nothing written to /dev/null.
#
#   bash tests/debian/in_tree_free_threaded.sh VER [CXX ...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
ver="${1:?usage: in_tree_free_threaded.sh VER [CXX ...]}"
shift
compilers=("$@")
[ "${#compilers[@]}" -gt 0 ] || compilers=(g++ clang++-19)
include="$("python$ver" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
flags=(-std=c++20 -O2 -fPIC -Wall -Wextra -Wpedantic -Wshadow -Wundef -Wconversion -Wsign-conversion
       -Werror -DPy_GIL_DISABLED=1 -Isrc -isystem "$include")
# The per-file instruction sets of CMakeLists.txt.
extra_flags() {
    case "$1" in
        */chacha_ssse3.cpp) echo -mssse3 ;;
        */chacha_avx.cpp) echo -mavx ;;
        */chacha_avx2.cpp) echo -mavx2 ;;
        */chacha_avx512.cpp) echo -mavx512f -mavx512vl ;;
    esac
}
# shellcheck disable=SC2206
launcher=(${CMAKE_CXX_COMPILER_LAUNCHER:-})
objects="$(mktemp -d)"
trap 'rm -rf "$objects"' EXIT
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_none.cpp' ! -name 'chacha_machine_variants_none.cpp' | sort)
for cxx in "${compilers[@]}"; do
    printf '\n==== Python %s headers, Py_GIL_DISABLED: %s (warnings are errors) ====\n' \
        "$ver" "$("$cxx" --version | head -n 1)"
    for src in "${sources[@]}"; do
        # shellcheck disable=SC2046
        "${launcher[@]}" "$cxx" "${flags[@]}" $(extra_flags "$src") -c "$src" -o "$objects/${src//\//_}.o"
    done
    echo "${#sources[@]} sources compiled"
done
