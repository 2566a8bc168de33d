#!/bin/sh
# The training run of profile-guided optimisation: runs the instrumented zel given over the
# training workload and over every test script, so that hot paths and the rarer paths the
# tests reach are both counted. Scripts that fail count all the same: only the counts the
# processes leave behind matter here.
# Usage: tools/pgo/train.sh path/to/instrumented/zel
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timeout 300 "$zel" "$here/train.zel" >/dev/null 2>&1 || echo "pgo training: train.zel failed; its counts are used all the same" >&2
tests="$here/../../tests/zel"
ls "$tests"/*.zel | HOME="$work" TMPDIR="$work" \
    xargs -P "$jobs" -I{} timeout 120 "$tests/run-test.sh" "$zel" {} >/dev/null 2>&1
true
