#!/bin/sh
# Runs tools/arg-matrix.zel over every function of the system, one process per function, each
# in a fresh scratch folder under a watchdog, and reports the functions whose process crashed,
# hung, met an internal error or gave a value of a type the language does not have.
# Usage: tools/arg-matrix.sh ZEL-EXECUTABLE [OUTPUT-DIR] [FUNCTION...]
# ZEL_MATRIX_MODE=cross or triple runs the matrix's cross mode (every two arguments together)
# or triple mode (every three) instead.
# The output folder (default: a new temporary one) keeps one log per function (NAME.log, the
# calls it made, the last one before a crash or hang at its end) and summary.txt.
# The processes see HOME and the temporary folder as their scratch folder, no display, the
# GUI's headless stand-in backend (unless ZEL_GUI_BACKEND names another: qt with
# QT_QPA_PLATFORM=offscreen runs the Qt backend headless), /dev/null as input, and at most
# 4 GB of memory (not with ZEL_MATRIX_ASAN set: AddressSanitizer's shadow memory needs more
# address space). ZEL_MATRIX_TIMEOUT sets the watchdog's seconds per function (20).
set -u -f
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(mktemp -d)}
[ $# -gt 0 ] && shift
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The run uses a copy of the generator, kept with the logs: editing it meanwhile changes nothing.
cp "$here/arg-matrix.zel" "$out/arg-matrix.zel"
if [ $# -gt 0 ]; then
    names="$*"
else
    names=$("$zel" "$out/arg-matrix.zel" list </dev/null)
fi
: >"$out/summary.txt"
for name in $names; do
    safe=$(printf '%s' "$name" | tr '/<>*?' '_LGSQ')
    scratch=$(mktemp -d)
    (
        cd "$scratch" || exit 1
        if [ -z "${ZEL_MATRIX_ASAN:-}" ]; then ulimit -v 4000000; fi
        env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch" TMPDIR="$scratch" ZEL_MATRIX_SCRATCH="$scratch" \
            XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" XDG_DATA_HOME="$scratch" \
            ZEL_GUI_BACKEND="${ZEL_GUI_BACKEND:-stand-in}" \
            timeout -k 5 "${ZEL_MATRIX_TIMEOUT:-20}" "$zel" "$out/arg-matrix.zel" "${ZEL_MATRIX_MODE:-run}" "$name" </dev/null >"$out/$safe.log" 2>&1
    )
    status=$?
    last=$(grep -a -o "CALL .*" "$out/$safe.log" | tail -n 1)
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        echo "HANG $name: $last" >>"$out/summary.txt"
    elif [ $status -ne 0 ] || ! grep -a -q -F "DONE $name" "$out/$safe.log"; then
        echo "CRASH($status) $name: $last" >>"$out/summary.txt"
    fi
    grep -a -e '^INTERNAL' -e '^ODD' -e 'ERROR: AddressSanitizer' -e 'runtime error:' "$out/$safe.log" |
        sed "s|^|$name: |" >>"$out/summary.txt"
    rm -rf "$scratch"
done
echo "logs in $out"
cat "$out/summary.txt"
