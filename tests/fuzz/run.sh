#!/bin/sh
# Runs every fuzz harness of a fuzz build, each from its checked-in corpus.
#
#   run.sh <fuzz build dir> [harnesses at once, default 2]
#       The gate (what test.sh runs): each harness replays its whole corpus (the seeds and
#       every earlier finding), then mutates from a fixed seed for a fixed number of runs
#       (tests/fuzz/runs lists them; ZEL_FUZZ_SEED and ZEL_FUZZ_RUNS_SCALE change them), so
#       that the same tree gives the same result however loaded the machine (what keeps it
#       so, and what can still make two runs part, draw's and preprocessor's under load:
#       CONTRIBUTING, "Adding a fuzz harness"). The seed and the counts are printed.
#   run.sh --explore <seconds each> <fuzz build dir> [harnesses at once, default 2]
#       Exploration, before resolving work that touches the runtime: fresh random seeds
#       (printed, so a run can be repeated with ZEL_FUZZ_SEED) for the given time per
#       harness. Every input that fails is copied into the corpus as
#       tests/fuzz/corpus/<name>/finding-<sha1>: fix it, and commit it with the fix, so the
#       gate replays it from then on.
#   ZEL_FUZZ_ONLY="csv lexer" (either form) runs only the harnesses named.
#
# The corpus is copied to a scratch folder first: what libFuzzer adds there while mutating
# is dropped. A crash, a sanitizer report, a time-out or running out of memory fails the run
# and shows the harness's log and the failing input.
here=$(cd "$(dirname "$0")" && pwd)

if [ "$1" = "--one" ]; then
    # One harness: <harness> <mode> <seconds|runs> <seed> <scratch folder> [processor]; writes its
    # report (one result line, then the log and the failing input when it failed) to report
    # in its own folder.
    exe=$2 mode=$3 amount=$4 seed=$5 work=$6/$(basename "$2" | sed 's/^fuzz_//') cpu=${7:-}
    name=$(basename "$work")
    mkdir -p "$work/corpus" "$work/artifacts"
    # One file at a time in the order of their names: the folder then lists them in the same
    # order on every run, and libFuzzer's ordering of inputs of equal size starts from there.
    if [ -d "$here/corpus/$name" ]; then
        ls "$here/corpus/$name" | LC_ALL=C sort | while read -r f; do
            cp "$here/corpus/$name/$f" "$work/corpus/$f"
        done
    fi
    inputs=$(ls "$work/corpus" | wc -l)
    exec >"$work/report"
    if [ "$mode" = explore ]; then
        [ "$seed" = random ] && seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
        budget="-max_total_time=$amount"
        # A slow input is worth finding when exploring; the gate's limit is wider so that a
        # loaded machine cannot fail it.
        timeout=10
        what="seed $seed, $amount s"
        fixed=""
    else
        budget="-runs=$amount"
        timeout=120
        what="corpus of $inputs, then seed $seed for $amount runs"
        # The same seed mutates alike only when nothing else varies: libFuzzer's rereading
        # of the corpus folder comes at times of the clock (off), and the addresses that
        # compared pointers feed to its mutations move with address space randomisation
        # (off for this process, where the system allows it).
        fixed="-reload=0"
        setarch "$(uname -m)" -R true 2>/dev/null && norandom="setarch $(uname -m) -R"
        # On one processor: the same harness, seed and environment gave other results when
        # the process could move between processors (not when it was held on one, however
        # loaded that one was).
        [ -n "$cpu" ] && taskset -c "$cpu" true 2>/dev/null && norandom="taskset -c $cpu ${norandom:-}"
    fi
    # The harness runs in its folder as ./harness, with relative paths and an environment of
    # its own: where the stack starts moves with the length of the program's arguments and
    # environment, and the stack addresses the harness compares feed libFuzzer's mutations,
    # so that a longer variable or folder name elsewhere made another run. The sanitizer's
    # freed memory goes back to the system at intervals of the clock: never here, so that
    # what a fresh allocation holds does not depend on the machine's speed.
    # The heap addresses the harness compares feed the mutations too, so nothing may move
    # them by the clock or by another thread: libFuzzer's memory limit (-rss_limit_mb) is a
    # thread of its own, whose first allocations raced with the harness's start-up and gave
    # the runtime's memory one of two places, and its purge of the allocator's caches comes
    # every second (always without that limit, above half of it with it). Both are off: the
    # sanitizer's own limit (hard_rss_limit_mb, a thread started before the program that
    # allocates nothing) stops a process grown past 4 GB, and -malloc_limit_mb one
    # allocation that large.
    ln -sf "$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")" "$work/harness"
    if (cd "$work" && env -i PATH=/usr/bin:/bin HOME=/nonexistent LC_ALL=C \
            ASAN_OPTIONS=detect_leaks=0:allocator_release_to_os_interval_ms=-1:hard_rss_limit_mb=4096 \
            ${norandom:-} ./harness $budget -seed="$seed" $fixed -timeout=$timeout \
            -rss_limit_mb=0 -malloc_limit_mb=4096 -purge_allocator_interval=-1 \
            -print_final_stats=0 -artifact_prefix=artifacts/ corpus) \
            >"$work/log" 2>&1; then
        # The coverage, features and corpus size at the end: the same for the same tree
        # (the speed and memory, which vary, are left out).
        echo "ok $name: $what: $(grep -E '#[0-9]+.*DONE' "$work/log" | tail -n 1 | sed -e 's/ exec.*//' -e 's/^#[0-9]*[[:space:]]*DONE[[:space:]]*//')"
        exit 0
    fi
    echo "FAILED $name: $what"
    # What stopped it (the sanitizer's memory limit prints the process's map after its line,
    # longer than the tail below).
    grep -m 3 -E '^==[0-9]+==(ERROR|AddressSanitizer)|libFuzzer: ' "$work/log"
    tail -n 60 "$work/log"
    for f in "$work"/artifacts/*; do
        [ -e "$f" ] || continue
        echo "failing input ($f):"
        od -c "$f" | head -n 20
        if [ "$mode" = explore ]; then
            kept="$here/corpus/$name/finding-$(sha1sum "$f" | cut -c1-40)"
            cp "$f" "$kept" && echo "kept in the corpus as $kept"
        fi
    done
    exit 1
fi

mode=gate
if [ "$1" = "--explore" ]; then
    mode=explore seconds=$2
    shift 2
fi
build=$1
jobs=${2:-2}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# ZEL_FUZZ_ONLY="csv lexer" runs only the harnesses named.
ls "$build"/tests/fuzz/fuzz_* 2>/dev/null | while read -r exe; do
    [ -x "$exe" ] || continue
    if [ -n "${ZEL_FUZZ_ONLY:-}" ]; then
        case " $ZEL_FUZZ_ONLY " in *" $(basename "$exe" | sed 's/^fuzz_//') "*) ;; *) continue ;; esac
    fi
    echo "$exe"
done >"$scratch/list"
count=$(wc -l <"$scratch/list")
if [ "$count" -eq 0 ]; then
    echo "no fuzz harness in $build/tests/fuzz"
    exit 1
fi
seed=${ZEL_FUZZ_SEED:-}
if [ "$mode" = explore ]; then
    echo "$count harnesses, $jobs at once, ${seconds} s each, fresh seeds"
    seed=${seed:-random}
else
    seed=${seed:-1}
    scale=${ZEL_FUZZ_RUNS_SCALE:-1}
    echo "$count harnesses, $jobs at once, seed $seed, runs from tests/fuzz/runs times $scale"
fi
# The processors this run may use (the gate holds each harness on one of them, in turn).
cpus=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//' | tr ',' '\n' |
    awk -F- 'NF == 2 { for (c = $1; c <= $2; c++) print c; next } NF == 1 && $1 != "" { print $1 }' | head -n "$jobs")
index=0
# Each line of the list becomes "<harness> <seconds or runs> [processor]".
while read -r exe; do
    name=$(basename "$exe" | sed 's/^fuzz_//')
    if [ "$mode" = explore ]; then
        echo "$exe $seconds"
    else
        runs=$(awk -v n="$name" '$1 == n { print $2 }' "$here/runs")
        if [ -z "$runs" ]; then
            echo "no run count for $name in tests/fuzz/runs" >&2
            exit 1
        fi
        cpu=""
        if [ -n "$cpus" ]; then
            cpu=$(echo "$cpus" | awk -v i="$index" -v n="$(echo "$cpus" | wc -l)" 'NR == i % n + 1')
            index=$((index + 1))
        fi
        echo "$exe $(awk -v r="$runs" -v s="$scale" 'BEGIN { printf "%d", r * s }') $cpu"
    fi
done <"$scratch/list" >"$scratch/plan" || exit 1
# xargs appends the plan's words to the fixed ones: $4 the harness, $5 its amount, $6 its
# processor (the gate's).
xargs -P "$jobs" -L 1 sh -c '"$0" --one "$4" "$1" "$5" "$2" "$3" "$6"' "$here/run.sh" "$mode" "$seed" "$scratch" <"$scratch/plan"
status=$?
while read -r exe; do
    cat "$scratch/$(basename "$exe" | sed 's/^fuzz_//')/report"
done <"$scratch/list"
exit $status
