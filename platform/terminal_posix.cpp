// The terminal on POSIX: termios, TIOCGWINSZ, poll and the terminal's signals (see terminal.h).
#include "platform/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel::platform {

namespace {

struct termios original;
volatile sig_atomic_t have_original = 0;
volatile sig_atomic_t raw_now = 0;
volatile sig_atomic_t raw_before_stop = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t hangup = 0;
volatile sig_atomic_t terminating = 0;
bool handlers_installed = false;

// Bracketed paste on and off; written with write(2) only, so that signal handlers may use it.
constexpr char PASTE_ON[] = "\x1b[?2004h";
constexpr char PASTE_OFF[] = "\x1b[?2004l";

void put(const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

bool apply_raw() {
    struct termios raw = original;
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) return false;
    raw_now = 1;
    put(PASTE_ON, sizeof PASTE_ON - 1);
    return true;
}

void on_winch(int) { resized = 1; }

// Whether SIGINT has a handler of the program's own (the console's, which halts the running
// command) rather than its default action or none.
bool interrupt_halts() {
    struct sigaction interrupt;
    return sigaction(SIGINT, nullptr, &interrupt) == 0 && interrupt.sa_handler != SIG_DFL &&
           interrupt.sa_handler != SIG_IGN;
}

// The terminal is gone: nothing can be shown any more, and the reads that follow answer the
// end of the input. A command that runs is halted as Ctrl+C halts it (nobody is left to halt
// it otherwise), so that the console reaches its end and saves what it keeps.
void on_hangup(int) {
    hangup = 1;
    bool editing = raw_now;
    raw_now = 0;
    if (!editing && interrupt_halts()) raise(SIGINT);
}

// SIGTERM and SIGQUIT: the terminal back as it was, then the signal's own default action.
void on_fatal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// SIGTERM: the console ends as at the end of its input, so that it saves what it keeps (the
// history) on the way out: from now on the reads answer the end of the input, and a command
// that runs is halted as Ctrl+C halts it. The process then ends by the signal all the same
// (at exit). A second SIGTERM, or one that finds no interrupt handler to halt a command with,
// ends the process at once.
void on_terminate(int sig) {
    if (terminating || (!raw_now && !interrupt_halts())) return on_fatal(sig);
    terminating = 1;
    if (!raw_now) raise(SIGINT);
}

void on_stop(int) {
    raw_before_stop = raw_now;
    restore_terminal();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
}

void on_continue(int) {
    signal(SIGTSTP, on_stop);
    if (raw_before_stop && have_original) apply_raw();
    raw_before_stop = 0;
    // The screen may have changed meanwhile: the line is drawn again.
    resized = 1;
}

void install_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;   // no SA_RESTART: a resize ends a waiting poll
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = on_hangup;
    sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_terminate;
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_fatal;
    sigaction(SIGQUIT, &sa, nullptr);
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, nullptr);
    std::atexit([] {
        restore_terminal();
        // Ended by SIGTERM: once the console has ended, the process ends by the signal.
        if (terminating) {
            std::fflush(nullptr);
            signal(SIGTERM, SIG_DFL);
            raise(SIGTERM);
        }
    });
}

}  // namespace

bool enter_raw_mode() {
    if (hangup || !isatty(STDIN_FILENO)) return false;
    if (!have_original) {
        if (tcgetattr(STDIN_FILENO, &original) != 0) return false;
        have_original = 1;
    }
    install_handlers();
    return raw_now || apply_raw();
}

void leave_raw_mode() { restore_terminal(); }

bool in_raw_mode() { return raw_now != 0; }

void restore_terminal() {
    if (!raw_now || !have_original) return;
    raw_now = 0;
    put(PASTE_OFF, sizeof PASTE_OFF - 1);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &original);
}

TerminalSize terminal_size() {
    TerminalSize s;
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
        s.columns = ws.ws_col;
        s.rows = ws.ws_row;
    }
    return s;
}

long read_input(uint8_t* out, size_t n, int timeout_ms) {
    if (hangup || terminating) return -1;
    struct pollfd p;
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    p.revents = 0;
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? (hangup || terminating ? -1 : -2) : -1;
    if (r == 0) return 0;
    if (!(p.revents & POLLIN)) return -1;   // POLLHUP or POLLERR alone: the terminal is gone
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, out, n);
        if (got > 0) return long(got);
        if (got < 0 && errno == EINTR) {
            if (hangup || terminating) return -1;
            continue;
        }
        return -1;
    }
}

bool input_pending() {
    struct pollfd p;
    p.fd = STDIN_FILENO;
    p.events = POLLIN;
    p.revents = 0;
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool take_resized() {
    if (!resized) return false;
    resized = 0;
    return true;
}

bool hung_up() { return hangup != 0; }

int erase_char() { return have_original ? int(original.c_cc[VERASE]) : -1; }

}  // namespace zel::platform
