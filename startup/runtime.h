// Start-up: builds the runtime in its fixed order, then decodes the boot image and evaluates
// the library code it holds.
#pragma once
#include <string>
#include <vector>

namespace zel::runtime {

// Everything up to and including the library. Exits with status 1 when the library cannot be
// loaded (a start-up failure). define_host_routines, when given, is called after the library's
// own routines are defined and before the library runs: the program's routines (the console's)
// are defined there.
void init(const std::vector<std::string>& args, void (*define_host_routines)() = nullptr);

// The same, for unit tests and benchmarks (no command line; safe to call more than once).
// They pass the console's routines (console::define_routines), which the console's library
// code takes at start-up.
void init_for_tests(void (*define_host_routines)());

// The runtime without the library (for the build tool that writes the boot image).
void init_core();

// True once start-up finished.
bool ready();

}  // namespace zel::runtime
