#!/usr/bin/env bash
# Python VER from Debian unstable (3.14, 3.15, beside glibc 2.43), in the
# sid-amd64 tree (tests/debian/tree.sh makes it once per machine), proving
# each thing once (tests/debian/in_tree_suite.sh): the VER wheel as users get
# it, built with g++-12 from the sdist so that it keeps manylinux_2_28,
# checked, repaired and installed into a fresh venv, where the whole Python
# suite, mypy and the integration suite (PostgreSQL from the tree) run
# against it. The tree's gcc 16 and clang-19 build the module with warnings
# as errors but run no suite: the suite against the wheel is the one that
# counts, since that build is what users install, and the newer compilers
# are there to keep the code warning-free under them; every source is also
# compiled as for a free-threaded build. Builds go through the tree's
# compiler cache (tests/stages/lib.sh). Tool venv, build trees and the
# wheel in build/sid-amd64, the repaired wheel in
# build/sid-amd64/wheels-VER/repaired.
# Usage: bash tests/stages/sid.sh VER
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ver="${1:?usage: sid.sh VER}"
stage "Debian tree sid-amd64"
bash tests/debian/tree.sh ensure sid-amd64
KESTRAND_TREE_BIND="$ROOT $(tree_ccache_dir sid-amd64)" \
    KESTRAND_TREE_ENV="CC=gcc-12 CXX=g++-12 $(tree_ccache_env sid-amd64)" \
    bash tests/debian/tree.sh run sid-amd64 bash "$ROOT/tests/debian/in_tree_suite.sh" "$ver" build/sid-amd64
