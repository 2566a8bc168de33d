#!/bin/sh
# Runs every fuzz harness of a fuzz build, each from its seed corpus, within one total time.
# Usage: run.sh <fuzz build dir> [total seconds, default 240] [harnesses at once, default 2]
# The total is shared out evenly: with J harnesses at once they run in ceil(count / J)
# rounds, each harness for total / rounds seconds (at least 5), so the whole run takes about
# the total whatever their number.
# ZEL_FUZZ_EACH=<seconds> gives every harness that time instead (the long run before
# resolving: `ZEL_FUZZ_EACH=600 tests/fuzz/run.sh build-fuzz`).
# The seeds in tests/fuzz/corpus/<name>/ are copied to a scratch folder first, so the run
# never changes the committed corpus. A crash, a time-out or a sanitizer report fails the run
# and shows the harness's log and the failing input.
if [ "$1" = "--one" ]; then
    # One harness: <harness> <seconds> <scratch folder>; writes its report (one result line,
    # then the log and the failing input when it failed) to report in its own folder.
    exe=$2 seconds=$3 work=$4/$(basename "$2" | sed 's/^fuzz_//')
    name=$(basename "$work")
    here=$(cd "$(dirname "$0")" && pwd)
    mkdir -p "$work/corpus" "$work/artifacts"
    [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$work/corpus/"
    exec >"$work/report"
    if ASAN_OPTIONS=detect_leaks=0 "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=0 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
        echo "ok $name: $(grep -E '^Done|#[0-9]+.*DONE' "$work/log" | tail -n 1)"
        exit 0
    fi
    echo "FAILED $name"
    tail -n 60 "$work/log"
    for f in "$work"/artifacts/*; do
        [ -e "$f" ] && { echo "failing input ($f):"; od -c "$f" | head -n 20; }
    done
    exit 1
fi

build=$1
total=${2:-240}
jobs=${3:-2}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ls "$build"/tests/fuzz/fuzz_* 2>/dev/null | while read -r exe; do [ -x "$exe" ] && echo "$exe"; done >"$scratch/list"
count=$(wc -l <"$scratch/list")
if [ "$count" -eq 0 ]; then
    echo "no fuzz harness in $build/tests/fuzz"
    exit 1
fi
rounds=$(((count + jobs - 1) / jobs))
each=${ZEL_FUZZ_EACH:-$((total / rounds))}
[ "$each" -lt 5 ] && each=5
echo "$count harnesses, $jobs at once, ${each}s each"
xargs -P "$jobs" -I{} "$0" --one {} "$each" "$scratch" <"$scratch/list"
status=$?
while read -r exe; do
    cat "$scratch/$(basename "$exe" | sed 's/^fuzz_//')/report"
done <"$scratch/list"
exit $status
