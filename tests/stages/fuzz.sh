#!/usr/bin/env bash
# Hostile input: every fuzz target for a bounded time from its seed corpus,
# and the hostile-callback property at length
# (tests/fuzz/run.sh builds its own clang build and venv).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
stage "Fuzzing: every target for 40 s (tests/fuzz/run.sh)"
bash tests/fuzz/run.sh 40

# Python code that the module runs, drawn at random: the property of
# tests/python/test_hostile_callbacks.py with a seed of this run's (the suite
# runs it with a fixed one), so that each run tries other callbacks.
ensure_kestrand 3.12
seed="$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
stage "Hostile callbacks: seed $seed (KESTRAND_HOSTILE_SEED=$seed repeats it)"
KESTRAND_HOSTILE_SEED="$seed" "$ROOT/build/venv-3.12/bin/python" -m pytest -q \
    -p no:cacheprovider tests/python/test_hostile_callbacks.py
