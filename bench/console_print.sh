#!/bin/sh
# Printing 100,000 lines: the window console beside the text console, in one run.
# Usage: bench/console_print.sh <zel executable>
# The text console writes to a pipe; the window console stores and paints the lines in its
# window on the display named by DISPLAY, or on an Xvfb server started for the run. Each side
# times its own printing (the start-up is left out); the best of three runs of each gives the
# ratio.
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
if [ -z "$DISPLAY" ]; then
    . "$(dirname "$0")/../tests/start-xvfb.sh"
    if ! start_xvfb 1280x800x24 "$tmp"; then
        echo "Xvfb did not start (Debian package xvfb)"
        exit 1
    fi
    export DISPLAY="$xvfb_display"
fi
cat >"$tmp/print.zel" <<ZEL
Zel []
t0: now/precise
repeat i 100000 [print ["line" i]]
t: to float! difference now/precise t0
write/append either system/console/gui? [%$tmp/gui.txt] [%$tmp/cli.txt] rejoin [t newline]
if system/console/gui? [quit]
ZEL
export APPDATA="$tmp/appdata"
for run in 1 2 3; do
    "$zel" --cli "$tmp/print.zel" >/dev/null
    "$zel" --gui "$tmp/print.zel"
done
cli=$(sort -g "$tmp/cli.txt" | head -1)
gui=$(sort -g "$tmp/gui.txt" | head -1)
echo "text console:   $cli s"
echo "window console: $gui s"
echo "ratio:          $(echo "$gui / $cli" | bc -l | cut -c1-4)"
