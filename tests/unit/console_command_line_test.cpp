// Which console the program runs, and the switches it takes out of the language's command
// line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/command_line.h"

using zel::console::wants_window_console;
using zel::console::without_console_switches;

// Switches count only before the first script name or "--"; later ones go to the script. Of those,
// the last of --gui and --cli wins and --catch changes nothing; with neither, a window needs a
// display and no script.
TEST(ConsoleChoice, WindowConsoleOnlyWhenWantedAndPossible) {
    struct Case {
        std::vector<std::string> args;
        bool display;
        bool window;
    };
    const Case cases[] = {
        {{}, true, true},
        {{}, false, false},
        {{"--cli"}, true, false},
        {{"--gui"}, false, true},
        {{"--gui", "--cli"}, true, false},
        {{"--catch"}, true, true},
        {{"script.zel"}, true, false},
        {{"--catch", "script.zel"}, true, false},
        {{"--gui", "script.zel", "--cli"}, true, true},
        {{"script.zel", "--gui"}, false, false},
        {{"--", "--gui"}, true, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        // The failure message lists the arguments and marks whether a display was present.
        EXPECT_EQ(wants_window_console(c.args, c.display), c.window) << shown << (c.display ? "(display)" : "");
    }
}

TEST(ConsoleChoice, SwitchesLeaveTheLanguagesArguments) {
    using Args = std::vector<std::string>;
    // Only --gui and --cli are removed, and only before the script name: --catch and the later
    // --gui stay.
    EXPECT_EQ(without_console_switches(Args{"--gui", "--catch", "a.zel", "--gui"}),
              (Args{"--catch", "a.zel", "--gui"}));
    // "--" ends the switches and is itself kept.
    EXPECT_EQ(without_console_switches(Args{"--cli", "--", "--gui"}), (Args{"--", "--gui"}));
}
