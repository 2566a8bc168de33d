// The console's routines: what its Zel source (console/*.zel) cannot do itself, namely the
// terminal (raw mode, keys, drawing the edited line, its size and title), plain line input
// and the interrupt switch. The entry hands define_routines to api::start, which calls it
// before the library runs.
//
// The routines are defined as global words starting with "_term-"; the console source moves
// them into its own objects and unsets those words.
#pragma once

namespace zel::console {

void define_routines();

// Installs the print hooks that keep track of the output's column and write output above a
// line being edited. Called by the program's entry when standard input and output are both
// terminals.
void install_terminal_output();

}  // namespace zel::console
