#!/bin/sh
# Pasting one long line into the text console, through tmux: 100,000, 400,000 and 1,000,000
# characters, with the terminal's paste marks and without them (as a terminal that does not
# mark pastes sends the text). Prints the seconds from the paste to the line's length shown;
# a linear editor keeps the seconds per million characters about the same for every size.
# Usage: bench/console_paste.sh <zel executable>
zel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
command -v tmux >/dev/null 2>&1 || { echo "tmux is missing (Debian package tmux)"; exit 1; }
tmp=$(mktemp -d)
sock="zel-paste-bench-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home"
for size in 100000 400000 1000000; do
    for marks in -p ""; do
        tm new-session -d -s b -x 100 -y 30 \
            "env HOME=$tmp/home XDG_DATA_HOME=$tmp/home LANG=C.UTF-8 $zel --cli; sleep 60"
        until tm capture-pane -p -t b | grep -q '^>>'; do sleep 0.05; done
        head -c $size /dev/zero | tr '\0' 'a' > "$tmp/line"
        tm load-buffer -b line "$tmp/line"
        tm send-keys -t b 'x: "'
        start=$(date +%s.%N)
        tm paste-buffer $marks -b line -t b
        tm send-keys -t b '"' Enter 'print ["LEN" length? x]' Enter
        until tm capture-pane -p -t b | grep -q "^LEN $size"; do sleep 0.02; done
        end=$(date +%s.%N)
        tm kill-session -t b
        echo "$size characters $( [ -n "$marks" ] && echo "with marks" || echo "without marks"): $(echo "$end - $start" | bc) s"
    done
done
