// The command line as the language sees it (system/options/args, system/script/args). The
// console's own switch "--cli" (the text console, even with a display) is taken out here:
// it belongs to the program, not to the script. The console engine (system/console/
// read-argument) handles the rest: "--catch", the script and its arguments.
#pragma once
#include <string>
#include <vector>

#include "api/zel.h"

namespace zel::console {

// The arguments without the leading "--cli" switches (those before the first argument that
// is no switch and before a bare "--").
std::vector<std::string> without_console_switches(const std::vector<std::string>& args);

// What to publish: every argument but the console's switches, their raw text (none when no
// argument is left).
api::CommandLine language_command_line(const std::vector<std::string>& args);

}  // namespace zel::console
