#!/bin/sh
# Runs one GUI test script on the Qt backend: the language-level harness, the GUI harness,
# then the script and the report, as tests/zel/run-test.sh does.
# Usage: run-gui-test.sh <zel executable> <test.zel> offscreen|xvfb
#   offscreen  Qt's offscreen platform with two screens (screens.json: 1920x1080 at scale 1,
#              2880x1620 at scale 1.5 to its right)
#   xvfb       a virtual X server of 1280x800 started for this run (Debian package xvfb)
# Both pin what the pixels depend on: the Fusion style, a scale factor of 1, and the DejaVu
# fonts (Debian package fonts-dejavu-core) as the only fonts. Status 77 (skipped) when a
# package the run needs is missing. Failures leave their images in ZEL_GUI_ARTIFACTS (default:
# a folder gui-artifacts beside the executable); ZEL_GUI_UPDATE_GOLDENS=1 writes the golden
# images instead of comparing with them.
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mode=$3
dir=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# The fonts: DejaVu only, with the generic families mapped to it.
. "$dir/../pin-fonts.sh"
if ! pin_fonts "$tmp"; then
    echo "SKIP: the DejaVu fonts are not installed (Debian package fonts-dejavu-core)"
    exit 77
fi
export ZEL_GUI_BACKEND=qt QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1 QT_QPA_PLATFORMTHEME=
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER QT_QPA_PLATFORM QT_SCREEN_SCALE_FACTORS
ZEL_GUI_ARTIFACTS=${ZEL_GUI_ARTIFACTS:-$(dirname "$zel")/gui-artifacts}
mkdir -p "$ZEL_GUI_ARTIFACTS"
export ZEL_GUI_ARTIFACTS ZEL_GUI_GOLDEN="$dir/golden" ZEL_GUI_MODE="$mode"
# The source tree, for the scripts that read its files (docs-reference.zel).
ZEL_SOURCE_DIR=$(cd "$dir/../.." && pwd)
export ZEL_SOURCE_DIR
# No run waits for a person: a dialog, and the error box of a script that stops on an error
# with a window open, is cancelled at once unless the script gives its own answer.
export ZEL_GUI_DIALOG_ANSWER=cancel
ZEL_TEST_DATA=$(cd "$dir/../zel/data" && pwd)
export ZEL_TEST_DATA

case "$mode" in
offscreen)
    unset DISPLAY
    export QT_QPA_PLATFORM="offscreen:configfile=$dir/screens.json"
    ;;
xvfb)
    . "$dir/../start-xvfb.sh"
    start_xvfb 1280x800x24 "$tmp"
    case $? in
    2)
        echo "SKIP: Xvfb is not installed (Debian package xvfb)"
        exit 77
        ;;
    1)
        echo "SKIP: Xvfb did not start"
        cat "$tmp/xvfb.log"
        exit 77
        ;;
    esac
    export DISPLAY="$xvfb_display" ZEL_TEST_XVFB_PID=$xvfb
    ;;
*)
    echo "usage: run-gui-test.sh <zel> <script> offscreen|xvfb"
    exit 2
    ;;
esac

{
    echo 'Zel [title: "gui test"]'
    cat "$dir/../zel/harness.zel"
    echo
    cat "$dir/gui-harness.zel"
    echo
    cat "$script"
    echo
    echo 'report-tests'
} >"$tmp/test.zel"
(cd "$tmp" && "$zel" "$tmp/test.zel") >"$tmp/log" 2>&1
status=$?
cat "$tmp/log"
if [ $status -eq 0 ] && ! tail -n 1 "$tmp/log" | grep -q '^[0-9]* passed, [0-9]* failed$'; then
    echo "the script stopped before its report: the cases after the last output did not run"
    exit 1
fi
exit $status
