// The command line as the language sees it (system/options/args, system/script/args). The
// console's own switches "--cli" (the text console, even with a display) and "--gui" (the
// window console, also for a script) are taken out here: they belong to the program, not to
// the script. The console engine (system/console/
// read-argument) handles the rest: "--catch", the script and its arguments.
#pragma once
#include <string>
#include <vector>

#include "api/zel.h"

namespace zel::console {

// The arguments without the leading "--cli" and "--gui" switches (those before the first
// argument that is no switch and before a bare "--").
std::vector<std::string> without_console_switches(const std::vector<std::string>& args);

// Which console runs: the window console with "--gui", or without a switch when no script is
// named and the environment names a display; the text console with "--cli" or otherwise. The
// window console still gives way to the text one when the display cannot be opened.
bool wants_window_console(const std::vector<std::string>& args, bool display_named);

// What to publish: every argument but the console's switches, their raw text (none when no
// argument is left).
api::CommandLine language_command_line(const std::vector<std::string>& args);

}  // namespace zel::console
