// The process's orderly end: work that needs every global of the process still alive runs
// before the C library's exit handlers. Those run in the reverse order of their registration,
// so a handler registered when a library started runs after the globals that library made
// later are gone (the GUI toolkit's font and thread storage among them).
#pragma once

namespace zel::platform {

// Adds fn to what exit_process runs first (newest first). fn also runs from an exit handler
// when the process ends another way (a plain exit, main returning), once in all.
void before_exit(void (*fn)());

// Runs the before_exit work, flushes the standard streams and ends the process with status.
[[noreturn]] void exit_process(int status);

}  // namespace zel::platform
