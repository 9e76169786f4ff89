#!/usr/bin/env bash
# Builds tests/embedding/restarts.c against an interpreter's shared library
# and runs it: three Py_Initialize/Py_FinalizeEx rounds with kestrand, once
# with the interpreter's allocator replaced by malloc (so AddressSanitizer,
# when the program is built with it, sees every object, and any use of an
# object from a finalized round), then once for kestrand and once for the
# control with the block counts compared.
# Usage: tests/embedding/run.sh PYTHON KESTRAND_DIR OUT_DIR [extra compiler flags...]
set -euo pipefail
python="$1" module_dir="$2" out="$3"
shift 3
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
mkdir -p "$out"
includes="$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
libdir="$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
gcc -O1 -g -Wall -Wextra -Werror "$@" -I"$includes" tests/embedding/restarts.c \
    -o "$out/restarts" -L"$libdir" -Wl,-rpath,"$libdir" "-lpython$version" -lm \
    -Wl,--no-as-needed -lstdc++
PYTHONMALLOC=malloc "$out/restarts" "$module_dir" kestrand
# Each run's report is shown, then its growth read from it. (Not with
# `tee /dev/stderr`: where stderr is a log file, that opens it afresh and
# truncates it.)
growth_of() {
    local report
    report="$("$out/restarts" "$module_dir" "$1")" || return 1
    printf '%s\n' "$report" >&2
    sed -n 's/^growth //p' <<<"$report"
}
kestrand_growth="$(growth_of kestrand)"
control_growth="$(growth_of control)"
# A module, its type and functions left behind per round would be hundreds
# of blocks; the interpreter's own restarts differ by a few.
if [ $((kestrand_growth - control_growth)) -ge 100 ]; then
    echo "error: kestrand's rounds leave $((kestrand_growth - control_growth)) blocks more than the control's" >&2
    exit 1
fi
echo "embedding: 3 rounds passed; blocks left per round: kestrand $kestrand_growth, control $control_growth"
