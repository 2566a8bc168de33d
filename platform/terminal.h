// The terminal a text console edits its input line on: raw mode, its size, reading bytes with a
// deadline, and the signals that concern an interactive terminal.
//
// Raw mode is entered only while a line is being edited. Whatever ends the process (exit, a
// fatal signal, a processor fault, a closed terminal) puts the terminal back as it was first
// found: restore_terminal is async-signal-safe.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel::platform {

// Puts the terminal on standard input in raw mode (no echo, no line buffering, no signals from
// keys, no output processing) and asks it for bracketed paste. False when it is no terminal.
// The first call also installs the handlers of SIGWINCH, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP and
// SIGCONT and an exit hook that restores the terminal.
bool enter_raw_mode();
// Back to the settings found before the first enter_raw_mode (bracketed paste off).
void leave_raw_mode();
bool in_raw_mode();
// The same from a signal handler or a fault report: async-signal-safe, idempotent.
void restore_terminal();

// Columns and rows of the terminal on standard output; 0 when unknown.
struct TerminalSize {
    int columns = 0;
    int rows = 0;
};
TerminalSize terminal_size();

// Reads up to n bytes from standard input, waiting at most timeout_ms (-1: no limit). Returns
// the count read, 0 when the deadline passed, -1 at the end of the input (or when the terminal
// was closed), -2 when a signal (a resize) ended the wait.
long read_input(uint8_t* out, size_t n, int timeout_ms);
// True when bytes are waiting on standard input.
bool input_pending();

// Set by SIGWINCH; take_resized answers and clears it.
bool take_resized();
// The character the terminal's line editing erases with (its Backspace key), as set when the
// terminal was first put in raw mode; -1 before that.
int erase_char();
// Set by SIGHUP: the terminal is gone. Reads answer end of input from then on.
bool hung_up();
// SIGTERM asks the console to end as at the end of its input (reads answer it from then on,
// a command that runs is halted as by Ctrl+C), so that it saves its history on the way out;
// the process then ends by the signal at exit. A second SIGTERM ends it at once.

}  // namespace zel::platform
