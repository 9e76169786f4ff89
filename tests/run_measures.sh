# What tests/run_all.sh reports of the machine besides the stages' times:
# how long its cores sat idle during the run, and how often the compiler
# cache (tests/stages/lib.sh) spared a compile. Sourced.

# idle_ticks: the idle time of all cores together since boot, in
# hundredths of a second (the kernel's idle and iowait ticks of /proc/stat).
idle_ticks() {
    awk '/^cpu / { print $5 + $6; exit }' /proc/stat
}

ticks_per_second() {
    getconf CLK_TCK 2>/dev/null || echo 100
}

# ccache_dirs: the caches of the host and of each tree that exist.
ccache_dirs() {
    local root="${KESTRAND_CCACHE:-/var/cache/kestrand/ccache}" d
    for d in "$root"/*/; do
        [ -d "$d" ] && echo "${d%/}"
    done
    return 0
}

# ccache_of DIR ARGS...: ccache on the cache DIR, by the ccache that fills
# it: the host's for host/, a tree's own for the folder named after the tree
# (their versions differ, and so do their counters' files).
ccache_of() {
    local d="$1" name
    shift
    name="$(basename "$d")"
    if [ "$name" = host ]; then
        command -v ccache >/dev/null 2>&1 && CCACHE_DIR="$d" ccache "$@"
    else
        KESTRAND_TREE_BIND="$d" bash tests/debian/tree.sh run "$name" env CCACHE_DIR="$d" ccache "$@" 2>/dev/null
    fi
}

# ccache_zero: every cache's counters from zero, so the report is this run's
# (a run beside another on the same machine shares its caches and counters).
ccache_zero() {
    local d
    while read -r d; do
        [ -n "$d" ] && { ccache_of "$d" -z >/dev/null 2>&1 || true; }
    done < <(ccache_dirs)
}

# ccache_report: each cache's hits and misses over this run.
ccache_report() {
    local d stats hits misses
    while read -r d; do
        [ -n "$d" ] || continue
        stats="$(ccache_of "$d" --print-stats)" || continue
        hits="$(awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }' <<<"$stats")"
        misses="$(awk '$1 == "cache_miss" { n += $2 } END { print n + 0 }' <<<"$stats")"
        if [ $((hits + misses)) -gt 0 ]; then
            printf 'compiler cache %s: %d hits, %d misses (%d%% hit)\n' \
                "$(basename "$d")" "$hits" "$misses" $((100 * hits / (hits + misses)))
        else
            printf 'compiler cache %s: no compiles\n' "$(basename "$d")"
        fi
    done < <(ccache_dirs)
}
