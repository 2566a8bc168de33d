#!/bin/sh
# Installs what is missing, builds, and runs every test in passes; each pass prints its time,
# and the run ends with the time of the whole. The passes:
#   tests      the whole suite on the release build
#   modes      every test script in each interpreter mode (fast paths off, compiled blocks
#              off), what they print and their status compared with the default mode's
#   general    the suite's other tests (unit, command line) with the fast paths off
#   stress     the whole suite with the collector moving every buffer at safe points, on a
#              sampled schedule (a collection every ZEL_GC_STRESS_EVERY safe points on
#              average, 32 by default, drawn from ZEL_GC_STRESS_SEED, 1 by default and
#              printed), heap verified; the random tests run a quarter of their rounds there
#   sanitizer  the suite in clang's build with AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz       every fuzz harness (from the same build): its whole corpus, then a fixed seed
#              for a fixed number of runs (tests/fuzz/run.sh)
# Nothing in these passes is drawn at random: the same tree gives the same result on every
# machine. A failing pass does not stop the later ones; the run fails when any pass failed.
# To repeat a stress failure, run its test with the printed settings, for example
#   ZEL_GC_STRESS=1 ZEL_GC_VERIFY=1 ZEL_GC_STRESS_EVERY=32 ZEL_GC_STRESS_SEED=1234 ctest --test-dir build -R zel-parse
# ZEL_TEST_EXHAUSTIVE=1 ./test.sh is the long run (CONTRIBUTING.md): a collection at every
# safe point, every round of the random tests, the modes compared under stress too, and ten
# minutes of each fuzz harness from fresh random seeds (its findings go into the corpus).
set -e
cd "$(dirname "$0")"
. ./scripts-common.sh
ensure_packages $ZEL_TEST_PACKAGES
jobs=$(nproc 2>/dev/null || echo 2)
# Tests that wait on a server or another process leave the processors idle meanwhile.
test_jobs=$((jobs * 2))
# Each fuzz harness may take up to 4 GB: at most four at once.
fuzz_jobs=$((jobs < 4 ? jobs : 4))

if [ "${ZEL_TEST_EXHAUSTIVE:-0}" != 0 ]; then
    stress_every=1
    ZEL_TEST_ALL_ROUNDS=1
    export ZEL_TEST_ALL_ROUNDS
    fuzz_explore="--explore 600"
    stress_seed=${ZEL_GC_STRESS_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
else
    # Each collection moves the whole heap, the library's own code included, so the pass
    # takes time in proportion to their number: every 32 safe points keeps the run within
    # 45 minutes on two cores (every 8 took 27 minutes for this pass alone).
    stress_every=${ZEL_GC_STRESS_EVERY:-32}
    fuzz_explore=
    stress_seed=${ZEL_GC_STRESS_SEED:-1}
fi
stress="ZEL_GC_STRESS=1 ZEL_GC_VERIFY=1 ZEL_GC_STRESS_EVERY=$stress_every ZEL_GC_STRESS_SEED=$stress_seed"

run_start=$(date +%s)
failed=""
# pass <name> <description> <command...>: runs one pass and prints its time; a failure is
# noted and the run goes on.
pass() {
    name=$1 description=$2
    shift 2
    echo "== $name: $description"
    start=$(date +%s)
    if "$@"; then result=passed; else result=FAILED; failed="$failed $name"; fi
    echo "-- $name $result in $(($(date +%s) - start)) s"
}
# A build that fails ends the run: the passes after it have nothing to test.
build_pass() {
    name=$1
    shift
    echo "== $name"
    start=$(date +%s)
    if ! "$@"; then
        echo "-- $name FAILED after $(($(date +%s) - start)) s"
        exit 1
    fi
    echo "-- $name done in $(($(date +%s) - start)) s"
}

# The release build; optimised with a profile when run.sh trained one here before (training
# would double the build, and the tests need no profile).
build_pass "build (release)" \
    build_into build all -DCMAKE_BUILD_TYPE=RelWithDebInfo $(pgo_options_for build existing)
pass tests "the whole suite" \
    ctest --test-dir build --output-on-failure -j "$test_jobs"
pass modes "every test script in each interpreter mode, outputs and statuses compared" \
    env ZEL_COMPARE_JOBS=$test_jobs tests/zel/compare-modes.sh build/zel
pass general "the other tests with ZEL_NO_FAST_PATHS=1 (the interpreter's general route only)" \
    env ZEL_NO_FAST_PATHS=1 ctest --test-dir build --output-on-failure -j "$test_jobs" -E '^zel-'
pass stress "the whole suite with $stress" \
    env $stress ctest --test-dir build --output-on-failure -j "$test_jobs"
if [ "${ZEL_TEST_EXHAUSTIVE:-0}" != 0 ]; then
    pass modes-stress "every test script in each interpreter mode under $stress" \
        env ZEL_COMPARE_JOBS=$test_jobs tests/zel/compare-modes.sh build/zel $stress
fi

# One build serves the sanitizer pass and the fuzz harnesses: clang's, with AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage instrumentation (the program and the
# tests link without the fuzzer), in a subshell so that CXX goes no further.
build_sanitized() (
    CXX=clang++
    export CXX
    build_into build-fuzz all -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_FUZZ=ON -DZEL_BENCH=OFF
)
build_pass "sanitizer build (clang: the program, its tests and the fuzz harnesses)" build_sanitized
pass sanitizer "the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer" \
    env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-fuzz --output-on-failure -j "$test_jobs"
pass fuzz "every fuzz harness, ${fuzz_explore:+fresh seeds, 600 s each}${fuzz_explore:-its corpus and then a fixed seed}" \
    tests/fuzz/run.sh $fuzz_explore build-fuzz "$fuzz_jobs"

echo "== all passes in $(($(date +%s) - run_start)) s"
if [ -n "$failed" ]; then
    echo "FAILED:$failed"
    exit 1
fi
echo "every pass passed"
