#!/bin/sh
# The training run of profile-guided optimisation: runs the instrumented zel given over the
# training workload and over every test script, so that hot paths and the rarer paths the
# tests reach are both counted. Scripts that fail count all the same: only the counts the
# processes leave behind matter here. Prints on the standard error how many of the runs are
# done, at every tenth of them.
# Usage: tools/pgo/train.sh path/to/instrumented/zel
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tests="$here/../../tests/zel"
ls "$tests"/*.zel >"$work/list"
total=$(($(wc -l <"$work/list") + 1))
echo "  1 of $total runs: the training workload" >&2
timeout 300 "$zel" "$here/train.zel" >/dev/null 2>&1 || echo "pgo training: train.zel failed; its counts are used all the same" >&2
# Each finished script adds a line to done; the one that completes a tenth says so.
export zel tests work total
HOME="$work" TMPDIR="$work" xargs -P "$jobs" -I{} sh -c '
    timeout 120 "$tests/run-test.sh" "$zel" "$1" >/dev/null 2>&1
    echo >>"$work/done"
    n=$(($(wc -l <"$work/done") + 1))
    [ $((n * 10 / total)) != $(((n - 1) * 10 / total)) ] && echo "  $n of $total runs" >&2
    true' sh {} <"$work/list"
true
