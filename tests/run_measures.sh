# What tests/run_all.sh reports of the machine besides the stages' times:
# how long its cores sat idle during the run, and how often the compiler
# cache (tests/stages/lib.sh) spared a compile. Sourced.

# idle_core_seconds: the idle time of all cores together since boot, in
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

# ccache_zero: every cache's counters from zero, so the report is this run's.
ccache_zero() {
    command -v ccache >/dev/null 2>&1 || return 0
    local d
    while read -r d; do
        [ -n "$d" ] && CCACHE_DIR="$d" ccache -z >/dev/null 2>&1 || true
    done < <(ccache_dirs)
}

# ccache_report: each cache's hits and misses over this run.
ccache_report() {
    command -v ccache >/dev/null 2>&1 || { echo "compiler cache: ccache not installed"; return 0; }
    local d stats hits misses
    while read -r d; do
        [ -n "$d" ] || continue
        stats="$(CCACHE_DIR="$d" ccache --print-stats 2>/dev/null)" || continue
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
