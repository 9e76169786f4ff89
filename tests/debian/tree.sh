#!/usr/bin/env bash
# Debian trees for the Pythons, C libraries and machines the host does not
# have: made from Debian's packages, kept outside the repository and reused
# between runs on the same machine.
#
#   bash tests/debian/tree.sh ensure NAME          make the tree if it is missing,
#                                                  then install its package list
#   bash tests/debian/tree.sh run NAME CMD...      run CMD as root inside the tree
#       KESTRAND_TREE_BIND="DIR DIR..." binds each host DIR at the same path
#       inside the tree for CMD (the checkout, say, so CMD can build it)
#       KESTRAND_TREE_ENV="VAR=VALUE ..." sets those variables for CMD
#   bash tests/debian/tree.sh path NAME            print the tree's folder
#
# NAME is SUITE-ARCH (sid-amd64, sid-arm64, trixie-arm64); the packages each
# tree holds are listed in tests/debian/packages/NAME.txt, and its Pythons in
# tests/pythons.txt. Trees live in
# $KESTRAND_TREES (default /var/cache/kestrand/trees).
#
# A tree is made as debootstrap's minbase would make it (the packages of
# priority "required" and apt) plus its list, but without debootstrap: the
# host's apt resolves and fetches the packages, the host unpacks them into the
# tree and writes dpkg's database, and only the maintainer scripts run inside
# it (under qemu-user for arm64); tests/debian/unpack.sh says how. A list that
# grew since is installed the same way; should that need an upgrade of a
# package the tree holds, the tree's own apt-get does it.
#
# Entering a tree happens in a private mount namespace (unshare --mount): /proc
# and /dev are mounted there for the command alone and vanish with it, also
# when it fails or is killed, so no mount is ever left behind on the host and
# several commands may use one tree at once.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$HERE/../pythons.sh"
source "$HERE/../apt.sh"
source "$HERE/unpack.sh"
TREES="${KESTRAND_TREES:-/var/cache/kestrand/trees}"
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
# The mirror's sid index is served past its Valid-Until date.
APT_OPTS=(-o DPkg::Lock::Timeout=900 -o Acquire::Check-Valid-Until=false -o APT::Install-Recommends=false -o Dpkg::Use-Pty=0 -q)

die() { echo "tree.sh: $*" >&2; exit 1; }

# The Debian mirror the host's own apt sources name (KESTRAND_DEBIAN_MIRROR
# overrides it): the one that serves the host's release.
debian_mirror() {
    if [ -n "${KESTRAND_DEBIAN_MIRROR:-}" ]; then
        echo "$KESTRAND_DEBIAN_MIRROR"
        return
    fi
    local codename uri
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    uri="$(apt-get update --print-uris 2>/dev/null | tr -d "'" |
        awk -v tail="/dists/$codename/InRelease" 'substr($1, length($1) - length(tail) + 1) == tail && !found++ { print substr($1, 1, length($1) - length(tail)) }')"
    [ -n "$uri" ] || die "no Debian mirror for $codename in the host's apt sources (set KESTRAND_DEBIAN_MIRROR)"
    echo "$uri"
}

tree_dir() { echo "$TREES/$1"; }

split_name() {  # NAME -> SUITE ARCH
    local name="$1"
    [[ "$name" =~ ^([a-z]+)-(amd64|arm64)$ ]] || die "bad tree name '$name' (SUITE-ARCH)"
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}

# The tree's own list, and the Pythons tests/pythons.txt places in it.
packages_of() {
    local list="$HERE/packages/$1.txt"
    [ -f "$list" ] || die "no package list $list"
    { grep -v '^\s*#' "$list"; python_packages "$1"; } | tr -s ' \n' '\n' | grep -v '^$'
}

# Host-side setup is shared by every tree, and several trees are made at once
# (the arm64 stage makes two side by side): apt and the binfmt_misc mount are
# done under one lock, and a mount that another process made in the meantime
# is taken as it is.
HOST_LOCK="${KESTRAND_HOST_LOCK:-/var/lock/kestrand-host-tools.lock}"

ensure_host_tools() {
    mkdir -p "$(dirname "$HOST_LOCK")"
    (
        flock 9
        ensure_host_tools_locked "$1"
    ) 9>"$HOST_LOCK"
}

ensure_host_tools_locked() {
    local need=(debian-archive-keyring)
    if [ "$1" != "$(dpkg --print-architecture)" ]; then
        need+=(qemu-user-static binfmt-support)
    fi
    host_apt_install "${need[@]}"
    if [ "$1" = arm64 ] && [ "$(uname -m)" != aarch64 ]; then
        ensure_binfmt_misc
        [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || update-binfmts --enable qemu-aarch64
        [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || die "qemu-aarch64 is not registered with binfmt_misc"
    fi
}

# binfmt_misc mounted, whoever mounts it: a process outside this lock
# (binfmt-support's own service, say) may mount it between the check and ours.
ensure_binfmt_misc() {
    local fs=/proc/sys/fs/binfmt_misc
    [ -e "$fs/register" ] && return
    mount -t binfmt_misc binfmt_misc "$fs" 2>/dev/null || true
    [ -e "$fs/register" ] || die "cannot mount binfmt_misc on $fs"
}

# enter_tree DIR CMD...: CMD as root inside the tree at DIR, /proc and /dev
# mounted for it alone, with KESTRAND_TREE_BIND's folders bound and each
# "FILE:PATH" line of TREE_MASKS (for the tree's making) laid over PATH.
enter_tree() {
    local dir="$1"
    shift
    unshare --mount --propagation private -- bash -c '
        set -e
        dir="$1"; shift
        mount -t proc proc "$dir/proc"
        mount --rbind /dev "$dir/dev"
        for b in ${KESTRAND_TREE_BIND:-}; do
            mkdir -p "$dir$b"
            mount --bind "$b" "$dir$b"
        done
        while IFS=: read -r file path; do
            [ -z "$file" ] || mount --bind "$file" "$dir$path"
        done <<<"${TREE_MASKS:-}"
        exec chroot "$dir" /usr/bin/env -i \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive \
            ${KESTRAND_TREE_ENV:-} "$@"
    ' tree-run "$dir" "$@"
}

run_in() {  # run_in NAME CMD...: CMD inside the made tree NAME
    local dir
    dir="$(tree_dir "$1")"
    shift
    [ -f "$dir/.kestrand-complete" ] || die "tree $dir is missing or unfinished (run: tree.sh ensure)"
    enter_tree "$dir" "$@"
}

# Stages that share a tree may ask for it at once: one makes or updates it,
# the others wait and then find it made.
ensure() {
    mkdir -p "$TREES"
    (
        flock 9
        ensure_locked "$1"
    ) 9>"$TREES/$1.lock"
}

ensure_locked() {
    local name="$1" suite arch dir
    read -r suite arch <<<"$(split_name "$name")"
    dir="$(tree_dir "$name")"
    ensure_host_tools "$arch"
    MIRROR="$(debian_mirror)"
    mapfile -t pkgs < <(packages_of "$name")
    [ -f "$dir/.kestrand-complete" ] || make_tree "$name" "$suite" "$arch" "$dir"
    # pip in the tree reaches PyPI with the host's bundle of certificates.
    if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
        mkdir -p "$dir/etc/ssl/certs"
        cp /etc/ssl/certs/ca-certificates.crt "$dir/etc/ssl/certs/ca-certificates.crt"
    fi
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    # A list that grew since the tree was made: install only what is missing.
    local missing=() p rc=0
    for p in "${pkgs[@]}"; do
        dpkg-query --admindir="$dir/var/lib/dpkg" -W -f='${Status}' "$p" 2>/dev/null |
            grep -q "install ok installed" || missing+=("$p")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    echo "tree.sh: installing into $name: ${missing[*]}"
    KESTRAND_DEBIAN_MIRROR="$MIRROR" bash "$HERE/tree.sh" install-into "$name" "$dir" "${missing[@]}" </dev/null || rc=$?
    if [ "$rc" -eq 2 ]; then
        echo "tree.sh: that upgrades packages of $name: the tree's own apt-get installs it"
        run_in "$name" apt-get "${APT_OPTS[@]}" update
        run_in "$name" apt-get "${APT_OPTS[@]}" install -y "${missing[@]}"
    elif [ "$rc" -ne 0 ]; then
        die "installing into $name failed"
    fi
}

# make_tree NAME SUITE ARCH DIR: the tree made anew in DIR.partial, then moved
# to DIR; a tree cut short is thrown away whole on the next try.
make_tree() {
    local name="$1" suite="$2" arch="$3" dir="$4" tmp="$4.partial" log="$TREES/$1.make.log" t0=$SECONDS
    echo "tree.sh: making $dir ($suite, $arch) from $MIRROR"
    rm -rf "$tmp"
    new_tree "$tmp" "$arch"
    echo "deb $MIRROR $suite main" >"$tmp/etc/apt/sources.list"
    printf 'Acquire::Check-Valid-Until "false";\nAPT::Install-Recommends "false";\n' \
        >"$tmp/etc/apt/apt.conf.d/99kestrand"
    cp /etc/hosts "$tmp/etc/hosts"
    cp /etc/resolv.conf "$tmp/etc/resolv.conf" 2>/dev/null || true
    KESTRAND_DEBIAN_MIRROR="$MIRROR" bash "$HERE/tree.sh" install-into "$name" "$tmp" --base "${pkgs[@]}" </dev/null >"$log" 2>&1 ||
        { tail -n 30 "$log" >&2; die "making $name failed; log in $log"; }
    mv "$tmp" "$dir"
    touch "$dir/.kestrand-complete"
    echo "tree.sh: made $dir in $((SECONDS - t0)) s"
}

# install_into NAME DIR [--base] PACKAGES...: PACKAGES installed into the tree
# at DIR, the tree's lock held by the caller; with --base, minbase's first,
# configured before the rest as debootstrap does: a package's scripts may use
# what is essential without depending on it (PostgreSQL's run su, whose PAM
# files are util-linux's conffiles). A process of its own, so that any step
# failing stops it; exits 2 when the tree's own apt-get must do it
# (tests/debian/unpack.sh).
install_into() {
    local name="$1" dir="$2" suite arch
    shift 2
    read -r suite arch <<<"$(split_name "$name")"
    MIRROR="$(debian_mirror)"
    if [ "${1:-}" = --base ]; then
        shift
        local listed base
        listed="$(base_packages "$name" "$suite" "$arch" "$dir")"
        mapfile -t base <<<"$listed"
        install_packages "$name" "$suite" "$arch" "$dir" "${base[@]}"
    fi
    install_packages "$name" "$suite" "$arch" "$dir" "$@"
}

cmd="${1:-}"
shift || true
case "$cmd" in
    ensure) [ $# -eq 1 ] || die "usage: tree.sh ensure NAME"; ensure "$1" ;;
    run) [ $# -ge 2 ] || die "usage: tree.sh run NAME CMD..."; run_in "$@" ;;
    path) [ $# -eq 1 ] || die "usage: tree.sh path NAME"; tree_dir "$1" ;;
    install-into) install_into "$@" ;;  # tree.sh's own, under the tree's lock
    *) die "usage: tree.sh ensure|run|path NAME [CMD...]" ;;
esac
