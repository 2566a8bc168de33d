#!/bin/sh
# Work whose memory must stay in proportion to its data, run under a limit of the process's
# address space: going past it ends the process, where a bounded run prints its result.
# Status 77 (skipped) when the executable cannot start under the limit at all (the sanitizer
# builds reserve more address space than that).
# Usage: memory-bounds.sh <zel executable>
zel=$1
. "$(dirname "$0")/expect.sh"

limit=1000000   # KiB

run_limited() {
    (ulimit -v $limit && "$zel" "$1" 2>&1)
}

echo 'Zel [] print "started"' >"$tmp/start.zel"
[ "$(run_limited "$tmp/start.zel")" = started ] || { echo "cannot start under ulimit -v $limit: skipped"; exit 77; }

# 60,000 strings at the bottom of 998 nested blocks: each is remembered for later references
# to it, which must not cost its whole path
cat >"$tmp/wide-deep.zel" <<'ZEL'
Zel []
v: load rejoin [append/dup copy "" "[" 998 append/dup copy "" {"s" } 60000 append/dup copy "" "]" 998]
b: system/codecs/zelbin/encode* v true
print [length? b]
ZEL
expect "a wide value deep down is written in memory in proportion to it" "182010" \
    "$(run_limited "$tmp/wide-deep.zel")"

finish
