// The standard streams on POSIX: write(2) on descriptors 1 and 2, isatty, TIOCGWINSZ (see
// console_io.h).
#include "platform/console_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/descriptor_write.h"

namespace zel::platform {

namespace {

// A closed or broken output drops the text: console output never fails the caller.
void write_all(int fd, std::string_view text) { write_fully(fd, text.data(), text.size()); }

}  // namespace

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

int terminal_columns() {
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

}  // namespace zel::platform
