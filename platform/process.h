// Process start: signals, the native stack and the processor-fault reporter.
#pragma once
#include <cstddef>

namespace zel::platform {

// Maps the executable's code, constants and data at once, ignores SIGPIPE and SIGXFSZ (a
// write past the file size limit then fails with EFBIG), gives the main thread a large
// native stack (the interpreter's recursion guard is armed below its end), and reports
// processor faults as run-time errors.
void start_process();

// The bytes of native stack the interpreter may use below the caller's frame: the stack limit
// in force (at most the large stack start_process asks for), less a margin in which raising
// and reporting stack-overflow fits. Start-up arms the interpreter's guard with it, so that
// embedders and tests are guarded too.
size_t native_stack_budget();

// From now on an interrupt (Ctrl+C, SIGINT) calls on_interrupt from the signal handler
// instead of ending the process; on_interrupt may only set flags. Interrupted system calls
// are restarted, except inside an InterruptibleCalls.
void on_interrupt(void (*handler)());

// While one lives, an interrupt ends a blocking system call (an open or read of a FIFO, a
// pipe or a terminal that may wait for ever) with EINTR instead of restarting it, so that
// Ctrl+C reaches a read that waits for a writer. Without on_interrupt in force it changes
// nothing (an interrupt then ends the process anyway).
class InterruptibleCalls {
public:
    InterruptibleCalls();
    ~InterruptibleCalls();
    InterruptibleCalls(const InterruptibleCalls&) = delete;
    InterruptibleCalls& operator=(const InterruptibleCalls&) = delete;
    // Whether an interrupt came since this object was made: a call that failed with EINTR
    // is then given up instead of tried again.
    bool interrupted() const;

private:
    int seen_;
    bool active_;
};

}  // namespace zel::platform
