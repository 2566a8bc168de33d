#!/bin/sh
# The command line and the console output, seen from outside: the arguments a script gets,
# its current folder, and the bytes written to the standard output.
# Usage: os.sh <zel executable> <run.sh>
zel=$1
run=$2
. "$(dirname "$0")/expect.sh"

mkdir -p "$tmp/sub dir"
cat >"$tmp/sub dir/args.zel" <<'ZEL'
Zel [title: "args"]
print mold system/options/args
print mold system/script/args
print mold as string! system/options/script
print mold as string! get-current-dir
ZEL

out=$(cd "$tmp" && "$zel" "sub dir/args.zel" a "b c" "" --x 2>&1)
expect "a script gets exactly its arguments, and runs in its own folder" \
"[\"a\" \"b c\" \"\" \"--x\"]
{a \"b c\" \"\" --x}
\"sub dir/args.zel\"
\"$tmp/sub dir/\"" "$out"

out=$(cd "$tmp/sub dir" && "$zel" args.zel 2>&1 | head -2)
expect "no arguments after the script: an empty block and an empty text" '[]
""' "$out"

# Arguments arrive as UTF-8 text; a byte that is no UTF-8 becomes U+FFFD, and an argument
# with a tab is quoted in the raw text as one with a blank is.
out=$(cd "$tmp/sub dir" && "$zel" args.zel "é末" "$(printf 'a\tb')" "$(printf '\377')" 2>&1 | head -2)
expect "non-ASCII arguments and bytes that are no UTF-8" '["é末" "a^-b" "�"]
{é末 "a^-b" �}' "$out"

out=$(cd "$tmp/sub dir" && "$zel" --catch --other -- args.zel -- y </dev/null 2>&1 | head -2)
expect "switches before the script are removed, a bare -- ends them" '["--" "y"]
"-- y"' "$out"

cp "$tmp/sub dir/args.zel" "$tmp/--odd.zel"
out=$(cd "$tmp" && "$zel" -- --odd.zel z 2>&1 | head -1)
expect "after -- a name that starts with -- is the script" '["z"]' "$out"

# --cli is the program's own switch (the text console): neither form of the arguments holds it.
out=$(printf 'print mold system/options/args\nprint mold system/script/args\n' | "$zel" --cli 2>&1)
expect "without a script the console's own switch is no argument" '[]
none' "$out"
out=$(cd "$tmp" && "$zel" --cli --catch "sub dir/args.zel" "b c" </dev/null 2>&1 | head -2)
expect "a script after --cli gets only its own arguments" '["b c"]
{"b c"}' "$out"

out=$(printf 'print [string? system/options/boot exists? to-zel-file system/options/boot]\n' | "$zel" --cli 2>&1)
expect "system/options/boot is the path of the running program, a string" "true true" "$out"

out=$(printf 'print mold system/options/args\nprint mold system/script/args\n' | "$zel" --catch --cli 2>&1)
expect "--catch leaves the arguments but stays in the raw text" '[]
"--catch"' "$out"

out=$(cd "$tmp" && printf 'print mold system/options/args\nprint mold system/script/args\nprint mold system/options/script\n' |
    "$zel" --catch --x "no such.zel" c 2>&1 | tail -3)
expect "a script that cannot be read stays among the arguments" '["--x" "no such.zel" "c"]
{--catch --x "no such.zel" c}
none' "$out"

out=$(printf 'print mold system/script/args\n' | "$zel" 2>&1)
expect "no arguments at all: system/script/args is none" 'none' "$out"

# run.sh passes the arguments through, runs in the caller's folder and prints nothing of
# the build when there is nothing to build.
if [ -n "$run" ]; then
    "$run" --version >/dev/null 2>&1 </dev/null
    out=$(cd "$tmp" && "$run" "sub dir/args.zel" "1 2" 3 2>&1 </dev/null)
    expect "run.sh from another folder" \
"[\"1 2\" \"3\"]
{\"1 2\" 3}
\"sub dir/args.zel\"
\"$tmp/sub dir/\"" "$out"
fi

# ---- the clock's zone ----
# The zone of now is the local offset (POSIX zone strings need no zone database); an offset
# that is no whole quarter hour, as historic zones have, comes out rounded to the nearest one.
echo 'Zel [] print mold reduce [now/zone pick now (quote zone) now/utc/zone]' >"$tmp/zone.zel"
for case in "IST-5:30|5:30:00" "NPT-5:45|5:45:00" "ABC+12|-12:00:00" "<+14>-14|14:00:00" "UTC0|0:00:00" \
            "LMT-0:19:32|0:15:00" "XXX+3:08|-3:15:00" "XXX+3:07|-3:00:00"; do
    zone=${case%%|*} want=${case#*|}
    out=$(TZ="$zone" "$zel" "$tmp/zone.zel" 2>&1)
    expect "now/zone with TZ=$zone" "[$want $want 0:00:00]" "$out"
done

# to-local-date gives a date the local zone, keeping the moment: the clock and the day move.
echo 'Zel [] d: to-local-date 31-Dec-2020/22:00 print mold reduce [d to-UTC-date d to-local-date 1-Feb-2020]' >"$tmp/local.zel"
for case in "IST-5:30|1-Jan-2021/3:30:00+05:30 31-Dec-2020/22:00:00 1-Feb-2020/5:30:00+05:30" \
            "ABC+12|31-Dec-2020/10:00:00-12:00 31-Dec-2020/22:00:00 31-Jan-2020/12:00:00-12:00" \
            "UTC0|31-Dec-2020/22:00:00 31-Dec-2020/22:00:00 1-Feb-2020/0:00:00"; do
    zone=${case%%|*} want=${case#*|}
    out=$(TZ="$zone" "$zel" "$tmp/local.zel" 2>&1)
    expect "to-local-date with TZ=$zone" "[$want]" "$out"
done

# ---- console output ----
cat >"$tmp/out.zel" <<'ZEL'
Zel []
prin "é"
print "^(1B)[31mred^(1B)[0m"
write-stdout "raw^/"
print "末"
ZEL
out=$("$zel" "$tmp/out.zel" | od -An -tx1 | tr -s ' \n' ' ')
expect "UTF-8 text and escape sequences go out unchanged, with LF line ends" \
" c3 a9 1b 5b 33 31 6d 72 65 64 1b 5b 30 6d 0a 72 61 77 0a e6 9c ab 0a " "$out"

cat >"$tmp/long.zel" <<'ZEL'
Zel []
s: make string! 2000 loop 1000 [append s "ab"] append s "é" print s
ZEL
out=$("$zel" "$tmp/long.zel" | wc -c | tr -d ' ')
expect "a long line is written whole" "2003" "$out"

# An output that the parent shares in non-blocking mode and reads late loses nothing.
if command -v python3 >/dev/null; then
    echo 'Zel [] loop 5000 [print "0123456789012345678901234567890123456789"] loop 5000 [write-stdout "0123456789012345678901234567890123456789^/"]' >"$tmp/many.zel"
    out=$(python3 - "$zel" "$tmp/many.zel" <<'PY'
import fcntl, os, subprocess, sys, time
r, w = os.pipe()
fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
child = subprocess.Popen(sys.argv[1:], stdout=w)
os.close(w)
time.sleep(0.3)
total = 0
while True:
    chunk = os.read(r, 65536)
    if not chunk:
        break
    total += len(chunk)
child.wait()
print(total)
PY
)
    expect "a non-blocking standard output that fills up loses nothing" "410000" "$out"
fi

cat >"$tmp/closed.zel" <<'ZEL'
Zel []
loop 20000 [print "a line of text that nobody reads"]
write-stdout "more"
write %done.txt "yes"
ZEL
rm -f "$tmp/done.txt"
(cd "$tmp" && "$zel" closed.zel | head -c 10 >/dev/null)
expect "a closed pipe does not end the process" "yes" "$(cat "$tmp/done.txt" 2>/dev/null)"
rm -f "$tmp/done.txt"
(cd "$tmp" && "$zel" closed.zel >&-)
status=$?
expect "a closed standard output does not end the process" "yes 0" "$(cat "$tmp/done.txt" 2>/dev/null) $status"
rm -f "$tmp/done.txt"
if [ -w /dev/full ]; then
    (cd "$tmp" && "$zel" closed.zel >/dev/full)
    expect "a full standard output does not end the process" "yes" "$(cat "$tmp/done.txt" 2>/dev/null)"
fi

finish
