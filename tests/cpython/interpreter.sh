#!/usr/bin/env bash
# Free-threaded CPython interpreters, built from CPython's release sources:
# no distribution ships one, so the stages that prove kestrand without a GIL
# (tests/stages/free-threaded.sh) build their own, once per machine, and reuse
# it between runs.
#
#   bash tests/cpython/interpreter.sh ensure VER   build it if it is missing
#   bash tests/cpython/interpreter.sh path VER     print its python executable
#   bash tests/cpython/interpreter.sh sources      print the default folder of
#                                                  the release tarballs (.ci/run)
#   bash tests/cpython/interpreter.sh suppressions VER   print the ThreadSanitizer
#                                                  suppressions of an X.Yt-tsan
#
# VER is X.Yt (3.14t): tests/pythons.txt lists them with WHERE "source". Or
# X.Yt-tsan (3.14t-tsan): the same sources built with clang, ThreadSanitizer
# and the interpreter's debug checks, as CPython's own CI builds its
# free-threaded ThreadSanitizer job, for tests/stages/free-threaded-tsan.sh.
# Its executable is bin/pythonX.Ytd, and since the build folder goes, its
# prefix keeps a copy of CPython's suppressions for the free-threaded build
# (races CPython knows of in itself), which every run of it needs. The
# tarball is the Python-X.Y.*.tar.xz that the folder $KESTRAND_CPYTHON_SOURCES
# lists in its SHA256SUMS (its sum is checked against that file); without the
# variable, the folder "sources" prints. Interpreters live in $KESTRAND_PYTHONS
# (default /var/cache/kestrand/pythons), one folder per VER, beside the Debian
# trees. A build is for testing: no PGO or LTO.
set -euo pipefail
# A failure inside $(...) stops the script too.
shopt -s inherit_errexit

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../apt.sh"
PYTHONS="${KESTRAND_PYTHONS:-/var/cache/kestrand/pythons}"
COMPLETE=.kestrand-complete
# What CPython's configure looks for to build the modules the suite and pip
# import: ssl, ctypes (libffi), zlib, bz2, lzma, sqlite3, _uuid.
BUILD_DEPENDS=(build-essential pkg-config xz-utils libssl-dev libffi-dev zlib1g-dev
    libbz2-dev liblzma-dev libsqlite3-dev uuid-dev)
# A ThreadSanitizer build's compiler, and its runtime, which Debian ships in
# a package of its own.
TSAN_BUILD_DEPENDS=(clang libclang-rt-14-dev)
# CPython's own suppressions for its free-threaded ThreadSanitizer build: in
# its sources, and where a -tsan prefix keeps a copy of them.
TSAN_SUPPRESSIONS_SOURCE=Tools/tsan/suppressions_free_threading.txt
TSAN_SUPPRESSIONS=share/kestrand/tsan-suppressions-free-threading.txt
# The modules a build must have; CPython's make only warns when one is missing.
MUST_IMPORT="ssl, ctypes, zlib, bz2, lzma, sqlite3, _uuid, hashlib, _testcapi, ensurepip, venv"

die() { echo "interpreter.sh: $*" >&2; exit 1; }

check_version() {
    [[ "$1" =~ ^3\.[0-9]+t(-tsan)?$ ]] ||
        die "bad version '$1' (X.Yt, e.g. 3.14t: a free-threaded build; X.Yt-tsan: one with ThreadSanitizer)"
}

is_tsan() { [[ "$1" == *-tsan ]]; }
prefix_of() { echo "$PYTHONS/$1"; }
# The debug build's executable carries its "d" flag: python3.14td.
python_of() {
    if is_tsan "$1"; then
        echo "$(prefix_of "$1")/bin/python${1%-tsan}d"
    else
        echo "$(prefix_of "$1")/bin/python$1"
    fi
}
suppressions_of() { echo "$(prefix_of "$1")/$TSAN_SUPPRESSIONS"; }

# The default folder of the tarballs: ../shared/cpython beside the checkout,
# else beside the repository this one was cloned from when that is a local
# folder (CI runs a fresh clone somewhere else). Prints nothing without one.
default_sources() {
    local checkout origin
    checkout="$(cd "$HERE/../.." && pwd)"
    if [ -d "$checkout/../shared/cpython" ]; then
        (cd "$checkout/../shared/cpython" && pwd)
        return
    fi
    origin="$(git -C "$checkout" remote get-url origin 2>/dev/null || true)"
    origin="${origin#file://}"
    [ -n "$origin" ] || return 0
    [[ "$origin" = /* ]] || origin="$checkout/$origin"
    if [ -d "$origin" ] && [ -d "$origin/../shared/cpython" ]; then
        (cd "$origin/../shared/cpython" && pwd)
    fi
}

sources_folder() {
    local dir="${KESTRAND_CPYTHON_SOURCES:-}"
    [ -n "$dir" ] || dir="$(default_sources)"
    [ -n "$dir" ] || die "no folder of CPython release tarballs: set KESTRAND_CPYTHON_SOURCES to a folder" \
        "holding Python-X.Y.Z.tar.xz and a SHA256SUMS that lists it (none found at ../shared/cpython" \
        "beside the checkout or beside its origin)"
    [ -d "$dir" ] || die "KESTRAND_CPYTHON_SOURCES=$dir is not a folder"
    [ -f "$dir/SHA256SUMS" ] || die "$dir has no SHA256SUMS: it must list the sha256 of each tarball" \
        "('SUM  Python-X.Y.Z.tar.xz', as sha256sum writes it)"
    echo "$dir"
}

# The tarball for VER that SHA256SUMS lists (the newest, if several), checked
# against its sum there; prints its path.
checked_tarball() {
    local ver="$1" dir base name line
    dir="$(sources_folder)"
    base="${ver%%t*}"
    name="$(awk '{ sub(/^\*/, "", $2); print $2 }' "$dir/SHA256SUMS" |
        grep -E "^Python-${base//./\\.}\\.[0-9]+([a-z]+[0-9]+)?\\.tar\\.xz$" | sort -V | tail -n 1 || true)"
    [ -n "$name" ] || die "$dir/SHA256SUMS lists no Python-$base.*.tar.xz: put CPython $base's release" \
        "tarball in $dir and its sha256 in SHA256SUMS"
    [ -f "$dir/$name" ] || die "$dir/SHA256SUMS lists $name, but $dir has no such file"
    line="$(awk -v n="$name" '{ f = $2; sub(/^\*/, "", f) } f == n' "$dir/SHA256SUMS" | head -n 1)"
    (cd "$dir" && sha256sum --check --strict --quiet <<<"$line") >&2 ||
        die "$dir/$name does not match its sum in $dir/SHA256SUMS: a corrupt or different tarball" \
            "(bring the one the sum was made from, or that tarball's own published sum)"
    echo "$dir/$name"
}

ensure() {
    check_version "$1"
    mkdir -p "$PYTHONS"
    (
        flock 9
        ensure_locked "$1"
    ) 9>"$PYTHONS/$1.lock"
}

ensure_locked() {
    local ver="$1" prefix partial tarball
    prefix="$(prefix_of "$ver")"
    if [ -f "$prefix/$COMPLETE" ]; then
        echo "interpreter.sh: $ver is built: $(python_of "$ver")"
        return
    fi
    tarball="$(checked_tarball "$ver")"
    if is_tsan "$ver"; then
        host_apt_install "${BUILD_DEPENDS[@]}" "${TSAN_BUILD_DEPENDS[@]}"
    else
        host_apt_install "${BUILD_DEPENDS[@]}"
    fi
    partial="$prefix.partial"
    rm -rf "$partial" "$prefix"
    mkdir -p "$partial/src"
    echo "interpreter.sh: building $ver from $tarball into $prefix"
    tar -xJf "$tarball" -C "$partial/src" --strip-components=1
    build "$ver" "$partial" "$prefix"
    # Installed under the staging folder with the final prefix configured, so
    # that every path the build records (sysconfig, scripts' #! lines) is the
    # one it ends up at; moved into place whole.
    mv "$partial/root$prefix" "$prefix"
    rm -rf "$partial"
    check_built "$ver"
    cp "$PYTHONS/$ver.times" "$prefix/.kestrand-build-times"
    touch "$prefix/$COMPLETE"
    echo "interpreter.sh: $ver ready: $(python_of "$ver")"
}

# timed LABEL COMMAND...: runs it in the source folder, logged to
# $PYTHONS/VER.build.log, and records its time in $PYTHONS/VER.times.
timed() {
    local label="$1" t0
    shift
    t0=$SECONDS
    echo "interpreter.sh: $label ($(basename "$log"))"
    (cd "$src" && "$@") >>"$log" 2>&1 || {
        tail -n 40 "$log" >&2
        die "$label failed; the whole log is in $log"
    }
    printf '%5d s  %s\n' $((SECONDS - t0)) "$label" | tee -a "$times"
}

build() {
    local ver="$1" partial="$2" prefix="$3"
    local src="$partial/src" log="$PYTHONS/$ver.build.log" times="$PYTHONS/$ver.times"
    local configure=(./configure --disable-gil --prefix="$prefix" --with-ensurepip=install)
    : >"$log"
    : >"$times"
    if is_tsan "$ver"; then
        # As CPython's CI builds it, with the system's OpenSSL in place of
        # one built with ThreadSanitizer: kestrand's tests make no TLS call.
        # The make and its install run the new interpreter (module checks,
        # compileall, ensurepip). A race it reports there is CPython's own,
        # found while building: it stays in the log, counted below, and does
        # not fail the build; check_built runs with the default exit code,
        # which any report fails.
        export TSAN_OPTIONS="suppressions=$src/$TSAN_SUPPRESSIONS_SOURCE handle_segv=0 exitcode=0"
        timed configure env CC=clang CXX=clang++ "${configure[@]}" --with-thread-sanitizer --with-pydebug
    else
        timed configure "${configure[@]}"
    fi
    timed make make -j"$(nproc)"
    timed "make install" make install DESTDIR="$partial/root"
    if is_tsan "$ver"; then
        install -D -m 644 "$src/$TSAN_SUPPRESSIONS_SOURCE" "$partial/root$(suppressions_of "$ver")"
        echo "interpreter.sh: $(grep -c '^WARNING: ThreadSanitizer' "$log" || true) ThreadSanitizer" \
            "reports from CPython's own runs while building (in $log)"
    fi
    cat "$times"
}

# A free-threaded build, with the GIL off at start, and every module the
# suite needs; for -tsan, also built with ThreadSanitizer and the debug
# checks, and run with its suppressions (any report fails the check).
check_built() {
    local ver="$1" tsan=False
    if is_tsan "$ver"; then
        tsan=True
        [ -f "$(suppressions_of "$ver")" ] || die "$ver has no $(suppressions_of "$ver")"
        export TSAN_OPTIONS="suppressions=$(suppressions_of "$ver") handle_segv=0"
    fi
    "$(python_of "$ver")" -VV
    "$(python_of "$ver")" -c "
import sys, sysconfig
import $MUST_IMPORT
assert sysconfig.get_config_var('Py_GIL_DISABLED') == 1, 'not a free-threaded build'
assert not sys._is_gil_enabled(), 'the GIL is enabled'
if $tsan:
    assert '-fsanitize=thread' in sysconfig.get_config_var('PY_CFLAGS'), 'not built with ThreadSanitizer'
    assert hasattr(sys, 'gettotalrefcount'), 'not a debug build'
print('Py_GIL_DISABLED=1, GIL off; ThreadSanitizer and debug: $tsan; imports: $MUST_IMPORT')
" || die "the build of $ver in $(prefix_of "$ver") fails its checks; log in $PYTHONS/$ver.build.log"
}

case "${1:-}" in
    ensure) ensure "${2:?usage: interpreter.sh ensure VER}" ;;
    path)
        check_version "${2:?usage: interpreter.sh path VER}"
        [ -f "$(prefix_of "$2")/$COMPLETE" ] || die "Python $2 is not built (interpreter.sh ensure $2)"
        python_of "$2" ;;
    sources) default_sources ;;
    suppressions)
        check_version "${2:?usage: interpreter.sh suppressions VER}"
        is_tsan "$2" || die "$2 is not a ThreadSanitizer build (X.Yt-tsan)"
        [ -f "$(prefix_of "$2")/$COMPLETE" ] || die "Python $2 is not built (interpreter.sh ensure $2)"
        suppressions_of "$2" ;;
    *) die "usage: interpreter.sh ensure VER | path VER | sources | suppressions VER" ;;
esac
