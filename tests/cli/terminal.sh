#!/bin/sh
# The text console on a real terminal: keys typed as a user types them, through tmux (which
# emulates the terminal, so the captured pane is what the user sees). Every step waits for
# what it expects on the screen with a deadline; nothing sleeps for a fixed time.
# Usage: terminal.sh <zel executable> [editing|input|history]: one of the parts (each runs its
# own consoles, so ctest can run them side by side), or all. Status 77 (skipped) when tmux
# is missing.
zel=$1
part=${2:-all}
command -v tmux >/dev/null 2>&1 || { echo "tmux is missing: skipped"; exit 77; }
. "$(dirname "$0")/expect.sh"

sock="zel-term-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
# A session that lives as long as the test: the server ends with its last session, and a
# console started while it is ending meets "server exited unexpectedly" (seen when the
# sessions killed between rounds were the last ones, on a slow run).
tm new-session -d -s keeper "sleep 86400"
home="$tmp/home"
mkdir -p "$home"

# start NAME [zel arguments]: a console in a new 80x24 window; its exit status is printed as
# EXIT=n when it ends, on a line of its own (a console killed leaves the terminal raw, where a
# line end does not return the carriage: the shell's report of the kill would otherwise run on
# into it, and wrap where the length of the paths puts it).
start() {
    name=$1
    shift
    tm new-session -d -s "$name" -x 80 -y 24 \
        "env HOME=$home XDG_DATA_HOME=$home APPDATA= LANG=C.UTF-8 $zel --cli $*; s=\$?; stty sane; echo; echo EXIT=\$s; sleep 60"
    wait_for "$name" '^>>' || echo "the console did not start"
}
screen() { tm capture-pane -p -t "$1"; }
# signal_console NAME SIGNAL: sends the signal to the console running in the window.
signal_console() {
    zpid=$(pgrep -P "$(tm display-message -p -t "$1" '#{pane_pid}')" -f zel | head -1)
    [ -n "$zpid" ] && kill -"$2" "$zpid"
}
# The screen with what scrolled off it.
scrollback() { tm capture-pane -p -S - -t "$1"; }
# wait_for NAME PATTERN: until the screen holds a line matching the extended regex (a minute
# at most: a deadline for what is broken, long enough for a loaded machine).
wait_for() {
    i=0
    while [ $i -lt 1200 ]; do
        screen "$1" | grep -Eq -- "$2" && return 0
        i=$((i + 1))
        sleep 0.05
    done
    return 1
}
# count NAME PATTERN: the lines of the screen that match.
count() { screen "$1" | grep -Ec -- "$2"; }
keys() {
    name=$1
    shift
    tm send-keys -t "$name" "$@"
}
check() {   # check NAME PATTERN DESCRIPTION
    if wait_for "$1" "$2"; then expect "$3" ok ok; else expect "$3" "a line matching $2" "$(screen "$1")"; fi
}
# ready NAME [PATTERN]: until the line the caret stands on (the screen's last line that holds
# anything) is an empty prompt, the console's own unless PATTERN says another. Only then has
# the editor the terminal in raw mode again: keys typed while a command still runs meet the
# terminal's own line editing (Ctrl+Z suspends, Ctrl+C interrupts, Ctrl+W erases a word,
# Ctrl+D ends a line), not the console's.
ready() {
    i=0
    while [ $i -lt 1200 ]; do
        screen "$1" | grep -v '^$' | tail -n 1 | grep -Eq -- "${2:-^>> ?\$}" && return 0
        i=$((i + 1))
        sleep 0.05
    done
    return 1
}
prompt() { ready "$1"; }
# Ctrl+L at an empty prompt, then until the screen holds the prompt alone: what follows is
# matched against new output only.
clear_screen() {
    prompt "$1"
    keys "$1" C-l
    i=0
    while [ "$(screen "$1" | grep -vc '^$')" != 1 ] && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.05; done
    prompt "$1"
}

# ---- help, history, editing ----
editing() {
start a
check a '^Type HELP for starting information' "the banner points at help"
keys a 'help' Enter
check a '^ +Other useful functions:$' "help prints its usage"
expect "which begins as it should" 1 "$(scrollback a | grep -c '^ *Use HELP or ? to view built-in docs for functions, values')"
clear_screen a
keys a '10 + 1' Enter '20 + 2' Enter '30 + 3' Enter
check a '^== 33' "three lines evaluated"
prompt a
keys a Up Enter
wait_for a '^>> 30 \+ 3$' >/dev/null
i=0; while [ "$(count a '^== 33')" -lt 2 ] && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.05; done
expect "Up after three inputs, then Enter, runs the third again" 2 "$(count a '^== 33')"
prompt a
keys a Up Up Up Down Enter
i=0; while [ "$(count a '^== 22')" -lt 2 ] && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.05; done
expect "Up three times and Down once gives the second" 2 "$(count a '^== 22')"

clear_screen a
# Arrows, Home, End, Delete, an unknown function key and Page Up never leave escape text.
keys a 'x: "bc"' Left Left Left 'a' Home Right 'y' End F5 PPage BSpace '"' Enter
check a '^== "abc"' "editing keys move the caret; no escape sequence reaches the line"
expect "the line as it was edited" 1 "$(count a '^>> xy: "abc"$')"
prompt a
keys a 'print "one two"' C-w 'x"' Enter
check a '^one x$' "Ctrl+W deletes the word before the caret"
# Backspace sends the terminal's erase character (127 here); Ctrl+H, the byte a terminal
# sends for Ctrl+Backspace, deletes the word before the caret as Ctrl+Backspace does.
prompt a
keys a 'x: "ab cd' C-h '"' Enter
check a '^== "ab "$' "Ctrl+H deletes the word before the caret"
prompt a
keys a 'x: "ab cd' BSpace '"' Enter
check a '^== "ab c"$' "Backspace deletes one character"
prompt a
keys a 'xyz 7 + 1' Home Right Right Right Right C-u Enter
check a '^== 8$' "Ctrl+U deletes what stands before the caret"
prompt a
# Each typed character is undone on its own, even when the keys come in one burst.
keys a 'abc' C-z C-z 'd' Enter
check a 'ad has no value' "Ctrl+Z undoes typed characters one by one"
prompt a
keys a 'xyz' C-z C-z C-z C-y C-y '1' Enter
check a 'xy1 has no value' "Ctrl+Y redoes them one by one"
# Escape keeps the place in the history: Up goes on from the entry shown.
clear_screen a
keys a 'print "h1"' Enter 'print "h2"' Enter
check a '^h2$' "two lines for the history"
prompt a
keys a Up Escape
check a '^\(escape\)$' "Escape abandons the line"
prompt a
keys a Up Enter
i=0; while [ "$(count a '^h1$')" -lt 2 ] && [ $i -lt 1200 ]; do i=$((i + 1)); sleep 0.05; done
expect "after Escape, Up goes on from the entry that was shown" "2 1" "$(count a '^h1$') $(count a '^h2$')"

clear_screen a
keys a 'appe' Tab
check a '^>> append$' "Tab completes appe to append"
keys a C-k 'to-intege' Tab
check a '^>> to-integer' "Tab completes to the candidates' common part"
keys a Tab
keys a C-k 'system/con' Tab
check a '^>> system/console$' "Tab completes a path into an object"
keys a C-k
# The candidates stand after the console's prompt, also on a further line of an input.
keys a 'reduce [' Enter
check a '^\[ *$' "an open block"
keys a 'pri' Tab
check a '^>> prin print$' "the candidates in a multi-line input follow the console's prompt"
check a '^\[ +prin$' "and the line goes on with the common part"
keys a C-c C-c
check a '^\(escape\)$' "Ctrl+C twice abandons the input"

# Several lines pasted at once run one after the other.
printf 'print 101\nprint 102\nprint 103\n' > "$tmp/paste"
tm load-buffer -b p "$tmp/paste"
tm paste-buffer -p -b p -t a
check a '^103$' "three pasted lines ran"
expect "each of them once" "101 102 103" "$(screen a | grep -E '^10[123]$' | tr '\n' ' ' | sed 's/ $//')"
prompt a
# Without a line end after it, the last pasted line waits for Enter.
printf 'print 104\nprint 105' > "$tmp/paste"
tm load-buffer -b p "$tmp/paste"
tm paste-buffer -p -b p -t a
check a '^>> print 105$' "the last pasted line waits"
expect "and has not run" 0 "$(count a '^105$')"
keys a Enter
check a '^105$' "until Enter"

# A multi-line input goes on with the continuation prompt.
clear_screen a
keys a 'reduce [1' Enter
check a '^\[ *$' "an open block asks for more with its cue"
keys a '2]' Enter
check a '^== \[1 2\]' "the input is evaluated once complete"

# A prompt of several lines: each line feed starts a row of its own, and the input is edited
# after the last one.
clear_screen a
keys a 'x: ask "first^/second> " print ["got" x]' Enter
check a '^second> ?$' "a prompt's line after its line feed stands on a row of its own"
expect "and its first line on the row before" 1 "$(count a '^first$')"
keys a 'bc' Left Left 'a' Enter
check a '^got abc$' "the input is edited after the prompt's last line"
expect "shown there as typed" 1 "$(count a '^second> abc$')"

# Ctrl+C halts a running evaluation at once, even in wait, and the console asks again. The
# key goes once the print before the wait shows the evaluation under way: the echo of the
# line is there before the console has taken its Enter, and a Ctrl+C typed in that moment is
# read by the line editor as a key, not sent as the interrupt.
clear_screen a
keys a 'print "waiting" wait 30' Enter
wait_for a '^waiting$' >/dev/null
keys a C-c
if wait_for a '^(\^C)?\(halted\)'; then expect "Ctrl+C stops wait" ok ok; else expect "Ctrl+C stops wait" "(halted)" "$(screen a)"; fi
check a '^>> ?$' "and the console asks for the next line"
keys a 'print "after"' Enter
check a '^after$' "the console goes on after the halt"
prompt a
# Ctrl+C typed with the Enter, before the command has started, halts it all the same.
clear_screen a
keys a 'print "a" wait 30 print "b"' Enter C-c
check a '^(\^C)?\(halted\)$' "Ctrl+C right after Enter halts the command"
prompt a
expect "before it ends" 0 "$(count a '^b$')"
# At the prompt Ctrl+C clears the line.
keys a 'garbage' C-c '1 + 1' Enter
check a '^== 2$' "Ctrl+C at the prompt clears the line"
# A program waiting in ask: Ctrl+C clears a typed line, and on an empty line halts the
# program; on the console's own empty prompt it halts nothing.
clear_screen a
keys a 'forever [print ["got" mold ask "cmd> "]]' Enter
wait_for a '^cmd> ?$' >/dev/null
keys a 'one' Enter
check a '^got "one"$' "a program reads lines with ask"
ready a '^cmd> ?$'
keys a 'two' C-c 'three' Enter
check a '^got "three"$' "Ctrl+C in ask clears a typed line"
ready a '^cmd> ?$'
keys a C-c
check a '^(cmd> )?(\^C)?\(halted\)$' "Ctrl+C on the empty line of a program's ask halts the program"
check a '^>> ?$' "and the console asks for the next line"
prompt a
keys a C-c C-c 'print "went on"' Enter
check a '^went on$' "Ctrl+C on the console's own empty line halts nothing"
expect "one halt" 1 "$(count a '\(halted\)')"

# Hidden input shows stars and never enters the history.
clear_screen a
keys a 'pw: ask/hide "pw: "' Enter
wait_for a '^pw:$' >/dev/null
keys a 'secret' Enter
check a '^pw: \*\*\*\*\*\*$' "hidden input shows stars"
prompt a
keys a 'length? pw' Enter
check a '^== 6$' "and gives the typed text"
prompt a
keys a Up Up
wait_for a '^>> pw: ask/hide' >/dev/null
expect "hidden input is not in the history" 0 "$(count a '^>> secret')"
keys a C-k

# A resize keeps the line being edited.
keys a 'print "wide"'
tm resize-window -t a -x 40 -y 10 2>/dev/null
keys a Enter
check a '^wide$' "a resize keeps the line"
prompt a
tm resize-window -t a -x 80 -y 24 2>/dev/null

# Ctrl+D on an empty line quits with status 0, and the history is saved.
keys a 'print "last line"' Enter
check a '^last line$' "a last line"
prompt a
keys a C-d
check a '^EXIT=0$' "Ctrl+D on an empty line quits with status 0"

start b
keys b Up
check b '^>> print "last line"$' "the history is there after a restart"
keys b C-k 'q' Enter
check b '^EXIT=0$' "q quits"

}

# ---- interrupts and bad input ----
input() {
# Ctrl+C stops a native that runs long without evaluating anything: comparing two blocks
# that share their sub-blocks 2^40 times over would take hours, in a few bytes of memory.
start g
keys g 'b: [1] c: [1] loop 40 [b: reduce [b b] c: reduce [c c]] print "comparing" b = c' Enter
wait_for g '^comparing$' >/dev/null
keys g C-c
check g '^(\^C)?\(halted\)$' "Ctrl+C stops a long comparison inside a native"
prompt g
keys g 'print "goes on"' Enter
check g '^goes on$' "and the console goes on"
# Ctrl+C also ends a wait outside the interpreter: for a child process, and for the other
# end of a FIFO that nobody writes to or reads from.
mkfifo "$tmp/fifo"
for cmd in 'call/wait "sleep 30"' "read %$tmp/fifo" "write %$tmp/fifo {x}"; do
    clear_screen g
    keys g "print {waiting} $cmd" Enter
    wait_for g '^waiting$' >/dev/null
    keys g C-c
    check g '^(\^C)?\(halted\)$' "Ctrl+C stops $cmd"
done
keys g 'print "still here"' Enter
check g '^still here$' "and the console goes on after each"
prompt g
keys g C-d
check g '^EXIT=0$' "quit"

start c
# Invalid UTF-8 typed: each bad byte becomes U+FFFD; the console goes on.
keys c 'length? "'
tm send-keys -t c -H ff c3
keys c '"' Enter
check c '^== 2$' "invalid UTF-8 becomes one character per bad byte"
prompt c
# A line of 1 MB pasted in one piece.
head -c 1000000 /dev/zero | tr '\0' 'a' > "$tmp/big"
tm load-buffer -b big "$tmp/big"
keys c 'x: "'
tm paste-buffer -p -b big -t c
keys c '"' Enter
prompt c
keys c 'length? x' Enter
check c '^== 1000000$' "a pasted line of 1 MB is taken whole"
# The same without the paste marks, as a terminal that does not mark pastes sends it: taken
# whole (its characters are not undone one by one: one Ctrl+Z takes back what came at once).
clear_screen c
keys c 'y: "'
tm paste-buffer -b big -t c
keys c '"' Enter
prompt c
keys c 'print ["length" length? y]' Enter
check c '^length 1000000$' "a line of 1 MB pasted without the paste marks is taken whole"
clear_screen c
printf 'print "pasted"' > "$tmp/line"
tm load-buffer -b line "$tmp/line"
tm paste-buffer -b line -t c
wait_for c '^>> print "pasted"$' >/dev/null
head -c 3000 /dev/zero | tr '\0' 'b' > "$tmp/long"
tm load-buffer -b long "$tmp/long"
tm paste-buffer -b long -t c
keys c C-z Enter
check c '^pasted$' "Ctrl+Z takes back a long run of pasted text"
# Ctrl+C while a pasted line runs halts it and drops the lines the paste still had.
clear_screen c
printf 'print "first"\nwait 30\nprint "not run"\n' > "$tmp/paste"
tm load-buffer -b p "$tmp/paste"
tm paste-buffer -p -b p -t c
wait_for c '^>> wait 30$' >/dev/null
keys c C-c
check c '^(\^C)?\(halted\)$' "Ctrl+C halts a pasted line"
prompt c
keys c 'print "after the paste"' Enter
check c '^after the paste$' "and the console goes on"
expect "the rest of the paste is dropped" 0 "$(count c '^not run$')"
clear_screen c
# A narrow terminal wraps the line; the caret still edits where it stands.
tm resize-window -t c -x 12 -y 10 2>/dev/null
keys c 'print "123456789012345"' Left Left 'X' Enter
check c '^34X5$' "a line wider than the terminal wraps and edits"
prompt c
tm resize-window -t c -x 80 -y 24 2>/dev/null
# A closed terminal ends the console; what was typed is kept.
keys c 'print "typed before the hang-up"' Enter
check c '^typed before the hang-up$' "a line before the hang-up"
prompt c
keys c 'half typed'
wait_for c '^>> half typed$' >/dev/null
signal_console c HUP
check c '^EXIT=' "a hang-up ends the console"
start d
keys d Up
check d '^>> half typed$' "the line cut short by the hang-up is in the history"
keys d Up
check d '^>> print "typed before the hang-up"$' "and so is the one before it"
keys d C-k C-d
check d '^EXIT=0$' "quit"
# A hang-up while a command runs halts it (nobody is left to type Ctrl+C), and the console ends.
start m
keys m 'print "spinning" forever []' Enter
wait_for m '^spinning$' >/dev/null
signal_console m HUP
check m '^EXIT=' "a hang-up during an endless loop ends the console"

# SIGTERM ends the console as the end of its input does, so that what was typed is kept;
# the process then ends by the signal. A command that runs is halted first.
start h
keys h 'print "typed before the end"' Enter
check h '^typed before the end$' "a line before SIGTERM"
prompt h
keys h 'half typed too'
wait_for h '^>> half typed too$' >/dev/null
signal_console h TERM
check h '^EXIT=143$' "SIGTERM ends the console, by the signal"
start i
keys i Up
check i '^>> half typed too$' "the line cut short by SIGTERM is in the history"
keys i Up
check i '^>> print "typed before the end"$' "and so is the one before it"
keys i C-k 'print "then" wait 60' Enter
wait_for i '^then$' >/dev/null
signal_console i TERM
check i '^EXIT=143$' "SIGTERM during a command halts it and ends the console"
start j
keys j Up
check j '^>> print "then" wait 60$' "and that command is in the history"
keys j C-k C-d
check j '^EXIT=0$' "quit"

# A history file that does not load is ignored; one that cannot be written never blocks quit.
printf 'Zel [\n history: [unclosed' > "$home/Zel/Zel-Console/console-cfg.zel"
start e
keys e '1 + 2' Enter
check e '^== 3$' "a corrupt history file is ignored"
prompt e
keys e C-d
check e '^EXIT=0$' "and replaced at quit"
tm new-session -d -s f -x 80 -y 24 \
    "env HOME=$tmp/big XDG_DATA_HOME=$tmp/big APPDATA= $zel --cli; s=\$?; stty sane; echo; echo EXIT=\$s; sleep 60"
wait_for f '^>>' >/dev/null
# Reported when the first line is entered, above the line, which stands whole; once.
keys f '1 + 3' Enter
check f '^== 4$' "a line whose history cannot be written"
check f '^\*\*\* Console history not saved to ' "is reported"
prompt f
expect "above the line entered, which stands whole" 1 "$(count f '^>> 1 \+ 3$')"
keys f '2 + 3' Enter
check f '^== 5$' "another line"
expect "reported once" 1 "$(count f '^\*\*\* Console history not saved to ')"
prompt f
keys f C-d
check f '^EXIT=0$' "a history that cannot be written does not stop quit"
}

# ---- the history file: never lost, merged between sessions ----
history() {
cfg="$home/Zel/Zel-Console/console-cfg.zel"
# A console killed without a chance to save keeps every line entered before.
start k
keys k 'print "before the kill"' Enter
check k '^before the kill$' "a line entered"
signal_console k KILL
check k 'EXIT=[0-9]' "the console is killed"
start k2
keys k2 Up
check k2 '^>> print "before the kill"$' "a console killed keeps the lines entered before"
keys k2 C-k C-d
check k2 '^EXIT=0$' "quit"
# Two sessions at once, each entering a line, then quitting together: the file is there every
# time, and holds the lines of both.
lost=0
merged=0
round=1
while [ $round -le 20 ]; do
    start x$round
    start y$round
    keys x$round "print \"x $round\"" Enter
    keys y$round "print \"y $round\"" Enter
    wait_for x$round "^x $round\$" >/dev/null
    wait_for y$round "^y $round\$" >/dev/null
    prompt x$round
    prompt y$round
    # Both keys in one command of the terminal server: the two quits come within a moment.
    tm send-keys -t x$round C-d \; send-keys -t y$round C-d
    wait_for x$round '^EXIT=' >/dev/null
    wait_for y$round '^EXIT=' >/dev/null
    [ -f "$cfg" ] || lost=$((lost + 1))
    grep -q "print \"x $round\"" "$cfg" 2>/dev/null && grep -q "print \"y $round\"" "$cfg" && merged=$((merged + 1))
    tm kill-session -t x$round
    tm kill-session -t y$round
    round=$((round + 1))
done
expect "two consoles quitting together 20 times: the history file is there every time" 0 "$lost"
expect "and holds the lines of both sessions every time" 20 "$merged"
expect "no temporary file is left beside it" "console-cfg.zel" "$(ls "$home/Zel/Zel-Console")"
# A history field of the wrong type is replaced, not doubled.
printf 'Zel []\nhistory: "x"\n' > "$cfg"
start w
keys w '1 + 4' Enter
check w '^== 5$' "a line with a history field of the wrong type"
prompt w
keys w C-d
check w '^EXIT=0$' "quit"
expect "one history field, the line entered" '1 ["1 + 4"]' "$(grep -c 'history:' "$cfg") $(grep 'history:' "$cfg" | sed 's/^history: //')"
# The lines typed at the debugger's prompt leave the history when its run ends, and do not
# come back from the file when the next line is written to it.
start dbg
keys dbg 'debug [1 + 2]' Enter
ready dbg '^debug> ?$'
keys dbg 's' Enter
ready dbg '^debug> ?$'
keys dbg Enter
ready dbg '^debug> ?$'
keys dbg 'c' Enter
prompt dbg
keys dbg 'print mold copy/part system/console/history 3' Enter
check dbg '^\["print mold copy/part system/console/history 3" "debug \[1 \+ 2\]" "1 \+ 4"\]$' \
    "the debugger's commands are not in the history after its run"
prompt dbg
keys dbg C-d
check dbg '^EXIT=0$' "quit"
expect "nor in the file" '["print mold copy/part system/console/history 3" "debug [1 + 2]" "1 + 4"]' \
    "$(grep 'history:' "$cfg" | sed 's/^history: //')"
}

case $part in
    editing) editing ;;
    input) input ;;
    history) history ;;
    *) editing; input; history ;;
esac
finish
