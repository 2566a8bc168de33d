// The process entry: runtime start-up, the command line for the language, then the console:
// the window console (gui-console-launch, console/80-gui-console.zel) when it is wanted and a
// display opens, else the console engine on the terminal (system/console/launch,
// console/10-engine.zel). Either runs a script named on the command line or the interactive
// loop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/zel.h"
#include "console/command_line.h"
#include "console/console_routines.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    zel::api::start(args, zel::console::define_routines);
    zel::api::publish_command_line(zel::console::language_command_line(args));
    zel::api::Value result;
    zel::api::Outcome outcome = zel::api::Outcome::Nothing;
    bool launched = false;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (zel::console::wants_window_console(args, (display && *display) || (wayland && *wayland))) {
        outcome = zel::api::evaluate_as_library("gui-console-launch", result);
        // false: no display could be opened; the text console runs.
        launched = !(outcome == zel::api::Outcome::Value && zel::api::type_name(result) == "logic!" &&
                     !zel::api::is_truthy(result));
        // Asked for by its switch, the window is missed: the person is told why the terminal
        // answers instead. (Without the switch the terminal console is an ordinary choice.)
        if (!launched && zel::console::wants_window_console(args, false))
            std::fputs("No display could be opened: the console runs on the terminal\n", stderr);
    }
    if (!launched) {
        if (zel::api::input_is_terminal() && zel::api::output_is_terminal()) zel::console::install_terminal_output();
        outcome = zel::api::evaluate_as_library("system/console/launch", result);
    }
    // launch answers the status of a script run; the interactive loop ends through quit.
    if (outcome == zel::api::Outcome::Value && zel::api::type_name(result) == "integer!")
        zel::api::end(int(zel::api::to_integer(result)));
    if (outcome == zel::api::Outcome::Error) {
        zel::api::print(zel::api::form_error(result));
        zel::api::end(1);
    }
    zel::api::end(0);
}
