#!/bin/sh
# Runs tools/arg-matrix.zel over every function of the system, one process per function, each
# in a fresh scratch folder under a watchdog, and reports the functions whose process crashed,
# hung or met an internal error.
# Usage: tools/arg-matrix.sh ZEL-EXECUTABLE [OUTPUT-DIR] [FUNCTION...]
# The output folder (default: a new temporary one) keeps one log per function (NAME.log, the
# calls it made, the last one before a crash or hang at its end) and summary.txt.
# The processes see HOME and the temporary folder as their scratch folder, no display, the
# GUI's headless stand-in backend and /dev/null as input, and at most 4 GB of memory (except
# under AddressSanitizer, whose shadow memory needs more address space).
set -u -f
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(mktemp -d)}
[ $# -gt 0 ] && shift
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ $# -gt 0 ]; then
    names="$*"
else
    names=$("$zel" "$here/arg-matrix.zel" list </dev/null)
fi
: >"$out/summary.txt"
for name in $names; do
    safe=$(printf '%s' "$name" | tr '/<>*?' '_LGSQ')
    scratch=$(mktemp -d)
    (
        cd "$scratch" || exit 1
        if [ -z "${ZEL_MATRIX_ASAN:-}" ]; then ulimit -v 4000000; fi
        env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch" TMPDIR="$scratch" \
            XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" XDG_DATA_HOME="$scratch" \
            ZEL_GUI_BACKEND=stand-in \
            timeout -k 5 20 "$zel" "$here/arg-matrix.zel" run "$name" </dev/null >"$out/$safe.log" 2>&1
    )
    status=$?
    last=$(grep -a -o "CALL .*" "$out/$safe.log" | tail -n 1)
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        echo "HANG $name: $last" >>"$out/summary.txt"
    elif [ $status -ne 0 ] || ! grep -a -q -F "DONE $name" "$out/$safe.log"; then
        echo "CRASH($status) $name: $last" >>"$out/summary.txt"
    fi
    grep -a -e '^INTERNAL' -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$out/$safe.log" |
        sed "s|^|$name: |" >>"$out/summary.txt"
    rm -rf "$scratch"
done
echo "logs in $out"
cat "$out/summary.txt"
