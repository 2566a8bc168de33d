#!/bin/sh
# The desktop clipboard, under a virtual X display the test starts itself (Xvfb): what one
# process writes reads back in it and in other processes while the writer computes or
# waits; without a display, or with one that cannot be reached, the clipboard stays in the
# process as before. Skipped (status 77) only when Xvfb is missing or cannot start.
# Usage: clipboard-desktop.sh <zel executable>
# Every wait below is for a condition (a file written, a process ended); its count is only a
# deadline of about a minute, reached when something is broken, so a loaded machine passes too.
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(cd "$(dirname "$0")" && pwd)
. "$dir/expect.sh"

. "$dir/../start-xvfb.sh"
xvfb=
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null && wait $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
start_xvfb 64x64x24 "$tmp" 1200
case $? in
2)
    echo "SKIP: Xvfb is not installed (Debian package xvfb); the desktop clipboard is not tested"
    exit 77
    ;;
1)
    echo "SKIP: Xvfb did not start; the desktop clipboard is not tested"
    cat "$tmp/xvfb.log"
    exit 77
    ;;
esac
display=$xvfb_display
# Every run sees this display and no other (nor a session of the machine's desktop).
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
export DISPLAY="$display"

# The reader prints what the clipboard holds, an image as its size and pixels.
cat >"$tmp/read.zel" <<'ZEL'
Zel [title: "read"]
c: read-clipboard
print either image? c [mold reduce [c/size c/rgb c/alpha]] [mold c]
ZEL

# The writer puts each kind of value there and, each time, runs the reader as another
# process and waits for it (call/wait): the writer's own thread is blocked meanwhile.
cat >"$tmp/write-call.zel" <<'ZEL'
Zel [title: "write and call"]
reader: rejoin [to-local-file system/options/boot " " to-local-file system/options/args/1]
foreach value reduce [
    "héllo^/wörld^-tab"
    reduce [%/tmp/a.txt "a b.txt" %sub/ "/tmp/ünï 50% #1" 12 <tag>]
    make image! [2x1 #{FF000000FF00} #{0080}]
    none
][
    out: copy ""
    print [mold write-clipboard value  call/wait/output reader out  trim/tail out]
]
ZEL
out=$("$zel" "$tmp/write-call.zel" "$tmp/read.zel" 2>&1)
expect "another process reads what the writer put there while the writer waits for it" \
'true 0 "héllo^/wörld^-tab"
true 0 [%/tmp/a.txt %"a b.txt" %sub/ %"/tmp/ünï 50% #1" %12 %tag]
true 0 [2x1 #{FF000000FF00} #{0080}]
true 0 none' "$out"

# The writer puts text there, then sleeps in `wait` or computes (never waiting) until the test
# has read it; with "png" it has used the image codecs before (see owners_in_turn below).
cat >"$tmp/write-wait.zel" <<'ZEL'
Zel [title: "write and wait"]
args: system/options/args
if find args "png" [system/codecs/png/encode make image! 2x2 none]
print mold write-clipboard "while I wait"
write %ready ""
either find args "busy" [
    until [exists? %done]
][
    loop 1200 [if exists? %done [break] wait 0.05]
]
print mold read-clipboard
ZEL
waiting() {
    rm -f "$tmp/ready" "$tmp/done"
    (cd "$tmp" && "$zel" write-wait.zel "$@" >"$tmp/writer.out" 2>&1) &
    writer=$!
    n=0
    while [ ! -f "$tmp/ready" ] && [ $n -lt 1200 ] && kill -0 $writer 2>/dev/null; do
        sleep 0.05
        n=$((n + 1))
    done
    "$zel" "$tmp/read.zel" 2>&1
    touch "$tmp/done"
    wait $writer
    cat "$tmp/writer.out"
}
for how in "" "busy png"; do
    out=$(waiting $how)
    expect "another process reads what the writer put there while the writer ${how:-waits}" \
'"while I wait"
true
"while I wait"' "$out"
done

# A process that read another's content reads the next owner's: the second writer takes the
# clipboard after the first has gone, between the reader's two reads. Once with the image codecs
# loaded on the reader's thread before its clipboard starts (Qt then takes that thread for its
# main one, and the clipboard's own thread is not woken for the display's events).
cat >"$tmp/hold.zel" <<'ZEL'
Zel [title: "hold"]
name: first system/options/args
write-clipboard name
write rejoin [%ready- name] ""
loop 3000 [if exists? rejoin [%done- name] [break] wait 0.02]
ZEL
cat >"$tmp/read-twice.zel" <<'ZEL'
Zel [title: "read twice"]
if find system/options/args "png" [system/codecs/png/encode make image! 2x2 none]
print mold read-clipboard
write %ready-reader ""
loop 3000 [if exists? %next [break] wait 0.02]
print mold read-clipboard
ZEL
# ready NAME PID: waits until the process has written its ready-NAME file (or has ended).
ready() {
    n=0
    while [ ! -f "$tmp/ready-$1" ] && [ $n -lt 3000 ] && kill -0 "$2" 2>/dev/null; do
        sleep 0.02
        n=$((n + 1))
    done
}
owners_in_turn() {
    rm -f "$tmp"/ready-* "$tmp"/done-* "$tmp/next"
    (cd "$tmp" && exec "$zel" hold.zel first) &
    first=$!
    ready first $first
    (cd "$tmp" && exec "$zel" read-twice.zel "$1") &
    reader=$!
    ready reader $reader
    touch "$tmp/done-first"
    wait $first
    (cd "$tmp" && exec "$zel" hold.zel second) &
    second=$!
    ready second $second
    touch "$tmp/next"
    wait $reader
    touch "$tmp/done-second"
    wait $second
}
for codecs in "" png; do
    out=$(owners_in_turn "$codecs" 2>&1)
    expect "a reader sees the clipboard's next owner ${codecs:+(image codecs first)}" '"first"
"second"' "$out"
done

# Each round starts on a display that has just lost its last client: the server resets itself
# then, closing connections that are still being set up, and a process starting meanwhile must
# still reach it (once it fell back to its own clipboard, and its write went unseen).
rounds() {
    i=0
    while [ $i -lt 12 ]; do
        rm -f "$tmp"/ready-* "$tmp"/done-*
        (cd "$tmp" && exec "$zel" hold.zel "round$i") &
        holder=$!
        ready "round$i" $holder
        "$zel" "$tmp/read.zel" 2>&1
        touch "$tmp/done-round$i"
        wait $holder
        i=$((i + 1))
    done
}
out=$(rounds)
expect "a process started as the display resets reaches it" "$(i=0; while [ $i -lt 12 ]; do
    echo "\"round$i\""; i=$((i + 1)); done)" "$out"

# An owner that does not answer (stopped) leaves the clipboard unreadable: the read gives
# false once Qt's wait for the owner ends, with and without a window open, instead of waiting
# for each format in turn; once the owner answers again, its content reads back.
cat >"$tmp/read-window.zel" <<'ZEL'
Zel [title: "read with a window"]
view/no-wait layout [button "b"]
print mold read-clipboard
unview/all
ZEL
stalled() {
    rm -f "$tmp"/ready-* "$tmp"/done-*
    (cd "$tmp" && exec "$zel" hold.zel stalled) &
    holder=$!
    ready stalled $holder
    kill -STOP $holder
    "$zel" "$tmp/read.zel" 2>&1
    "$zel" "$tmp/read-window.zel" 2>&1
    kill -CONT $holder
    "$zel" "$tmp/read.zel" 2>&1
    touch "$tmp/done-stalled"
    wait $holder
}
out=$(stalled)
expect "a clipboard whose owner does not answer reads as false" 'false
false
"stalled"' "$out"

# Within one process: every kind reads back as it was written. Last, whether another process
# sees what this one wrote.
cat >"$tmp/roundtrip.zel" <<'ZEL'
Zel [title: "round trip"]
i: make image! [2x1 #{FF000000FF00} #{0080}]
; the image codecs load Qt on this thread before the clipboard starts its own
png: system/codecs/png/encode i none
foreach value reduce [
    "héllo^/wörld"  ""
    reduce [%/tmp/a.txt "a b.txt" %c/ 1]  []
    i  next i
    none
][
    write-clipboard value
    c: read-clipboard
    print either image? c [mold reduce [c/size c/rgb c/alpha]] [mold c]
]
print mold get in try [write-clipboard 42] 'id
write-clipboard "seen by others"
out: copy ""
call/wait/output rejoin [to-local-file system/options/boot " " to-local-file system/options/args/1] out
prin out
ZEL
roundtrip='"héllo^/wörld"
""
[%/tmp/a.txt %"a b.txt" %c/ %1]
[]
[2x1 #{FF000000FF00} #{0080}]
[1x1 #{00FF00} #{80}]
none
invalid-arg'
out=$("$zel" "$tmp/roundtrip.zel" "$tmp/read.zel" 2>&1)
expect "each kind written reads back in the writing process; other datatypes are refused" \
    "$roundtrip
\"seen by others\"" "$out"

# What the desktop's formats cannot hold: an image without pixels has no PNG, so it is not
# placed and what was there stays; a file list names no empty file.
cat >"$tmp/desktop-only.zel" <<'ZEL'
Zel [title: "desktop only"]
write-clipboard "kept"
print mold write-clipboard make image! 0x0
print mold read-clipboard
print mold write-clipboard reduce [%a "" %b]
print mold read-clipboard
ZEL
out=$("$zel" "$tmp/desktop-only.zel" 2>&1)
expect "an image without pixels is not placed, an empty file name is left out" 'false
"kept"
true
[%a %b]' "$out"

# The language-level clipboard table, on the desktop clipboard this time.
out=$(ZEL_TEST_DISPLAY="$display" "$dir/../zel/run-test.sh" "$zel" "$dir/../zel/os-info.zel" 2>&1 | tail -1)
expect "the language-level clipboard tests hold on the desktop clipboard" "$(
    "$dir/../zel/run-test.sh" "$zel" "$dir/../zel/os-info.zel" 2>&1 | tail -1)" "$out"

# No display, or one that cannot be reached: the clipboard stays in the process, nothing is
# printed, and another process does not see it.
for setting in "DISPLAY=" "DISPLAY=garbage" "DISPLAY=:65000" "DISPLAY=unix:65001.0" "DISPLAY= WAYLAND_DISPLAY=nowhere"; do
    out=$(env $setting "$zel" "$tmp/roundtrip.zel" "$tmp/read.zel" 2>&1)
    expect "$setting: the process's own clipboard" "$roundtrip
none" "$out"
done

finish
