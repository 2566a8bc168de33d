#!/bin/sh
# Running out of memory, seen from outside: a series that reaches the size limit, memory the
# system refuses (under ulimit -v), output of a child process or an HTTP reply that never
# ends. Each ends in the no-memory error that try catches, and the process carries on.
# ZEL_SERIES_LIMIT lowers the series size limit so that the limit is reached in a moment.
# Usage: memory-limits.sh <zel executable>
zel=$1
. "$(dirname "$0")/expect.sh"
# AddressSanitizer's allocator ends the process when the system refuses memory to new, where
# the C++ library would throw std::bad_alloc: that case is left out in the sanitizer build
# (ctest tells the tests of such a build with ZEL_SANITIZED=1).
sanitized=no
[ -n "${ZEL_SANITIZED:-}" ] && sanitized=yes

# The limit on address space for the cases below: what the runtime takes at start plus
# 200 MB. A build whose start needs far more (the sanitizers' shadow memory) runs without it.
printf 'Zel []\nprint read %%/proc/self/status\n' >"$tmp/vm.zel"
base=$(ZEL_GC_STRESS= "$zel" "$tmp/vm.zel" 2>/dev/null | awk '/^VmPeak:/ {print $2}')
limited=no
if [ -n "$base" ] && [ "$( (ulimit -v $((base + 200000)) && ZEL_GC_STRESS= "$zel" "$tmp/vm.zel" 2>&1) | head -c 5)" = "Name:" ]; then
    limited=yes
fi

# refused SCRIPT-BODY: runs it as a script under the limit on address space (when there is one).
refused() {
    printf 'Zel []\n%s\n' "$1" >"$tmp/script.zel"
    if [ $limited = yes ]; then
        (ulimit -v $((base + 200000)) && "$zel" "$tmp/script.zel" 2>&1)
    else
        "$zel" "$tmp/script.zel" 2>&1
    fi
}
# run SCRIPT-BODY: the same with the series limit at 1 MB.
run() { ZEL_SERIES_LIMIT=1048576 refused "$1"; }

# ---- the series limit ----
out=$(run '
s: copy " a"
k: append/dup copy "" "k" 1000
e: try [parse s [any insert k]]
print [e/id  length? s]
; the heap is whole: the input takes no more, a collection runs, the rest works as before
e: try [append s k]
print [e/id  length? s]
recycle
print length? append/dup copy "" "x" 1000')
expect "a parse rule that grows its input without end stops at the limit with no-memory" \
"no-memory 1048002
no-memory 1048002
1000" "$out"

out=$(run '
cases: [
    [append/dup copy "" "x" 2000000]
    [b: copy "a" loop 30 [append b b]]
    [append/dup copy [] 1 100000]
    [insert/dup copy #{} #{00} 1048577]
    [make binary! 2000000]
    [b: copy #{01} forever [append b b]]
]
foreach c cases [e: try c prin [either error? e [e/id] ["none"] ""]]
print ""')
expect "series that grow past the limit raise no-memory, whatever the datatype" \
"no-memory no-memory no-memory no-memory no-memory no-memory " "$out"

# ---- output of a child process ----
# The children of this zel process named cat (running or zombies), and how many descriptors
# it holds: the child that overflowed is gone and its pipes are closed. The shell that looks
# first reads its input to the end: zel closes its end of that pipe only once it is past
# closing its copies of the shell's own streams, which the count would otherwise catch while
# they are still open on a loaded machine.
out=$(run '
kids: does [
    k: copy ""
    call/shell/wait/input/output {cat >/dev/null; for f in /proc/[0-9]*/stat; do read -r p c st pp rest < $f; [ "$pp" = "$PPID" ] && [ "$c" = "(cat)" ] && echo "$c $st"; done; ls /proc/$PPID/fd | wc -l} "go" k
    k
]
before: kids
o: copy #{}
e: try [call/wait/output "cat /dev/zero" o]
print [e/id length? o  o = append/dup copy #{} #{00} length? o]
s: copy "x"
e: try [call/shell/wait/error "cat /dev/zero >&2" s]
print [e/id length? s  "x" = copy/part s 1]
; what was captured can be worked with: the heap is whole
clear s
print [length? append s "more"  before = kids]')
expect "output without end: no-memory, the output up to the limit kept, the child ended and reaped, no descriptor left" \
"no-memory 1048576 true
no-memory 1048576 true
4 true" "$out"

# ---- an HTTP reply without end ----
cat >"$tmp/endless.py" <<'PY'
import http.server, os, socketserver, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        chunk = b"z" * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
python3 "$tmp/endless.py" "$tmp/port" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
# wait for the server's port, up to a minute on a loaded machine
i=0
while [ ! -s "$tmp/port" ] && [ $i -lt 600 ]; do
    kill -0 $server 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
done
if [ -s "$tmp/port" ]; then
    mkdir -p "$tmp/thru"
    out=$(run "
u: http://127.0.0.1:$(cat "$tmp/port")/
system/options/thru-cache: %$tmp/thru/
foreach c [[read u] [read/binary u] [read/info u] [read-thru u]] [e: try c prin [either error? e [e/id] [type? e] \"\"]]
print \"\"
print exists? path-thru u")
    expect "an HTTP body without end: the transfer ends with no-memory (read, read-thru)" \
"no-memory no-memory no-memory no-memory 
false" "$out"
else
    expect "the HTTP test server started" "a port" "none"
fi

# ---- memory the system refuses ----
if [ $limited = yes ]; then
    out=$(refused '
; children not waited for, each collected by a thread of its own that needs little memory
loop 40 [call "sleep 5"]
print "started"
foreach c [
    [append/dup copy "" "x" 1000000000]
    [make binary! 900000000]
    [b: copy "a" forever [append b b]]
] [e: try c prin [either error? e [e/id] ["none"] ""] b: none recycle]
print ""
print length? append/dup copy "" "x" 1000')
    expect "memory the system refuses raises no-memory, and the process carries on" \
"started
no-memory no-memory no-memory 
1000" "$out"

    if [ $sanitized = no ]; then
        # Memory for a native's own C++ data: the text of a 120 MB string handed to a child.
        out=$(refused '
s: append/dup copy "" "x" 120000000
e: try [call/wait/input "true" s]
print either error? e [e/id] [e]
s: none
recycle
print length? append/dup copy "" "x" 1000')
        expect "std::bad_alloc in a native is the no-memory error" "no-memory
1000" "$out"
    fi

    # Many small series until no frame can be had; a parse whose rules make garbage (about
    # 400 MB): the collector runs during the walk, so it never outgrows the address space.
    # Both fill hundreds of megabytes, which collector stress would copy at every cycle; the
    # sanitizers' own allocator runs out before the runtime does, and ends the process.
    if [ $sanitized = no ]; then
        out=$(ZEL_GC_STRESS= refused '
b: copy []
e: try [forever [append/only b copy/deep [1 2 3 "abc"]]]
print e/id
b: none
recycle
b: append/dup copy [] [a b c d] 1750
print parse b [any [ahead [copy x to end] skip]]')
        expect "small series until the system refuses, then garbage made by parse rules" \
"no-memory
true" "$out"
    fi
else
    echo "skipped: the runtime does not start under a limit on address space"
fi

finish
