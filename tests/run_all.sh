#!/usr/bin/env bash
# Runs the project's tests by stages, each a file under tests/stages/ that also
# runs alone. With no argument, every stage, as CI does: independent stages run
# side by side, as many at once as the machine has cores (KESTRAND_JOBS sets
# it), each into its own log under build/logs/, printed whole when it ends.
#
#   bash tests/run_all.sh              every stage
#   bash tests/run_all.sh --quick      the 3.12 build, its Python suite and the C++ tests
#   bash tests/run_all.sh --list       the stages' names, in order
#   bash tests/run_all.sh STAGE...     only those (what they wait for must be among them
#                                      or have run before)
#
# A stage that fails fails the run: the stages still running are stopped, no
# new one starts, and its log is printed. docs/testing.md says what each stage
# proves. Prints at the end each stage's start, end and time, the run's, how
# long the cores sat idle, and the compiler cache's hits.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT="$PWD"
source tests/pythons.sh
source tests/run_measures.sh

# NAME|AFTER|COMMAND: AFTER names the stages (comma-separated) whose build
# folders, venvs or trees this one uses, so it starts once they have passed.
# The order is the order of starting among stages that are ready: the longest
# chains (the trees and what runs in them) first.
STAGES=("packages||tests/stages/packages.sh")
first_host="$(first_python_at host)"
# The stages that use build/venv-$first_host and its build start once its
# integration stage has installed what it adds there.
venv_done="python-$first_host,integration-$first_host"
# Stages in a tree share only the tree, which tree.sh makes once under a lock;
# each keeps its own venvs and build folders under build/.
# The arm64 suite under emulation is the run's longest chain: it starts
# first, and the other stages fill the cores beside it.
STAGES+=(
    "arm64-trees|packages|tests/stages/arm64-trees.sh"
    "arm64-wheels|arm64-trees|tests/stages/arm64-wheels.sh"
)
# A free-threaded interpreter is built from CPython's sources the first time
# (about a quarter of an hour each): a long chain on a new machine.
for ver in $(pythons_at source); do
    STAGES+=("free-threaded-$ver|packages|tests/stages/free-threaded.sh $ver")
done
STAGES+=("free-threaded-tsan|packages|tests/stages/free-threaded-tsan.sh")
for ver in $(pythons_at sid-amd64 debug); do
    STAGES+=("debug-$ver|packages|tests/stages/debug.sh $ver")
done
for ver in $(pythons_at sid-amd64); do
    STAGES+=("sid-$ver|packages|tests/stages/sid.sh $ver")
done
STAGES+=(
    "sanitizers|packages|tests/stages/sanitizers.sh"
    "engines|packages|tests/stages/engines.sh"
    "arm64-cpp|arm64-trees|tests/stages/arm64-cpp.sh"
)
for ver in $(pythons_at host); do
    STAGES+=("python-$ver|packages|tests/stages/python.sh $ver")
    STAGES+=("integration-$ver|python-$ver|tests/stages/integration.sh $ver")
done
STAGES+=(
    "coverage|packages|tests/stages/coverage.sh"
    "fuzz|python-$first_host|tests/stages/fuzz.sh"
    "clang|$venv_done|tests/stages/clang.sh"
    "tsan|$venv_done|tests/stages/tsan.sh"
    "cpp|$venv_done|tests/stages/cpp.sh"
    "soak|$venv_done|tests/stages/soak.sh"
)
QUICK=("python-$first_host" cpp)

field() {  # field NAME INDEX: 1 the stages it waits for, 2 its command
    local s
    for s in "${STAGES[@]}"; do
        if [ "${s%%|*}" = "$1" ]; then
            cut -d'|' -f"$(($2 + 1))" <<<"$s"
            return
        fi
    done
    return 1
}
names() { local s; for s in "${STAGES[@]}"; do echo "${s%%|*}"; done; }

case "${1:-}" in
    --list) names; exit 0 ;;
    --quick)
        selected=("${QUICK[@]}")
        export KESTRAND_FROM_CHECKOUT=1 ;;
    "") mapfile -t selected < <(names) ;;
    *) selected=("$@") ;;
esac
for name in "${selected[@]}"; do
    if ! field "$name" 2 >/dev/null; then
        echo "error: no stage '$name'; the stages are:" >&2
        names >&2
        exit 2
    fi
done

# Stages that need kestrand installed in a venv build it once per run.
export KESTRAND_RUN_ID="$$-$(date +%s%N)"
JOBS="${KESTRAND_JOBS:-$(nproc)}"
LOGS="$ROOT/build/logs"
mkdir -p "$LOGS"
t_run=$SECONDS
idle_at_start="$(idle_ticks)"
ccache_zero

declare -A state=() pid_of=() t0_of=()
times=()
for name in "${selected[@]}"; do state[$name]=pending; done

report() {
    local busy=$(( (SECONDS - t_run) * $(nproc) ))
    local idle=$(( ($(idle_ticks) - idle_at_start) / $(ticks_per_second) ))
    printf '\n==== Stages (%d at once; logs in build/logs): start, end, time, in seconds from the run'"'"'s start ====\n' "$JOBS"
    printf '%s\n' "${times[@]}" | sort -n
    printf '%6d s  the whole run\n' $((SECONDS - t_run))
    printf 'cores idle: %d of %d core-seconds (%d%%)\n' "$idle" "$busy" $((busy > 0 ? 100 * idle / busy : 0))
    ccache_report
}
trap report EXIT

stage_line() {  # stage_line NAME NOTE: its start, end and time
    local start=$((t0_of[$1] - t_run)) end=$((SECONDS - t_run))
    printf '%6d %6d %6d s  %s %s' "$start" "$end" $((end - start)) "$1" "$2"
}

stop_running() {
    local name
    for name in "${!pid_of[@]}"; do
        kill -TERM -- "-${pid_of[$name]}" 2>/dev/null || true
    done
    for name in "${!pid_of[@]}"; do
        wait "${pid_of[$name]}" 2>/dev/null || true
        times+=("$(stage_line "$name" "(stopped)")")
    done
    pid_of=()
}
trap 'stop_running; exit 130' INT TERM

ready() {  # ready NAME: every stage it waits for has passed, or is not in this run
    local dep deps
    IFS=, read -r -a deps <<<"$(field "$1" 1)"
    for dep in "${deps[@]}"; do
        [ -z "$dep" ] && continue
        case "${state[$dep]:-absent}" in passed | absent) ;; *) return 1 ;; esac
    done
}

start() {
    local name="$1" cmd
    read -r -a cmd <<<"$(field "$name" 2)"
    printf '==== started: %s (%s) ====\n' "$name" "${cmd[*]}"
    # Its own session, so that stopping it stops everything it started. A
    # command run in the background gets SIGINT and SIGQUIT ignored, and the
    # Pythons it starts would inherit that and never raise KeyboardInterrupt:
    # the stage gets them back as a foreground command has them.
    setsid env --default-signal=INT,QUIT bash "${cmd[@]}" >"$LOGS/$name.log" 2>&1 </dev/null &
    pid_of[$name]=$!
    t0_of[$name]=$SECONDS
    state[$name]=running
}

finish() {  # finish NAME RC
    local name="$1" rc="$2" took=$((SECONDS - t0_of[$1]))
    unset "pid_of[$name]"
    printf '\n######## %s: log (build/logs/%s.log) ########\n' "$name" "$name"
    cat "$LOGS/$name.log"
    if [ "$rc" -eq 0 ]; then
        state[$name]=passed
        times+=("$(stage_line "$name" "")")
        printf '######## %s passed in %d s ########\n' "$name" "$took"
    else
        state[$name]=failed
        times+=("$(stage_line "$name" "(FAILED, exit $rc)")")
        printf '######## %s FAILED (exit %d) after %d s ########\n' "$name" "$rc" "$took"
    fi
}

failed=""
while :; do
    if [ -z "$failed" ]; then
        for name in "${selected[@]}"; do
            [ "${#pid_of[@]}" -lt "$JOBS" ] || break
            [ "${state[$name]}" = pending ] && ready "$name" && start "$name"
        done
    fi
    if [ "${#pid_of[@]}" -eq 0 ]; then
        break
    fi
    # Wait for any one stage to end; -p names which.
    rc=0 ended=""
    wait -n -p ended "${pid_of[@]}" || rc=$?
    for name in "${!pid_of[@]}"; do
        [ "${pid_of[$name]}" = "$ended" ] || continue
        finish "$name" "$rc"
        if [ "$rc" -ne 0 ] && [ -z "$failed" ]; then
            failed="$name"
            echo "error: stage $name failed; stopping the others" >&2
            stop_running
        fi
        break
    done
done

if [ -n "$failed" ]; then
    exit 1
fi
for name in "${selected[@]}"; do
    if [ "${state[$name]}" != passed ]; then
        echo "error: stage $name never started: it waits for a stage that did not pass" >&2
        exit 1
    fi
done
printf '\n==== All stages passed: %s ====\n' "${selected[*]}"
