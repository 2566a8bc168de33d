// The command line for the language (see command_line.h).
#include "console/command_line.h"

namespace zel::console {

// Copies args, dropping "--cli" and "--gui" only among the leading switches; e.g.
// {"--gui","s.zel","--cli"} keeps {"s.zel","--cli"}.
std::vector<std::string> without_console_switches(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    bool switches = true;
    for (const std::string& a : args) {
        if (switches) {
            // A bare "--" or the first argument not starting with "--" ends the switches, and that
            // argument itself is kept.
            if (a == "--") switches = false;
            else if (a.rfind("--", 0) != 0) switches = false;
            else if (a == "--cli" || a == "--gui") continue;
        }
        kept.push_back(a);
    }
    return kept;
}

bool wants_window_console(const std::vector<std::string>& args, bool display_named) {
    bool cli = false, gui = false, script = false;
    bool switches = true;
    for (const std::string& a : args) {
        if (switches && a == "--") {
            switches = false;
            continue;
        }
        if (switches && a.rfind("--", 0) == 0) {
            if (a == "--cli") cli = true;
            else if (a == "--gui") gui = true;
            continue;
        }
        // The first argument that is no switch counts as the script, and switches after it are
        // never looked at.
        script = true;
        break;
    }
    // "--cli" wins when both switches are given.
    if (cli) return false;
    return gui || (!script && display_named);
}

api::CommandLine language_command_line(const std::vector<std::string>& args) {
    api::CommandLine line;
    line.args = without_console_switches(args);
    line.raw = line.args;
    line.any_arguments = !line.args.empty();
    return line;
}

}  // namespace zel::console
