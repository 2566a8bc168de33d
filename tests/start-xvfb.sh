# Sourced by the scripts that run under a virtual X display of their own.
# start_xvfb <screen, as WIDTHxHEIGHTxDEPTH> <scratch folder> [deadline in 50 ms steps, 1200]
# Starts Xvfb on a free display number and waits until it accepts clients. Sets xvfb (the
# server's process id, for the caller's clean-up) and xvfb_display (":N"). Status 2 when Xvfb
# is not installed, 1 when it did not start (its messages are in <folder>/xvfb.log).
# The count is only a deadline, reached when something is broken: the wait is for the display
# number, which the server writes once it is ready. The default is a minute: a loaded
# machine can hold the server's start back by seconds, and a deadline it misses skips the
# caller's test.
start_xvfb() {
    command -v Xvfb >/dev/null 2>&1 || return 2
    # -displayfd: the server takes a free display number and writes it once it accepts clients.
    # -noreset: when its last client leaves, the server does not reset; a program starting
    # during a reset (slow on a loaded machine) could not connect and ran without a display.
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$1" 3>"$2/display" 2>"$2/xvfb.log" &
    xvfb=$!
    _xvfb_n=0
    while [ ! -s "$2/display" ] && [ $_xvfb_n -lt "${3:-1200}" ] && kill -0 $xvfb 2>/dev/null; do
        sleep 0.05
        _xvfb_n=$((_xvfb_n + 1))
    done
    [ -s "$2/display" ] || return 1
    xvfb_display=":$(head -1 "$2/display")"
}
