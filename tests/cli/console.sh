#!/bin/sh
# The text console and script running, seen from outside: what a user types and what the
# process prints and returns.
# Usage: console.sh <zel executable>
zel=$1
. "$(dirname "$0")/expect.sh"

console() { printf '%s' "$1" | "$zel" --cli 2>&1; }

expect "results follow ==, ops group left to right, a function's argument takes the infix chain" \
"== 9
== -3
== 3" "$(console '1 + 2 * 3
negate 1 + 2
f: func [a /b c][either b [a + c][a]]
f/b 1 2
' | grep -v '^== func')"

expect "an unset result prints nothing" "" "$(console 'print ""
' | tr -d '\n')"

out=$(console 'unset-word-here
1 / 0
f: func [x [integer!]] [x]
f "a"
f
1 + 1
')
expect "the console carries on after errors" "== 2" "$(printf '%s\n' "$out" | tail -1)"
expect "unset word report" "*** Script Error: unset-word-here has no value" "$(printf '%s\n' "$out" | grep 'unset-word-here has')"
expect "zero divide report" "*** Math Error: attempt to divide by zero" "$(printf '%s\n' "$out" | grep 'divide by zero')"
expect "wrong argument type report" '*** Script Error: f does not allow string! for its x argument' \
    "$(printf '%s\n' "$out" | grep 'does not allow')"
expect "missing argument report" '*** Script Error: f is missing its x argument' \
    "$(printf '%s\n' "$out" | grep 'is missing')"

expect "multi-line input is gathered until the brackets close (the line break is kept)" "== [1 2
3]" "$(console '[1 2
3]
')"

# The lexer decides whether the typed text is complete: delimiters inside raw strings, chars,
# comments, strings and braced strings do not count; a braced string, a binary, a map and a
# paren left open ask for more lines.
expect "completeness follows the lexer" '== 2
== 2
== {"}
== [#"[" "]" {"}]
== "a^/b"
== binary!
== 3
== 1
== "x^/y}% z"' "$(console 'length? %{a^}%
1 + 1
a: #"[" b: "]" c: {"} ; [
reduce [a b
c]
x: {a
b}
type? #{0F
10}
(1 +
2)
length? #[a
1]
%%{x
y}% z}%%
')"

out=$(printf '[1 2\n3 4\n' | "$zel" --cli 2>&1); status=$?
expect "input that ends inside a block is reported as the lexer does" \
    "*** Syntax Error: (line 3) missing ] at [1 2" "$(printf '%s\n' "$out" | head -1)"
expect "with status 1" 1 $status
out=$(printf 'x: {abc\n' | "$zel" --cli 2>&1); status=$?
expect "and inside a braced string" "*** Syntax Error: (line 2) invalid string! at {abc" \
    "$(printf '%s\n' "$out" | head -1)"
expect "a stray closing bracket is an error at once" "*** Syntax Error: (line 1) missing [ at ]
== 5" "$(console '1 2]
5
' | grep -E '^(\*\*\* Syntax|==)')"

expect "the lexer's tracer prints every event and steps over bad text" 'PRESCAN  integer!     1x2          1    " ] 2"
SCAN     integer!     1x2          1    " ] 2"
LOAD     integer!     1            1    " ] 2"
PRESCAN  block!       3x3          1    "] 2"
ERROR    block!       3x4          1    " 2"
PRESCAN  integer!     5x6          1    ""
SCAN     integer!     5x6          1    ""
LOAD     integer!     2            1    ""
== [1 2]' "$(console 'transcode-trace "1 ] 2"
')"

out=$(console 'deep: func [n] [deep n + 1]
deep 1
1 + 2
')
expect "deep recursion raises stack-overflow and the console goes on" \
"*** Internal Error: stack overflow
== 3" "$(printf '%s\n' "$out" | grep -E 'stack overflow|^== 3')"

printf 'Zel [title: "ok"]\nprint "hello"\nprint 1 + 2\n' > "$tmp/ok.zel"
out=$("$zel" "$tmp/ok.zel" 2>&1); status=$?
expect "a script with a header runs" "hello
3" "$out"
expect "and exits 0" 0 $status

printf 'print "no header"\n' > "$tmp/bad.zel"
out=$("$zel" "$tmp/bad.zel" 2>&1); status=$?
expect "a script without a header is refused" "*** Error: Zel header not found!" "$out"
expect "with a non-zero status" 1 $status

printf 'Some text first.\nZel []\nprint "after text"\n' > "$tmp/late.zel"
expect "text may stand before the header" "after text" "$("$zel" "$tmp/late.zel" 2>&1)"

# Where the header is found: "Zel", an optional "/System", any blanks, tabs and line ends, then
# "[", wherever it stands; a "Zel" not followed so is passed over. One case a line: the
# script's text (printf format) and the first line the run prints.
while IFS='|' read -r text want; do
    printf "$text" > "$tmp/header.zel"
    expect "the header of $text" "$want" "$("$zel" "$tmp/header.zel" 2>&1 | head -1)"
done <<'EOF'
Zel\n\t [] print "gap"\n|gap
Zel[]print "tight"\n|tight
MyZel [] print "inside a word"\n|inside a word
Zel "t" print 1 Zel [] print 2\n|2
#!/usr/bin/env zel\nZel [] print "after a first line"\n|after a first line
Zel/System\t[] print 1\n|*** Error: contains Zel/System code which requires compilation!
Zel {x} Zel/System [] print 1\n|*** Error: contains Zel/System code which requires compilation!
[Zel [] print 1]\n|*** Syntax Error: (line 1) missing [ at ]
EOF

# Without a display the GUI words typed at the text console answer at once, also after an
# error: a window's loop ends (saying once that no window is shown), the requesters answer none.
out=$(printf '%s\n' '1 / 0' 'view [text "x"]' 'request-file' 'request-dir' 'alert "hi"' \
    'point2D? size-text make face! [type: (quote text) text: "ab"]' \
    'length? system/view/screens/1/pane' 'w: layout [button "b"] view/no-wait w i: to image! w i/size = w/size' \
    'unview/all length? system/view/screens/1/pane' 'image? draw 4x4 [pen red line 0x0 3x3]' 'print "end"' |
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 120 "$zel" --cli 2>&1); status=$?
expect "GUI words at the text console without a display" "*** Math Error: attempt to divide by zero
No display (DISPLAY names none that answers): windows are not shown, and view does not wait for them
== none
== none
== true
== 2
== true
== 0
== true
end" "$(printf '%s\n' "$out" | grep -v '^\*\*\* [WNS]' | grep -v '^$')"
expect "and the console ends normally" 0 $status

printf 'zel []\nprint "lower"\n' > "$tmp/lower.zel"
expect "the header word is case-sensitive" "*** Error: Zel header not found!" "$("$zel" "$tmp/lower.zel" 2>&1)"

printf 'Zel []\n#if 1 < 2 [print "expanded"]\n#macro twice: func [x] [x * 2]\nprint twice 21\n' > "$tmp/pre.zel"
expect "the preprocessor runs over a script before it is evaluated" "expanded
42" "$("$zel" "$tmp/pre.zel" 2>&1)"
printf 'Zel []\nprint "not run"\n#if\n' > "$tmp/prebad.zel"
out=$("$zel" "$tmp/prebad.zel" 2>&1); status=$?
expect "a directive error is reported and nothing of the script runs" "*** Preprocessor Error: Syntax error 
*** Where: #if" "$out"
expect "with status 1" 1 $status

printf 'Zel []\nprint "before"\n1 / 0\nprint "after"\n' > "$tmp/err.zel"
out=$("$zel" "$tmp/err.zel" 2>&1); status=$?
expect "a script error stops the script" "before" "$(printf '%s\n' "$out" | head -1)"
expect "and is reported" "*** Math Error: attempt to divide by zero" "$(printf '%s\n' "$out" | sed -n 2p)"
expect "with status 1" 1 $status

printf 'Zel []\nprint "before"\nhalt\nprint "not here"\n' > "$tmp/halt.zel"
out=$("$zel" "$tmp/halt.zel" 2>&1); status=$?
expect "halt in a script ends it with (halted)" "before
(halted)" "$out"
expect "and status 0" 0 $status

# An error the script caught and left as its last value is shown as the result, but the script
# ran to its end: it did not fail.
printf 'Zel []\nprint "before"\nr: try [1 / 0]\n' > "$tmp/caught.zel"
out=$("$zel" "$tmp/caught.zel" 2>&1); status=$?
expect "a caught error as the script's last value is shown" "before
*** Math Error: attempt to divide by zero" "$(printf '%s\n' "$out" | head -2)"
expect "and the script ends with status 0" 0 $status
printf 'Zel []\nmake error! "made"\n' > "$tmp/made.zel"
expect "an error value the script made ends it with status 0" 0 \
    "$("$zel" "$tmp/made.zel" >/dev/null 2>&1; echo $?)"
printf 'Zel []\nf: does [try [1 / 0] 1 / 0]\nf\n' > "$tmp/raised.zel"
expect "an error raised after a caught one still ends the script with status 1" 1 \
    "$("$zel" "$tmp/raised.zel" >/dev/null 2>&1; echo $?)"

# A script reads lines from input that is no terminal: ask shows its question and gives the
# typed text alone, as an edited line does; input and the end of the input as well.
printf 'Zel []\nforeach q ["Name? " "" "Pass: "] [a: either empty? q [input] [ask/hide q] print [mold a index? a]]\nprint mold ask "more? "\n' > "$tmp/ask.zel"
expect "ask on piped input gives the line without its question" 'Name? "Ann" 7
"Bob" 1
Pass: "pw" 7
more? none' "$(printf 'Ann\nBob\npw\n' | "$zel" "$tmp/ask.zel" 2>&1)"
expect "halt at the prompt returns to it; a throw named console gives its value; others stay errors" "(halted)
after
== 5
*** Throw Error: no catch for throw: 3" "$(console 'halt
print "after"
throw/name 5 quote console
throw/name 3 quote other
' | head -4)"
# A halt that comes in the console's own steps, after a line is taken and before it runs (a
# Ctrl+C typed right after Enter), is shown as one during the evaluation is; the line is not run.
expect "a halt between taking a line and running it shows (halted) and skips the line" "(halted)
next" "$(console 'orig: :system/console/do-command ()
system/console/do-command: func [] [system/console/do-command: :orig clear system/console/buffer halt] ()
print "not run"
print "next"
')"

# Ctrl+C halts the running evaluation, in a loop the walker runs and in a compiled one, and
# the console goes on with the next input. Each loop is on the line of a print before it, so
# the print's output shows that the evaluation that runs the loop is under way, and the
# interrupt is sent then (one sent between two lines, while the console reads, does nothing).
wait_for() {   # <file> <line count>
    for _ in $(seq 600); do
        [ "$(cat "$1" 2>/dev/null | wc -l)" -ge "$2" ] && return 0
        sleep 0.1
    done
}
for mode in "" ZEL_NO_CODE_CACHE=1; do
    # The output of the round before is gone first: the console makes its file anew only once
    # it runs, and lines still there from before would send an interrupt too early, to a
    # process that does not take it yet.
    rm -f "$tmp/int.out"
    mkfifo "$tmp/in"
    env $mode "$zel" --cli < "$tmp/in" > "$tmp/int.out" 2>&1 &
    pid=$!
    exec 3> "$tmp/in"
    # Loops with a body, and loops whose blocks are empty or one value.
    printf 'print "start" forever [x: 1]\nprint "after" n: 0 while [true] [n: n + 1]\nprint "again" forever []\nprint "3" while [true] []\nprint "4" forever [1]\nprint "5"\n' >&3
    for n in 1 3 5 7 9; do
        wait_for "$tmp/int.out" $n; kill -INT $pid
    done
    wait_for "$tmp/int.out" 11
    exec 3>&-
    # A console still running a minute after its input ended lost an interrupt: it is ended,
    # and the comparison below shows where.
    for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -KILL $pid 2>/dev/null
    wait $pid
    rm -f "$tmp/in"
    expect "Ctrl+C halts a running loop, also an empty one ($mode)" "start
(halted)
after
(halted)
again
(halted)
3
(halted)
4
(halted)
5" "$(cat "$tmp/int.out")"
done

# With --catch the console follows the script: Ctrl+C halts the script, as it halts a typed
# command, and the console opens and reads the next line.
printf 'Zel []\nprint "looping"\nforever []\n' > "$tmp/spin.zel"
rm -f "$tmp/catch.out"
mkfifo "$tmp/in"
"$zel" --catch "$tmp/spin.zel" < "$tmp/in" > "$tmp/catch.out" 2>&1 &
pid=$!
exec 3> "$tmp/in"
wait_for "$tmp/catch.out" 1
kill -INT $pid
printf 'print "in the console"\n' >&3
exec 3>&-
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -KILL $pid 2>/dev/null
wait $pid
status=$?
rm -f "$tmp/in"
expect "Ctrl+C halts a script run with --catch and the console opens" "looping
(halted)
in the console" "$(cat "$tmp/catch.out")"
expect "and ends normally at the end of its input" 0 $status

printf 'Zel []\nf: func [x] [x / 0]\ng: func [] [f 1]\nprint "start"\ng\nprint "not here"\n' > "$tmp/deep.zel"
out=$("$zel" "$tmp/deep.zel" 2>/dev/null); status=$?
expect "an error inside functions is reported with every line of the report" "start
*** Math Error: attempt to divide by zero
*** Where: /
*** Near : x / 0
*** Stack: g f" "$out"
expect "and the script ends with status 1" 1 $status

# An error in a script that a script runs: the report names the innermost script as it was
# given, after the stack; the outer script stops there too.
mkdir -p "$tmp/inner-dir"
printf 'Zel []\nh: func [] [none + 1]\nh\n' > "$tmp/inner-dir/fails.zel"
printf 'Zel []\nprint "outer"\ndo %%inner-dir/fails.zel\nprint "not here"\n' > "$tmp/outer.zel"
out=$("$zel" "$tmp/outer.zel" 2>/dev/null); status=$?
expect "an error in a script run by a script is reported with the file it came from" "outer
*** Script Error: + does not allow none! for its value1 argument
*** Where: +
*** Near : none + 1
*** Stack: h
*** Files: %inner-dir/fails.zel" "$out"
expect "and the outer script ends with status 1" 1 $status

printf 'Zel []\nprint "a"\nquit/return 7\nprint "b"\n' > "$tmp/quit.zel"
out=$("$zel" "$tmp/quit.zel" 2>&1); status=$?
expect "quit in a script ends it at once" "a" "$out"
expect "with the status quit gives" 7 $status

out=$("$zel" "$tmp/no-such-script.zel" 2>&1); status=$?
expect "a script that cannot be read is reported" "*** Access Error: cannot open: %$tmp/no-such-script.zel" "$out"
expect "with status 1, without entering the console" 1 $status

mkdir -p "$tmp/a-folder"
expect "a folder named as the script cannot be read either" "*** Access Error: cannot open: %$tmp/a-folder" \
    "$("$zel" "$tmp/a-folder" 2>&1)"
# A script from a pipe has no size to go by: it is read to its end, past the first 64 KB.
out=$({ printf 'Zel []\nx: 0\n'; for i in $(seq 12000); do printf 'x: x + 1\n'; done; printf 'print x\n'; } |
      "$zel" /dev/stdin 2>&1)
expect "a script read from a pipe is read whole" "12000" "$out"

out=$(printf 'print "in console"\n' | "$zel" --catch "$tmp/no-such-script.zel" 2>&1); status=$?
expect "with --catch an unreadable script leaves the console open" "*** Access Error: cannot open: %$tmp/no-such-script.zel
in console" "$out"
expect "which then ends normally" 0 $status
out=$(printf 'print "in console"\n' | "$zel" --catch "$tmp/err.zel" 2>&1)
expect "with --catch the console opens after a script error" "in console" "$(printf '%s\n' "$out" | tail -1)"

printf 'Zel/System []\nprint 1\n' > "$tmp/system.zel"
out=$("$zel" "$tmp/system.zel" 2>&1); status=$?
expect "a script with a Zel/System header is refused" "*** Error: contains Zel/System code which requires compilation!" "$out"
expect "with status 1" 1 $status

printf 'Zel []\ndo make error! "stop here"\n' > "$tmp/user.zel"
out=$("$zel" "$tmp/user.zel" 2>&1); status=$?
expect "a user error raised by a script" '*** User Error: "stop here"' "$(printf '%s\n' "$out" | head -1)"
expect "ends it with status 1 too" 1 $status

out=$(console 'first 5
')
expect "a report names the function called and the code near the error" "*** Script Error: first does not allow integer! for its s argument
*** Where: first
*** Near : first 5" "$(printf '%s\n' "$out" | head -3)"

expect "quit ends the console with its status" 3 "$(printf 'quit/return 3\nprint "not here"\n' | "$zel" --cli >/dev/null 2>&1; echo $?)"

printf 'Zel []\nshow-memory-stats [[[1 2 3] [4 5 6]] [] [10 200] 4 5]\n' > "$tmp/stats.zel"
expect "the memory report: frames, totals, big buffers" "
[ Nodes  ] -- Free ----- Used ----- Total --
  1:             1           2            3
  2:             4           5            6
  --
  Used     : 7 nodes
  Allocated: 9 nodes

[ Series ] -- Free ----- Used ----- Total --
               -           -            -
  --
  Used     : 0 bytes
  Allocated: 0 bytes

[ Big    ]
  1:            10
  2:           200
  --
  Allocated: 210 bytes
--
Total allocated from OS (virtual):         4
Total allocated on heap (malloc):         5" "$("$zel" "$tmp/stats.zel" 2>&1)"
printf 'Zel []\nstats/show\n' > "$tmp/stats.zel"
expect "stats/show prints the memory report" "[ Nodes  ] -- Free ----- Used ----- Total --" \
    "$("$zel" "$tmp/stats.zel" 2>&1 | grep Nodes)"

# A result is cut at the console width less three, less the prompt's length, and ends in
# "..." (80 wide, ">> ": 73 characters kept); one that fits is printed whole; a float is
# formed, not molded.
long76=$(printf 'x%.0s' $(seq 76))
long75=$(printf 'x%.0s' $(seq 75))
expect "a long result is cut after == with ... at the console width" "== [1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 ...
== {$(printf 'x%.0s' $(seq 72))...
== {$long75}
== 0.5
== [1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1..." "$(console 'system/console/size: 80x24
append/dup [] 1 40
append/dup copy "" "x" 76
append/dup copy "" "x" 75
0.5
system/console/prompt: "abcdef> "
append/dup [] 1 40
' | grep -v '^== 80x24\|^== "abcdef> "')"

# The debugger asks at "debug> " after each event it shows and reads the console's next line:
# an empty line or n goes on, s shows the expression stack, :word a value, c lets the rest run
# without it; its result is no value.
expect "the debugger's prompt reads the console's lines" '== 10
-----> EVAL x
Input: x + 2

-empty stack-

debug> -----> PUSH 10
Input: + 2

Stack: 10

debug> 
Stack: 10

debug> == 10
debug> -----> EVAL +
Input: + 2

-empty stack-

debug> Unknown command!
debug> after' "$(console 'x: 10
debug [x + 2]

s
:x
n
bogus
c
print "after"
')"

# The window console asked for by --gui where no display opens (none named, or one that does
# not answer): the terminal console runs, and the standard error says why; the terminal
# console chosen by default or by --cli says nothing.
for display in "" ":9999"; do
    out=$(printf 'print 1 + 2\n' | env -u WAYLAND_DISPLAY DISPLAY="$display" "$zel" --gui 2>"$tmp/gui-err")
    expect "--gui without a display (DISPLAY '$display'): the terminal console answers" "3" "$out"
    expect "--gui without a display (DISPLAY '$display'): the reason is told" \
        "No display could be opened: the console runs on the terminal" "$(cat "$tmp/gui-err")"
done
for switch in "" "--cli"; do
    out=$(printf 'print 1 + 2\n' | env -u WAYLAND_DISPLAY DISPLAY=:9999 "$zel" $switch 2>"$tmp/gui-err")
    expect "no display, '$switch': the terminal console answers and nothing is told" "3|" "$out|$(cat "$tmp/gui-err")"
done

finish
