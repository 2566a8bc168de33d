# Shared by run.sh and test.sh: installs the Debian packages the build needs when they are
# missing, then configures and builds into the given folder.
# Usage (sourced): ensure_packages; build_into <dir> <target|all> [cmake options...]

# zlib1g-dev: an independent implementation the compression tests check against.
# libcurl4-openssl-dev: the HTTP client; python3 serves the HTTP tests their local server.
# qt6-base-dev, qt6-image-formats-plugins: image decoding and encoding (TIFF through the plugins).
# qt6-base-dev also brings the platform plugins of the desktop clipboard; libxcb1-dev: the
# clipboard module checks that the X server answers before Qt starts. qt6-multimedia-dev: the
# camera module of the GUI backend.
ZEL_PACKAGES="cmake ninja-build g++ libgtest-dev libssl-dev zlib1g-dev libcurl4-openssl-dev python3 qt6-base-dev qt6-image-formats-plugins libxcb1-dev qt6-multimedia-dev"
# The fuzz build (test.sh only): clang with its libFuzzer runtime. xvfb: the virtual X server
# under which the desktop clipboard and GUI windows are tested. tmux: the terminal the
# console's tests type into. fonts-dejavu-core: the fonts the GUI tests pin. xdotool: a real
# pointer and keyboard at windows under Xvfb; imagemagick: screenshots of them (import).
# procps: ps and pgrep, with which the console tests find and watch the program they drive
# (a minimal Debian system has neither).
ZEL_TEST_PACKAGES="clang libclang-rt-14-dev xvfb tmux fonts-dejavu-core xdotool imagemagick procps"

ensure_packages() {
    missing=""
    for p in $ZEL_PACKAGES "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    if [ "$(id -u)" = 0 ]; then sudo_cmd=""; else sudo_cmd="sudo"; fi
    $sudo_cmd apt-get update -qq && $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

# build_into <dir> <target|all> [cmake options...]: configures <dir> when it has no build yet or
# when the options differ from those it was configured with last (kept in <dir>/zel-options),
# then builds the target. CXX names the compiler for a new folder (the fuzz build's clang).
# With ZEL_BUILD_QUIET=1 nothing is printed when everything is up to date, and the build's
# progress (at every tenth of its steps) and messages go to the standard error, so that the
# standard output stays the program's (run.sh). Runs from any folder.
build_into() {
    dir=$1 target=$2
    shift 2
    root=$(cd "$(dirname "$0")" && pwd)
    if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/zel-options" 2>/dev/null)" != "$*" ]; then
        cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null || return 1
        echo "$*" >"$dir/zel-options"
    fi
    if [ "${ZEL_BUILD_QUIET:-0}" = 0 ]; then
        cmake --build "$dir" --target "$target"
        return
    fi
    status=$(mktemp)
    { cmake --build "$dir" --target "$target" 2>&1; echo $? >"$status"; } |
        grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' | build_progress || true
    code=$(cat "$status")
    rm -f "$status"
    return "$code"
}

# Reads a build's output and prints on the standard error how far it is, at every tenth of
# its steps ("  120 of 240 files compiled"); fails when the build's output says it failed.
build_progress() {
    awk '/^\[[0-9]+\/[0-9]+\]/ {
             split(substr($1, 2), n, "/")
             tenth = int(n[1] * 10 / n[2])
             if (tenth != shown) { printf "  %d of %d files compiled\n", n[1], n[2] > "/dev/stderr"; shown = tenth }
             next
         }
         /^FAILED:|error:/ { failed = 1 }
         { print > "/dev/stderr" }
         END { exit failed }'
}

# The options of a release build optimised with a profile (CMakeLists.txt, ZEL_PGO), printed
# for cmake. The first time for a build folder, an instrumented build in <dir>/pgo/instrumented
# runs the training workloads (tools/pgo/train.sh) and the counts stay in <dir>/pgo/profile
# for every later build; remove <dir>/pgo to train again. What it prints goes to the standard
# error. Without g++, with ZEL_PGO=0 in the environment, or when the training build fails,
# the build goes without a profile; a failed training is not tried again for that folder
# (it would cost every later run its time) until <dir>/pgo is removed. With "existing" as a
# second argument nothing is trained: a profile trained before is used, else none (test.sh,
# whose tests need no profile, on a fresh clone).
pgo_options_for() {
    dir=$(mkdir -p "$1" && cd "$1" && pwd)
    if [ "${2:-}" = existing ] && [ ! -f "$dir/pgo/profile/trained" ]; then
        echo "-DZEL_PGO="
        return 0
    fi
    root=$(cd "$(dirname "$0")" && pwd)
    profile="$dir/pgo/profile"
    if [ "${ZEL_PGO:-1}" = 0 ] || [ -f "$dir/pgo/training-failed" ] ||
       { [ -n "${CXX:-}" ] && [ "$(basename "$CXX")" != g++ ]; }; then
        echo "-DZEL_PGO="
        return 0
    fi
    if [ ! -f "$profile/trained" ]; then
        echo "Training the optimiser's profile, once for $1 (ZEL_PGO=0 skips it), in three steps:" >&2
        echo "step 1 of 3: compiling a build that counts what runs" >&2
        rm -rf "$profile"
        # Without debug information: it only counts, and compiles in a fifth less time.
        if cmake -S "$root" -B "$dir/pgo/instrumented" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
                 -DZEL_PGO=generate -DZEL_PGO_DIR="$profile" >/dev/null &&
           cmake --build "$dir/pgo/instrumented" --target zel | build_progress &&
           echo "step 2 of 3: running the training workloads" >&2 &&
           "$root/tools/pgo/train.sh" "$dir/pgo/instrumented/zel"; then
            touch "$profile/trained"
            echo "step 3 of 3: compiling the optimised build" >&2
            # The build does not know the counts as its inputs: what it made without them goes.
            [ -f "$dir/build.ninja" ] && cmake --build "$dir" --target clean >/dev/null
        else
            echo "The profile's training build failed: building without a profile" >&2
            mkdir -p "$dir/pgo" && touch "$dir/pgo/training-failed"
        fi
        rm -rf "$dir/pgo/instrumented"
    fi
    if [ -f "$profile/trained" ]; then
        echo "-DZEL_PGO=use"
    else
        echo "-DZEL_PGO="
    fi
}
