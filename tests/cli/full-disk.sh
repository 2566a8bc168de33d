#!/bin/sh
# A write that cannot finish, seen from outside: on a full file system (a 1 MB tmpfs) and past
# the file size limit (ulimit -f). Every write (whole, /append, /seek) raises access/cannot-open
# with the file, leaves the old file as it was and nothing beside it, and the script goes on. Mounting needs root: elsewhere that half is
# skipped with the reason printed, and the size limit shows the same fault.
# Usage: full-disk.sh <zel executable>
zel=$1
. "$(dirname "$0")/expect.sh"
mnt="$tmp/m"
mkdir -p "$mnt"
mounted=no
trap '[ $mounted = yes ] && umount "$mnt"; rm -rf "$tmp"' EXIT

# The script run in both halves, on the folder %m/ beside it: 400 kB written first, then
# 1.2 MB or more over it by each way of writing a whole file.
cat >"$tmp/full.zel" <<'ZEL'
Zel []
old: append/dup copy "" "a" 400000
write %m/d.zel old
big: append/dup copy "" "b" 1200000
report: func [code [block!] /local e] [
    e: try code
    print [
        either error? e [rejoin [e/type "/" e/id " " mold e/arg1]] ["no error"]
        either old == read %m/d.zel ["old file whole"] ["old file changed"]
        mold read %m/
    ]
]
report [save %m/d.zel reduce [big]]
report [write %m/d.zel big]
report [save/as %m/d.zel reduce [big] 'zelbin]
report [write/lines %m/d.zel reduce [big big]]
; A new file that cannot be written whole is not left behind.
e: try [write %m/new.txt big]
print [e/id exists? %m/new.txt]
; The message names the cause and the file.
print first split form try [write %m/d.zel big] newline
; The file still loads, and a write that fits replaces it.
print [400000 = length? form load %m/d.zel]
write %m/d.zel "small"
print mold read %m/
print read %m/d.zel
; /append and /seek write in place: a failure gives the file its old content back, and a
; file the failed write made is not left behind.
e: try [write/append %m/d.zel big]
print [e/id read %m/d.zel]
e: try [write/seek %m/d.zel big 2]
print [e/id read %m/d.zel]
e: try [write/lines/append %m/d.zel reduce ["x" big]]
print [e/id read %m/d.zel]
e: try [write/append %m/made.txt big]
print [e/id mold read %m/]
ZEL

# expect_fault NAME ACTUAL: the output of the script when every big write fails.
expect_fault() {
    expect "$1" "access/cannot-open %m/d.zel old file whole [%d.zel]
access/cannot-open %m/d.zel old file whole [%d.zel]
access/cannot-open %m/d.zel old file whole [%d.zel]
access/cannot-open %m/d.zel old file whole [%d.zel]
cannot-open false
*** Access Error: cannot open: %m/d.zel
true
[%d.zel]
small
cannot-open small
cannot-open small
cannot-open small
cannot-open [%d.zel]" "$2"
}

# ---- a full file system ----
reason=""
if [ "$(id -u)" != 0 ]; then
    reason="not run by root"
elif ! mount -t tmpfs -o size=1m tmpfs "$mnt" 2>"$tmp/mount.err"; then
    reason="mount refused: $(cat "$tmp/mount.err")"
else
    mounted=yes
fi
if [ $mounted = yes ]; then
    out=$(cd "$tmp" && "$zel" full.zel 2>&1)
    expect_fault "a full disk: every write fails, the old file whole" "$out"
    umount "$mnt"
    mounted=no
else
    echo "full file system: skipped ($reason); the size limit below shows the same fault"
fi

# ---- the file size limit ----
# ulimit -f counts blocks of 512 bytes (1024 in some shells): 1 or 2 MB, either way above
# the 400 kB file and below the big writes.
out=$(cd "$tmp" && ulimit -f 2000 && "$zel" full.zel 2>&1; echo "status $?")
expect_fault "past ulimit -f: the same, and the script goes on to its end" "$(echo "$out" | sed '$d')"
expect "the status under ulimit -f" "status 0" "$(echo "$out" | tail -1)"

finish
