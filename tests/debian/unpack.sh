# Installing Debian packages into a tree as fast as they download (sourced by
# tests/debian/tree.sh, which sets TREES, MIRROR, KEYRING and APT_OPTS).
#
# The host's apt, given a configuration of the tree's own (its suite, its
# architecture, its dpkg status file), resolves and fetches the packages. The
# host's dpkg-deb and tar unpack them straight into the tree, and dpkg's
# database there is written as dpkg leaves it after unpacking: each package
# "unpacked", its conffiles beside their places as .dpkg-new, its file list,
# maintainer scripts and trigger interests recorded. Only the maintainer
# scripts run inside the tree, as dpkg runs them: each new package's preinst,
# then the tree's own `dpkg --configure --pending`. For arm64 that is the one
# part emulated by qemu-user (dpkg under emulation unpacking every package
# itself took 15 minutes and more), and there the costly steps that the trees
# do without are skipped (EMULATION_SKIPS below).

# tree_apt NAME SUITE ARCH DIR APT-GET-ARGUMENTS...: the host's apt-get for the
# tree at DIR. Its lists and downloads stay in $TREES/NAME.apt, apart from the
# host's own and from every other tree's, so trees made at once never wait on
# each other's apt lock.
tree_apt() {
    local name="$1" suite="$2" arch="$3" dir="$4" state
    shift 4
    state="$TREES/$name.apt"
    mkdir -p "$state"/lists/partial "$state"/archives/partial "$state"/etc/{apt.conf.d,preferences.d,sources.list.d,trusted.gpg.d}
    echo "deb [arch=$arch signed-by=$KEYRING] $MIRROR $suite main" >"$state/etc/sources.list"
    cat >"$state/apt.conf" <<EOF
Dir::Etc "$state/etc";
Dir::Etc::Parts "$state/etc/apt.conf.d";
Dir::Etc::SourceList "$state/etc/sources.list";
Dir::Etc::SourceParts "$state/etc/sources.list.d";
Dir::Etc::Preferences "$state/etc/preferences";
Dir::Etc::PreferencesParts "$state/etc/preferences.d";
Dir::Etc::TrustedParts "$state/etc/trusted.gpg.d";
Dir::State "$state";
Dir::State::Lists "$state/lists";
Dir::State::status "$dir/var/lib/dpkg/status";
Dir::Cache "$state";
Dir::Cache::archives "$state/archives";
Dir::Log "$state";
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
APT::Install-Recommends "false";
Acquire::Languages "none";
EOF
    APT_CONFIG="$state/apt.conf" apt-get "${APT_OPTS[@]}" "$@"
}

# base_packages NAME SUITE ARCH DIR: what debootstrap's minbase holds, the
# packages of priority "required" and apt, from the tree's fresh lists.
base_packages() {
    local lists="$TREES/$1.apt/lists"
    tree_apt "$@" update >/dev/null
    cat "$lists"/*_Packages | awk '/^Package:/ { p = $2 } /^Priority: required/ { print p }' | sort -u
    echo apt
}

# new_tree DIR ARCH: the empty tree, with the merged /usr's aliases in place
# (the packages ship their files under /usr, some of them under /bin or /lib)
# and the dpkg database that the packages are recorded into.
new_tree() {
    local dir="$1" arch="$2" alias
    mkdir -p "$dir"/usr/{bin,sbin,lib} "$dir"/var/lib/dpkg/{info,updates,triggers,alternatives} "$dir"/etc/apt/apt.conf.d
    for alias in bin sbin lib; do ln -s "usr/$alias" "$dir/$alias"; done
    if [ "$arch" = amd64 ]; then
        mkdir -p "$dir/usr/lib64"
        ln -s usr/lib64 "$dir/lib64"
    fi
    touch "$dir"/var/lib/dpkg/{status,available}
}

# install_packages NAME SUITE ARCH DIR PACKAGES...: PACKAGES and what they
# depend on that the tree lacks, installed into the tree at DIR. Returns 2,
# having changed nothing, when that would upgrade or remove a package the
# tree holds: that is left to the tree's own apt.
install_packages() {
    local name="$1" suite="$2" arch="$3" dir="$4" plan debs=() line pkg ver deb
    local archives="$TREES/$1.apt/archives"
    shift 4
    tree_apt "$name" "$suite" "$arch" "$dir" update >/dev/null
    plan="$(tree_apt "$name" "$suite" "$arch" "$dir" -s install "$@")"
    grep -q '^Inst ' <<<"$plan" || return 0
    if grep -qE '^(Remv |Inst [^ ]+ \[)' <<<"$plan"; then
        return 2
    fi
    local t0=$SECONDS
    rm -f "$archives"/*.deb
    tree_apt "$name" "$suite" "$arch" "$dir" -y --download-only install "$@" >/dev/null
    # In the order of apt's plan, which unpacks a package after what it pre-depends on.
    while read -r line; do
        read -r _ pkg ver _ <<<"$line"
        ver="${ver#(}"
        deb="$(compgen -G "$archives/${pkg}_${ver//:/%3a}_*.deb")" || {
            echo "unpack.sh: apt fetched no $pkg $ver" >&2
            return 1
        }
        debs+=("$deb")
    done < <(grep '^Inst ' <<<"$plan")
    echo "unpack.sh: fetched ${#debs[@]} packages ($(du -sh "$archives" | cut -f1)) in $((SECONDS - t0)) s"
    t0=$SECONDS
    local stanzas
    stanzas="$(mktemp)"
    for deb in "${debs[@]}"; do unpack_deb "$dir" "$deb" >>"$stanzas"; done
    # dpkg sorts the status file itself when it next writes it.
    cat "$stanzas" >>"$dir/var/lib/dpkg/status"
    rm -f "$stanzas"
    echo "unpack.sh: unpacked them into $dir in $((SECONDS - t0)) s"
    t0=$SECONDS
    run_preinsts "$dir" "${debs[@]}"
    echo "unpack.sh: ran their preinsts in $((SECONDS - t0)) s"
    t0=$SECONDS
    configure_in_tree "$arch" "$dir"
    echo "unpack.sh: configured them in $((SECONDS - t0)) s"
    rm -f "$archives"/*.deb
}

# unpack_deb DIR DEB: DEB's files into the tree at DIR, its maintainer scripts
# and file list into dpkg's database there; prints its status stanza.
unpack_deb() {
    local dir="$1" deb="$2" control pkg info conffile conffiles=()
    control="$(mktemp -d)"
    dpkg-deb --control "$deb" "$control"
    pkg="$(dpkg-deb --field "$deb" Package)"
    # dpkg names the files of a package that may be installed for several
    # architectures at once with the architecture.
    info="$pkg"
    if [ "$(dpkg-deb --field "$deb" Multi-Arch)" = same ]; then
        info="$pkg:$(dpkg-deb --field "$deb" Architecture)"
    fi
    # Directories that exist keep their owner and mode, as with dpkg, and a
    # directory that is a symlink (/bin to usr/bin) stays one.
    dpkg-deb --fsys-tarfile "$deb" |
        tar -x -v --quoting-style=literal -C "$dir" --keep-directory-symlink --no-overwrite-dir |
        sed -e 's|^\./$|/.|' -e 's|^\.||' -e 's|/$||' >"$dir/var/lib/dpkg/info/$info.list"
    # A new conffile waits beside its place until configure moves it there.
    if [ -f "$control/conffiles" ]; then
        while read -r conffile; do
            [[ "$conffile" == /* ]] || continue   # flagged entries ship no file
            mv "$dir$conffile" "$dir$conffile.dpkg-new"
            conffiles+=("$conffile")
        done <"$control/conffiles"
    fi
    record_trigger_interests "$dir" "$info" "$control/triggers"
    local member
    for member in "$control"/*; do
        [ "$(basename "$member")" = control ] || cp -p "$member" "$dir/var/lib/dpkg/info/$info.$(basename "$member")"
    done
    awk 'length { print } /^Package:/ { print "Status: install ok unpacked" }' "$control/control"
    if [ "${#conffiles[@]}" -gt 0 ]; then
        echo "Conffiles:"
        printf ' %s newconffile\n' "${conffiles[@]}"
    fi
    echo
    rm -rf "$control"
}

# record_trigger_interests DIR PKG TRIGGERS: PKG's interests in dpkg's trigger
# database, so that a package installed later activates them.
record_trigger_interests() {
    local db="$1/var/lib/dpkg/triggers" pkg="$2" kind trigger who
    [ -f "$3" ] || return 0
    while read -r kind trigger _; do
        case "$kind" in
            interest | interest-await) who="$pkg" ;;
            interest-noawait) who="$pkg/noawait" ;;
            *) continue ;;
        esac
        if [[ "$trigger" == /* ]]; then
            echo "$trigger $who" >>"$db/File"
        else
            echo "$who" >>"$db/$trigger"
        fi
    done < <(grep -v '^\s*#' "$3")
}

# run_preinsts DIR DEB...: each new package's preinst, as dpkg runs it before
# unpacking (base-passwd's makes /etc/passwd and /etc/group).
run_preinsts() {
    local dir="$1" deb pkg arch info scripts=()
    shift
    for deb; do
        pkg="$(dpkg-deb --field "$deb" Package)"
        arch="$(dpkg-deb --field "$deb" Architecture)"
        info="$pkg"
        [ "$(dpkg-deb --field "$deb" Multi-Arch)" = same ] && info="$pkg:$arch"
        [ -x "$dir/var/lib/dpkg/info/$info.preinst" ] || continue
        # base-passwd's first, as debootstrap has it: the others may look users up.
        if [ "$pkg" = base-passwd ]; then
            scripts=("$pkg $arch $info" "${scripts[@]}")
        else
            scripts+=("$pkg $arch $info")
        fi
    done
    [ "${#scripts[@]}" -gt 0 ] || return 0
    printf '%s\n' "${scripts[@]}" >"$dir/var/lib/dpkg/kestrand-preinsts"
    enter_tree "$dir" /bin/sh -c '
        set -e
        while read -r pkg arch info <&3; do
            DPKG_MAINTSCRIPT_PACKAGE="$pkg" DPKG_MAINTSCRIPT_ARCH="$arch" DPKG_MAINTSCRIPT_NAME=preinst \
                DPKG_MAINTSCRIPT_PACKAGE_REFCOUNT=1 DPKG_ADMINDIR=/var/lib/dpkg DPKG_ROOT= \
                "/var/lib/dpkg/info/$info.preinst" install </dev/null
        done 3</var/lib/dpkg/kestrand-preinsts
        rm /var/lib/dpkg/kestrand-preinsts
    '
}

# What the postinsts run that emulation makes dear and the trees do without:
# the byte-compilation of a Python's whole library (some 4 minutes per Python
# under qemu-user), which the interpreter does for each module as it first
# imports it; ca-certificates' postinst, whose loops over the 150 certificates
# start a thousand processes (a minute and a half), since tree.sh gives the
# tree the host's bundle of them; and the systemd units' bookkeeping (a Perl
# program started a dozen times), since nothing runs as a service in a tree.
EMULATION_SKIPS=('/usr/lib/python3.*/py_compile.py' /var/lib/dpkg/info/ca-certificates.postinst /usr/bin/deb-systemd-helper)

# configure_in_tree ARCH DIR: the tree's dpkg configures what is unpacked. For
# a foreign ARCH a stub that does nothing, as a Python module or a shell
# script, stands in for each of EMULATION_SKIPS, in the configuring command's
# own mount namespace only: the tree's files are never touched.
configure_in_tree() {
    local arch="$1" dir="$2" stub="" masks=() pattern path
    if [ "$arch" != "$(dpkg --print-architecture)" ]; then
        stub="$(mktemp)"
        printf '#!/bin/sh\n# Skipped while the tree is configured under emulation (tests/debian/unpack.sh).\n' >"$stub"
        chmod 755 "$stub"
        for pattern in "${EMULATION_SKIPS[@]}"; do
            for path in "$dir"$pattern; do
                [ -f "$path" ] && masks+=("$stub:${path#"$dir"}")
            done
        done
    fi
    TREE_MASKS="$(printf '%s\n' "${masks[@]}")" enter_tree "$dir" dpkg --force-unsafe-io --log=/var/log/dpkg.log --configure --pending
    [ -z "$stub" ] || rm -f "$stub"
}
