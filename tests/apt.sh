# Debian packages on the host, for every script that needs some. Stages run
# side by side, and apt-get fails at once, rather than waits, when another
# apt-get holds the lock of its package lists: so every install and update
# runs under one lock of this machine's.
#   source tests/apt.sh; host_apt_install PACKAGES...

HOST_APT_LOCK="${KESTRAND_APT_LOCK:-/var/lock/kestrand-apt.lock}"
HOST_APT_OPTS=(-q -o DPkg::Lock::Timeout=900 -o Dpkg::Use-Pty=0)

apt_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

host_apt() {
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${HOST_APT_OPTS[@]}" "$@"
}

# host_apt_update: fresh package lists (a new machine has none).
host_apt_update() {
    (
        flock 8
        host_apt update
    ) 8>"$HOST_APT_LOCK"
}

# host_apt_install: installs those of PACKAGES not installed yet, looked for
# again once the lock is held, since another stage may have installed them
# while this one waited.
host_apt_install() {
    (
        flock 8
        local missing=() pkg
        for pkg in "$@"; do
            apt_installed "$pkg" || missing+=("$pkg")
        done
        if [ "${#missing[@]}" -eq 0 ]; then
            echo "all required packages present: $*"
            exit 0
        fi
        echo "installing: ${missing[*]}"
        host_apt update
        host_apt install -y "${missing[@]}"
    ) 8>"$HOST_APT_LOCK"
}
