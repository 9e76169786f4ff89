#!/usr/bin/env bash
# The arm64 Debian trees (tests/debian/tree.sh): sid for Python 3.14 and 3.15,
# Debian 13 for 3.13. Each is made once per machine and then reused. A tree is
# fetched and unpacked natively and only its maintainer scripts run under
# qemu-user (tests/debian/unpack.sh); those run one process at a time, so
# the two trees are made at once, one per core: from nothing, both took
# 4 min 9 s on the 2-core machine while a whole test run kept its load
# average between 8 and 17 (debootstrap, with its second stage emulated,
# took 15 to 21 minutes).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$ROOT/tests/arm64/lib.sh"
ensure_cross_tools
mkdir -p "$ARM64_OUT"
pids=() names=(sid-arm64 trixie-arm64)
for name in "${names[@]}"; do
    (
        t0=$SECONDS
        bash "$TREE_SH" ensure "$name"
        echo "tree.sh: $name ready after $((SECONDS - t0)) s"
    ) >"$ARM64_OUT/tree-$name.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed=1
        echo "error: tree ${names[$i]} failed" >&2
    fi
    stage "arm64 tree ${names[$i]}"
    tail -n 20 "$ARM64_OUT/tree-${names[$i]}.log"
done
exit "$failed"
