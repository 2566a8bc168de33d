// The process's orderly end (see process_exit.h).
#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zel::platform {

namespace {

std::vector<void (*)()>& pending() {
    static auto* work = new std::vector<void (*)()>();   // never destroyed: exit handlers read it
    return *work;
}

// Runs each piece of work once, newest first; work added meanwhile runs too.
void run_pending() {
    std::vector<void (*)()>& work = pending();
    while (!work.empty()) {
        void (*fn)() = work.back();
        work.pop_back();
        fn();
    }
}

}  // namespace

void before_exit(void (*fn)()) {
    static const bool registered = (std::atexit(run_pending), true);
    (void)registered;
    pending().push_back(fn);
}

void exit_process(int status) {
    run_pending();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace zel::platform
