# What the arm64 stages share (sourced after tests/stages/lib.sh): the arm64
# Debian trees, the target's Python headers and extension suffix read from
# them, and the cross build's settings. Code for aarch64 is cross-compiled on
# this machine (tests/arm64/toolchain.cmake) and run under qemu-user.

TREE_SH="$ROOT/tests/debian/tree.sh"
ARM64_OUT="$ROOT/build/arm64"
# The host's build tools for the arm64 stages, apart from the other stages'.
ARM64_TOOLS="$ROOT/build/tools-arm64"
ARM64_TOOLCHAIN="$ROOT/tests/arm64/toolchain.cmake"
# Debian's arm64 interpreters, as tests/pythons.txt places them in the arm64
# trees. No Debian release offers 3.12, so there is no cp312 aarch64 wheel.
mapfile -t ARM64_VERSIONS < <(pythons_at trixie-arm64; pythons_at sid-arm64)

tree_of() {  # tree_of VER: the arm64 tree holding pythonVER
    tree_of_python "$1" arm64
}

ensure_cross_tools() {
    ensure_apt_packages g++-12-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static binfmt-support googletest
}

# stage_python_headers VER: the tree's headers for pythonVER under
# $ARM64_OUT/python-VER/include/pythonVER, with Debian's pyconfig.h (which
# picks the real one by architecture) replaced by aarch64's own. Prints the folder.
stage_python_headers() {
    local ver="$1" tree dest
    tree="$(bash "$TREE_SH" path "$(tree_of "$ver")")"
    dest="$ARM64_OUT/python-$ver/include"
    rm -rf "$dest"
    mkdir -p "$dest"
    cp -r "$tree/usr/include/python$ver" "$dest/"
    cp "$tree/usr/include/aarch64-linux-gnu/python$ver/pyconfig.h" "$dest/python$ver/pyconfig.h"
    echo "$dest/python$ver"
}

# ext_suffix VER: the extension suffix the tree's pythonVER itself loads
# (.cpython-314-aarch64-linux-gnu.so), asked of it under emulation.
ext_suffix() {
    bash "$TREE_SH" run "$(tree_of "$1")" "python$1" -c \
        'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))'
}
