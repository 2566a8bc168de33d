#!/bin/sh
# Installs what is missing, builds when something changed, and starts Zel in the caller's
# current folder with exactly the arguments given here.
set -e
root=$(cd "$(dirname "$0")" && pwd)
. "$root/scripts-common.sh"
ensure_packages >&2
# Only what running needs: the program and the modules it loads, not the tests or benchmarks.
ZEL_BUILD_QUIET=1 build_into "$root/build" zel -DCMAKE_BUILD_TYPE=RelWithDebInfo $(pgo_options_for "$root/build")
exec "$root/build/zel" "$@"
