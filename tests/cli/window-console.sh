#!/bin/sh
# The window console as a person uses it: the real program on a virtual X display of its own
# (Xvfb, no window manager), typed at and clicked with xdotool, its window looked at with
# ImageMagick's import. A private HOME holds its configuration.
#   - a configuration with a huge window and a negative font size still opens a usable window;
#   - typing goes on after the settings window, F12 (twice) and a menu of the menu bar;
#   - after a Ctrl+wheel zoom the view follows the input line;
#   - a window a command opened, closed by its close box, gives the keyboard and the caret
#     back to the console; one left open (view/no-wait) and closed while a line is typed
#     does not submit that line;
#   - a press and drag on the scroll bar selects no text; a prompt that comes while another
#     window has the focus shows no caret;
#   - while a command loops the window repaints its output, drops what is typed, halts on
#     Escape and on Ctrl+Break (also while a window of the program's is open, and in a view
#     the command opened), follows a resize and closes (saving the configuration);
#   - Escape halts a call/wait, and the program it waited for is asked to end, and a web
#     request that gets no answer; closing the window during a call/wait ends that program too;
#   - a script that cannot be read shows its error, then the banner and the prompt.
#   - a home where the configuration's folder cannot be made still opens a console that
#     takes lines and quits with status 0.
# Skipped (status 77) when Xvfb, xdotool, ImageMagick, python3 or ps is missing, and under the
# collector's stress runs.
# Usage: window-console.sh <zel executable>
# Every wait is for a condition (a file written, a pixel, a process ended); its count is only
# a deadline of a few minutes (the console types slowly under the collector's stress runs),
# reached when something is broken.
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(cd "$(dirname "$0")" && pwd)
. "$dir/expect.sh"

# Under the collector's stress runs the console answers keys, wheel notches and clicks so
# slowly that a person's timing (a menu opened, then Escape) no longer holds: skipped there.
if [ "${ZEL_GC_STRESS:-0}" != 0 ]; then
    echo "SKIP: the window console is driven at a person's pace, not under ZEL_GC_STRESS"
    exit 77
fi
for tool in xdotool import convert python3 ps; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed; the window console is not tested"
        exit 77
    fi
done

. "$dir/../start-xvfb.sh"
xvfb=
console=
server=
trap '[ -n "$console" ] && kill $console 2>/dev/null; [ -n "$server" ] && kill $server 2>/dev/null; [ -n "$xvfb" ] && kill $xvfb 2>/dev/null && wait $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
start_xvfb 1600x1000x24 "$tmp"
case $? in
2)
    echo "SKIP: Xvfb is not installed (Debian package xvfb); the window console is not tested"
    exit 77
    ;;
1)
    echo "SKIP: Xvfb did not start; the window console is not tested"
    cat "$tmp/xvfb.log"
    exit 77
    ;;
esac
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER QT_QPA_PLATFORM QT_SCREEN_SCALE_FACTORS XDG_DATA_HOME APPDATA
export DISPLAY="$xvfb_display" HOME="$tmp/home" QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1 QT_QPA_PLATFORMTHEME=
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The DejaVu fonts only: the menu bar's items stand where the test clicks.
. "$dir/../pin-fonts.sh"
if ! pin_fonts "$tmp"; then
    echo "SKIP: the DejaVu fonts are not installed (Debian package fonts-dejavu-core)"
    exit 77
fi
work="$tmp/work"
cfg_dir="$HOME/.local/share/Zel/Zel-Console"
mkdir -p "$work" "$cfg_dir"

# wait_until COMMAND...: runs the command until it succeeds; false at the deadline.
wait_until() {
    n=0
    while ! "$@"; do
        n=$((n + 1))
        [ $n -ge 4800 ] && return 1
        sleep 0.05
    done
}
# The console counts its prompts into a file (its prompt is a function): wait_prompt N waits
# until the Nth prompt waits for input.
prompts() { [ "$(cat "$work/prompts" 2>/dev/null)" = "$1" ]; }
# A prompt that never comes ends the test (what follows would type into a console that
# does not listen).
wait_prompt() {
    wait_until prompts "$1" && return 0
    failed=$((failed + 1))
    echo "FAIL: the console never showed prompt $1 (it shows $(cat "$work/prompts" 2>/dev/null))"
    cat "$tmp/console.log"
    finish
    exit 1
}
# The colour of a pixel of the console window (x y in the window), as r,g,b.
pixel() {
    import -window "$win" png:- 2>/dev/null | convert png:- -crop "1x1+$1+$2" -depth 8 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>/dev/null
}
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }
# How much of the window's text area is ink (dark pixels), in parts per million.
ink() {
    import -window "$win" png:- 2>/dev/null | convert png:- -crop 500x300+0+30 -colorspace gray -threshold 50% -negate \
        -format '%[fx:int(1000000*mean)]' info: 2>/dev/null
}
more_ink_than() { now=$(ink); [ -n "$now" ] && [ "$now" -gt "$1" ]; }
# The program ended (a child not yet waited for stays as a zombie).
ended() {
    case "$(ps -o stat= -p "$console" 2>/dev/null)" in
    Z* | "") return 0 ;;
    esac
    return 1
}
type_line() {
    xdotool type --delay 5 "$1"
    xdotool key Return
}

# ---- a bad configuration ----
cat >"$cfg_dir/console-cfg.zel" <<'CFG'
Zel [Purpose: "Zel Console Configuration File"]
win-pos: (900.0, 700.0)
win-size: 2000000000x2000000000
font-size: -3
CFG
# The script sets the counting prompt up, then prints: the window shows and the console goes on.
# The prompt is made when the command is over: from there on what is typed is no longer
# dropped (without a collector's stress run the prompt shows in far less than the tenth of a
# second after which the busy window drops input). The script also defines what the later
# commands report, so that little has to be typed.
cat >"$work/start.zel" <<'ZEL'
Zel [title: "window console test"]
n-prompts: 0
system/console/prompt: does [
    gui/console-busy none
    n-prompts: n-prompts + 1
    write %prompts form n-prompts
    ">> "
]
t: gui-console-ctx/terminal
; Whether the input line's bottom is within the console face as the terminal laid it out,
; and the font's size.
view-ok: does [
    h: t/scroll-y
    repeat k t/line-pos - t/top + 1 [h: h + pick t/heights t/top + k - 1]
    write %view.txt mold reduce [h <= gui-console-ctx/console/size/y t/box/font/size]
]
; How many lines the console shows hold "(halted)", and how many the text typed while a
; loop ran.
count-lines: does [
    h: d: 0
    foreach l t/lines [
        if find l "(halted)" [h: h + 1]
        if find l rejoin ["dur" "ing"] [d: d + 1]
    ]
    write %lines.txt mold reduce [h d]
]
spin: func [file] [write file "" n: 0 forever [n: n + 1]]
; Whether the caret shows at a prompt while another window has the focus, once asked.
watching: false
append gui-console-ctx/win/pane make face! [type: 'base size: 1x1 rate: 10 actors: object [
    on-time: func [f e] [
        if all [watching t/ask? not gui-console-ctx/focused? not exists? %unfocused.txt] [
            write %unfocused.txt mold reduce [gui-console-ctx/caret/enabled?]
        ]
    ]
]]
; The presses the terminal takes as the start of a selection.
downs: 0
t-mouse-down: :t/mouse-down
t/mouse-down: func [event] [downs: downs + 1 t-mouse-down event]
; Whether the console believes it has the focus, and whether the caret stood where the line
; just typed ended.
caret-at: does [
    t/box/text: head t/line
    p: caret-to-offset t/box t/pos + t/input-start
    write %caret.txt mold reduce [gui-console-ctx/focused? gui-console-ctx/caret/offset/x = (t/pad-left + to integer! p/x)]
]
print "ready"
ZEL
# A request that gets no answer is abandoned only after ten minutes here, past every deadline.
(cd "$work" && ZEL_HTTP_STALL_SECONDS=600 exec "$zel" --gui start.zel </dev/null >"$tmp/console.log" 2>&1) &
console=$!
wait_prompt 1
win=$(xdotool search --onlyvisible --name "Zel Console" | head -1)
geometry=$(xdotool getwindowgeometry --shell "$win")
width=$(printf '%s\n' "$geometry" | sed -n 's/^WIDTH=//p')
height=$(printf '%s\n' "$geometry" | sed -n 's/^HEIGHT=//p')
expect "a configuration's huge window size is cut to the screen" "true" \
    "$([ "$width" -le 1600 ] && [ "$height" -le 1000 ] && [ "$width" -ge 640 ] && echo true || echo "$width x $height")"
xdotool windowfocus --sync "$win"

# ---- typing after a dialog, F12 and a menu ----
xdotool type --delay 5 'write %typed.txt {a'
xdotool key alt+o
settings=$(xdotool search --sync --onlyvisible --name '^Settings$' | head -1)
# Closed as its close box would close it.
python3 "$dir/x-close.py" "$settings"
gone() { ! xdotool search --onlyvisible --name '^Settings$' >/dev/null 2>&1; }
wait_until gone
# The console window is the display's focus again (no window manager gives it back).
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$win" ]; }
expect "the console window has the display's focus after the settings window" "true" "$(wait_until focused && echo true)"
xdotool type --delay 5 'b'
xdotool key F12
xdotool type --delay 5 'c'
xdotool key F12
xdotool type --delay 5 'd'
# The menu bar is back: its Options menu opened with the mouse, closed with Escape.
has_bar() { [ "$(pixel 60 8)" != "252,252,252" ]; }
wait_until has_bar
xdotool mousemove --window "$win" 68 8 click 1
menu_open() { xdotool search --onlyvisible --class "zel" 2>/dev/null | grep -qv "^$win\$"; }
wait_until menu_open
xdotool key Escape
menu_closed() { ! menu_open; }
wait_until menu_closed
xdotool type --delay 5 'e}'
xdotool key Return
wait_prompt 2
expect "keys typed after the settings window, F12 and a menu reach the prompt" "abcde" "$(cat "$work/typed.txt" 2>/dev/null)"

# ---- the view follows the input line after a zoom ----
type_line 'repeat i 60 [print i]'
wait_prompt 3
xdotool mousemove --window "$win" 300 200
xdotool keydown ctrl
xdotool click 4 click 4 click 4
xdotool keyup ctrl
xdotool key Return
wait_prompt 4
xdotool key Return
wait_prompt 5
type_line 'view-ok'
wait_prompt 6
expect "after a zoom the input line stands in the window" "[true 14]" "$(cat "$work/view.txt" 2>/dev/null)"

# ---- a runaway loop ----
type_line 't/clean'
wait_prompt 7
type_line 'write %loop0.txt "" n: 0 forever [n: n + 1 if n % 200000 = 0 [prin "."]]'
wait_until test -f "$work/loop0.txt"
before=$(ink)
expect "the loop's output shows while it runs" "true" "$(wait_until more_ink_than "$before" && echo true)"
painted=$(ink)
expect "and goes on showing" "true" "$(wait_until more_ink_than "$painted" && echo true)"
# Typed while it runs: dropped.
type_line 'write %during.txt ""'
xdotool key Escape
wait_prompt 8
expect "what is typed while a command runs is not run" "absent" "$( [ -f "$work/during.txt" ] && echo present || echo absent)"
type_line 'spin %loop1.txt'
wait_until test -f "$work/loop1.txt"
xdotool key ctrl+Pause
wait_prompt 9
# A long wait is halted too.
type_line 'write %waiting.txt "" wait 1000'
wait_until test -f "$work/waiting.txt"
xdotool key Escape
wait_prompt 10
# A loop whose body is empty reaches no safe point: its rounds look for Escape themselves.
type_line 'write %empty.txt "" forever []'
wait_until test -f "$work/empty.txt"
xdotool key Escape
wait_prompt 11
# With a window of the program's open, the events go through the loop that a wait runs, or
# that a view the command opened runs: Escape typed into the console halts them as well.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
type_line 'view/no-wait [title "other" button "B"]'
wait_prompt 12
wait_until shown other
xdotool windowfocus --sync "$win"
type_line 'write %waiting2.txt "" wait 1000'
wait_until test -f "$work/waiting2.txt"
xdotool key Escape
wait_prompt 13
type_line 'write %viewing.txt "" view [title "viewed" button "C"]'
wait_until test -f "$work/viewing.txt"
wait_until shown viewed
xdotool windowfocus --sync "$win"
xdotool key Escape
wait_prompt 14
# Both windows are the program's: unview/all closes them, and the console's stays.
type_line 'unview/all'
wait_prompt 15
gone_both() { ! shown other && ! shown viewed; }
expect "unview/all closes the program's windows" "true" "$(wait_until gone_both && echo true)"
# The lines the console shows: each halt printed "(halted)", the typed line is nowhere.
type_line 'count-lines'
wait_prompt 16
expect "Escape and Ctrl+Break halt the loops, the waits and the view, printing (halted); the typed line is not there" "[6 0]" "$(cat "$work/lines.txt" 2>/dev/null)"

# ---- a window the console opened, closed by its close box ----
# Without a window manager nothing activates the console when the window goes: the program
# gives it the focus back itself, so that its caret stands on the line typed.
type_line 'view [title "closing" button "C"]'
wait_until shown closing
python3 "$dir/x-close.py" "$(xdotool search --onlyvisible --name '^closing$' | head -1)"
wait_prompt 17
expect "the console window has the display's focus after a window it opened closed" "true" "$(wait_until focused && echo true)"
type_line 'caret-at'
wait_prompt 18
expect "the console has the focus and its caret stood at the end of the line typed" "[true true]" "$(cat "$work/caret.txt" 2>/dev/null)"
# A window a command left open, closed while a line is typed: the line stays the user's.
type_line 'view/no-wait [title "left" button "D"]'
wait_prompt 19
wait_until shown left
xdotool windowfocus --sync "$win"
xdotool type --delay 5 'write %partial.txt "typed'
python3 "$dir/x-close.py" "$(xdotool search --onlyvisible --name '^left$' | head -1)"
gone_left() { ! shown left; }
wait_until gone_left
wait_until focused
xdotool type --delay 5 ' on"'
xdotool key Return
wait_prompt 20
expect "closing a window left open does not submit the line being typed" "typed on" "$(cat "$work/partial.txt" 2>/dev/null)"

# ---- the scroll bar ----
# Pressed and dragged, it scrolls; the console's text takes no press from it (no selection).
type_line 'repeat i 100 [print i] downs: 0'
wait_prompt 21
xdotool mousemove --window "$win" $((width - 8)) $((height / 2)) mousedown 1
xdotool mousemove --window "$win" $((width - 8)) $((height / 2 - 100))
xdotool mouseup 1
type_line 'write %downs.txt form downs'
wait_prompt 22
expect "a press on the scroll bar is not a press on the console's text" "0" "$(cat "$work/downs.txt" 2>/dev/null)"

# ---- the caret of a console in the background ----
# Another window takes the focus while a command runs: the next prompt shows no caret (it
# would stand where the last line ended) until the console has the focus again.
type_line 'w2: view/no-wait [title "other2" button "E"]'
wait_prompt 23
wait_until shown other2
xdotool windowfocus --sync "$win"
type_line 'watching: true write %busy3.txt "" until [all [exists? %go.txt not gui-console-ctx/focused?]]'
wait_until test -f "$work/busy3.txt"
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^other2$' | head -1)"
touch "$work/go.txt"
wait_until test -f "$work/unfocused.txt"
expect "a prompt that comes while another window has the focus shows no caret" "[false]" "$(cat "$work/unfocused.txt" 2>/dev/null)"
wait_prompt 24
xdotool windowfocus --sync "$win"
wait_until focused
type_line 'unview/only w2'
wait_prompt 25

# ---- a program the command waits for ----
# While call waits for a program the window stays alive: Escape halts the call, and the
# program (which would sleep past every deadline here) is asked to end.
type_line 'write %calling.txt "" call/wait "sleep 297"'
wait_until test -f "$work/calling.txt"
xdotool key Escape
wait_prompt 26
sleeper_gone() { ! ps -o args= --ppid "$console" | grep -qx 'sleep 297'; }
expect "Escape halts call/wait and ends the program it waited for" "true" "$(wait_until sleeper_gone && echo true)"
# A web server that takes the connection and never answers: Escape halts the read.
python3 -c '
import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".part", sys.argv[1])
held = []
while True:
    held.append(s.accept()[0])
' "$work/port" &
server=$!
wait_until test -f "$work/port"
type_line "write %reading.txt \"\" read http://127.0.0.1:$(cat "$work/port")/"
wait_until test -f "$work/reading.txt"
xdotool key Escape
wait_prompt 27
kill $server 2>/dev/null
server=

# ---- resized, moved and closed while a loop runs ----
xdotool windowsize "$win" 600 400
small() { pixel_is 560 360 "252,252,252"; }
wait_until small
type_line 'spin %loop2.txt'
wait_until test -f "$work/loop2.txt"
xdotool windowsize "$win" 900 600
xdotool windowmove "$win" 40 50
followed() { pixel_is 850 560 "252,252,252"; }
expect "the console follows a resize while a loop runs" "true" "$(wait_until followed && echo true)"
python3 "$dir/x-close.py" "$win"
expect "closing the window while a loop runs ends the program" "true" "$(wait_until ended && echo true)"
wait "$console"
expect "the program ends with status 0" "0" "$?"
console=
cfg=$(cat "$cfg_dir/console-cfg.zel")
expect "the closed window's place and width are saved" "win-pos: (40, 50)
win-size: 900" "$(printf '%s\n' "$cfg" | grep -E '^win-(pos|size):' | sed 's/^\(win-size: [0-9]*\)x.*/\1/')"
expect "the font size saved is the zoomed one" "font-size: 14" "$(printf '%s\n' "$cfg" | grep '^font-size:')"
expect "the loop's command is in the saved history" "true" \
    "$(printf '%s\n' "$cfg" | grep -q 'loop2.txt' && echo true)"

# ---- closed while a program is waited for ----
# A script in the window waits for a program that would sleep past every deadline; the
# window closed, the program is asked to end with the console.
cat >"$work/waiter.zel" <<'ZEL'
Zel []
print "waiting"
call/shell/wait "echo $$ >child.pid.part && mv child.pid.part child.pid && exec sleep 297"
ZEL
(cd "$work" && exec "$zel" --gui waiter.zel </dev/null >"$tmp/console2.log" 2>&1) &
console=$!
wait_until test -s "$work/child.pid"
child=$(cat "$work/child.pid")
win=$(xdotool search --sync --onlyvisible --name "Zel Console" | head -1)
python3 "$dir/x-close.py" "$win"
expect "closing the window while a program is waited for ends the console" "true" "$(wait_until ended && echo true)"
wait "$console"
console=
child_ended() {
    case "$(ps -o stat= -p "$child" 2>/dev/null)" in
    Z* | "") return 0 ;;
    esac
    return 1
}
expect "and the program it waited for" "true" "$(wait_until child_ended && echo true)"
[ -n "$child" ] && kill "$child" 2>/dev/null

# ---- a script that cannot be read ----
# The window shows the read error, then the console's banner and its prompt, and goes on (the
# text console would end with status 1 instead). The banner's first line ends with the space
# that forming its block puts before a line feed. The default configuration: the prompt, the
# fifth line, stands where the default font size puts it.
rm -f "$cfg_dir/console-cfg.zel"
(cd "$work" && exec "$zel" --gui missing.zel </dev/null >"$tmp/console3.log" 2>&1) &
console=$!
shown_or_ended() { xdotool search --onlyvisible --name "Zel Console" >/dev/null 2>&1 || ended; }
# The console's window once it shows; nothing when the console ended first.
console_window() { wait_until shown_or_ended; xdotool search --onlyvisible --name "Zel Console" | head -1; }
# prompt_shown Y: typed once the prompt shows (keys typed before the console asks are dropped):
# ink at the start of the line that stands at Y in the window with the default configuration
# (76 the fourth line, 97 the fifth).
prompt_shown() {
    now=$(import -window "$win" png:- 2>/dev/null | convert png:- -crop "30x22+0+$1" -colorspace gray -threshold 50% -negate \
        -format '%[fx:int(1000000*mean)]' info: 2>/dev/null)
    [ -n "$now" ] && [ "$now" -gt 0 ]
}
# console_ready DESCRIPTION Y: expects the window shown and the console running; once its
# prompt shows at Y, gives the window the keys. Fails when there is no window to type into.
console_ready() {
    expect "$1" "true" "$([ -n "$win" ] && ! ended && echo true)"
    [ -n "$win" ] && ! ended || return 1
    wait_until prompt_shown "$2"
    xdotool windowfocus --sync "$win"
}
win=$(console_window)
if console_ready "a script that cannot be read leaves the window console open" 97; then
    printf 'Zel []\nprin system/version\n' >"$work/version.zel"
    version=$(cd "$work" && "$zel" --cli version.zel </dev/null)
    type_line 'write %unread.txt mold reduce [first head gui-console-ctx/terminal/lines  second head gui-console-ctx/terminal/lines]'
    wait_until test -f "$work/unread.txt"
    expect "the read error, then the banner" "[\"*** Access Error: cannot open: %missing.zel\" \"--== Zel $version ==-- \"]" \
        "$(cat "$work/unread.txt" 2>/dev/null)"
    python3 "$dir/x-close.py" "$win"
    expect "and it closes with status 0" "true" "$(wait_until ended && echo true)"
    wait "$console"
fi
[ -n "$console" ] && kill "$console" 2>/dev/null
console=

# ---- a home where the configuration cannot be kept ----
# HOME names a file, so the configuration's folder cannot be made: the console opens all the
# same, takes typed lines, and quits with status 0, saying on standard error that its
# configuration was not saved.
: >"$tmp/home-file"
(cd "$work" && HOME="$tmp/home-file" exec "$zel" </dev/null >"$tmp/console4.log" 2>&1) &
console=$!
win=$(console_window)
# (the banner's two lines and an empty one, then the prompt)
if console_ready "a home where no configuration can be made still opens the window console" 76; then
    type_line 'write %homeless.txt "typed"'
    expect "and takes typed lines" "typed" "$(wait_until test -f "$work/homeless.txt"; cat "$work/homeless.txt" 2>/dev/null)"
    type_line 'quit'
    expect "and quits" "true" "$(wait_until ended && echo true)"
    wait "$console"
    expect "with status 0" 0 $?
    expect "saying the configuration was not saved" "true" \
        "$(grep -q '^\*\*\* Console configuration not saved to ' "$tmp/console4.log" && echo true)"
else
    cat "$tmp/console4.log"
fi
[ -n "$console" ] && kill "$console" 2>/dev/null
console=

finish
