#!/bin/sh
# Runs one language-level test script: the harness, then the script, then the report.
# Usage: run-test.sh <zel executable> <test.zel>
zel=$1
script=$2
dir=$(dirname "$0")
# Fixtures the scripts use (the HTTP tests' server) are found through ZEL_TEST_DATA.
ZEL_TEST_DATA=$(cd "$dir/data" && pwd)
export ZEL_TEST_DATA
# The scripts see no display, so that their clipboard is the process's own and never the
# desktop's of whoever runs them; ZEL_TEST_DISPLAY gives them one (the desktop clipboard test
# runs a script under its virtual X server that way).
unset WAYLAND_DISPLAY
if [ -n "$ZEL_TEST_DISPLAY" ]; then
    DISPLAY=$ZEL_TEST_DISPLAY
    export DISPLAY
else
    unset DISPLAY
fi
# The front end's scripts run on the headless stand-in for the GUI backend, with its fixed
# screen and text metrics; ZEL_GUI_BACKEND=qt runs a script on the Qt backend instead (the GUI
# tests of tests/gui/ do).
ZEL_GUI_BACKEND=${ZEL_GUI_BACKEND:-stand-in}
export ZEL_GUI_BACKEND
tmp=$(mktemp --suffix=.zel)
log=$(mktemp)
trap 'rm -f "$tmp" "$log"' EXIT
{
    echo 'Zel [title: "test"]'
    cat "$dir/harness.zel"
    echo
    cat "$script"
    echo
    echo 'report-tests'
} > "$tmp"
"$zel" "$tmp" > "$log" 2>&1
status=$?
cat "$log"
# A script that halts or quits part way ends with status 0 but without its report line: the
# cases after that point never ran, so the run fails.
if [ $status -eq 0 ] && ! tail -n 1 "$log" | grep -q '^[0-9]* passed, [0-9]* failed$'; then
    echo "the script stopped before its report: the cases after the last output did not run"
    exit 1
fi
exit $status
