// Process start on POSIX (see process.h).
#include "platform/process.h"
#include "platform/terminal.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>


// Whether AddressSanitizer instruments this build (g++ and clang tell it differently).
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZEL_ADDRESS_SANITIZER
#define ZEL_ADDRESS_SANITIZER 0
#endif

namespace zel::platform {

namespace {

constexpr size_t WANTED_STACK = size_t(64) << 20;   // 64 MB
constexpr size_t GUARD_MARGIN = size_t(4) << 20;    // room left for raising the overflow error

// Writes the run-time error report with async-signal-safe calls only, then exits.
[[noreturn]] void report_fault(int code, const char* message, void* address) {
    // A line being edited leaves the terminal in raw mode: the report is written to a sane one.
    restore_terminal();
    char text[160];
    unsigned long long a = reinterpret_cast<unsigned long long>(address);
    int n = std::snprintf(text, sizeof text, "*** Runtime Error %d: %s\n*** at: %016llXh\n", code, message, a);
    if (n > 0) {
        ssize_t w = ::write(2, text, size_t(n));
        (void)w;
    }
    _exit(code);
}

void on_fault(int sig, siginfo_t* info, void*) {
    if (sig == SIGSEGV) report_fault(1, "access violation", info->si_addr);
    if (sig == SIGFPE && info->si_code == FPE_INTDIV) report_fault(2, "integer divide by zero", info->si_addr);
    if (sig == SIGFPE) report_fault(3, "floating-point error", info->si_addr);
    if (sig == SIGILL) report_fault(4, "illegal instruction", info->si_addr);
    if (sig == SIGBUS) report_fault(5, "bus error", info->si_addr);
    report_fault(99, "unknown error", info->si_addr);
}

[[maybe_unused]] void install_fault_handlers() {
    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGBUS}) sigaction(sig, &sa, nullptr);
}

// The bounds of the executable's own image, from the linker: its first byte, the start of
// its writable data, and the end of the data it was given values for.
extern "C" char __executable_start[], __data_start[], edata[];

// Maps the pages of the executable's code and constants, and of its data, in one call each
// rather than by a fault at each first touch: start-up touches most of them, and on a
// virtual machine a fault cost 10 to 60 us (the more the busier the machine), where a page
// mapped in one call cost 0.2 to 0.4 us. Nothing happens where the system cannot.
void map_image() {
#ifdef MADV_POPULATE_WRITE
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    auto populate = [&](const char* from, const char* to, int advice) {
        uintptr_t a = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
        uintptr_t b = (reinterpret_cast<uintptr_t>(to) + page - 1) & ~(page - 1);
        if (b > a) madvise(reinterpret_cast<void*>(a), b - a, advice);
    };
    // The constants relocated at load, before .data, are read-only by now: only .data itself
    // is mapped for writing.
    populate(__executable_start, __data_start, MADV_POPULATE_READ);
    populate(__data_start, edata, MADV_POPULATE_WRITE);
#endif
}

}  // namespace

void start_process() {
    map_image();
    signal(SIGPIPE, SIG_IGN);
    // A write past the file size limit (ulimit -f) fails with EFBIG, which the language
    // raises as an error, instead of ending the process without a word.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) == 0) {
        rlim_t want = WANTED_STACK;
        if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) want = rl.rlim_max;
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
            rl.rlim_cur = want;
            setrlimit(RLIMIT_STACK, &rl);
        }
    }
#if !ZEL_ADDRESS_SANITIZER
    // Under the sanitizers their own fault reports are more useful than ours.
    install_fault_handlers();
#endif
}

namespace {
void (*interrupt_handler)() = nullptr;
// Interrupts delivered so far, for InterruptibleCalls to tell whether one came.
volatile sig_atomic_t interrupts_delivered = 0;
void deliver_interrupt(int) {
    interrupts_delivered = interrupts_delivered + 1;
    if (interrupt_handler) interrupt_handler();
}
void install_interrupt_handler(bool restart) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = deliver_interrupt;
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}
}  // namespace

void on_interrupt(void (*handler)()) {
    interrupt_handler = handler;
    install_interrupt_handler(true);
}

InterruptibleCalls::InterruptibleCalls() : seen_(interrupts_delivered), active_(interrupt_handler != nullptr) {
    if (active_) install_interrupt_handler(false);
}

InterruptibleCalls::~InterruptibleCalls() {
    if (active_) install_interrupt_handler(true);
}

bool InterruptibleCalls::interrupted() const { return interrupts_delivered != seen_; }

size_t native_stack_budget() {
    size_t usable = size_t(8) << 20;
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) == 0)
        usable = rl.rlim_cur == RLIM_INFINITY ? WANTED_STACK : size_t(rl.rlim_cur);
    if (usable > WANTED_STACK) usable = WANTED_STACK;
    // The guard sits below the caller's frame with a margin for raising and reporting the error.
    size_t margin = usable / 4 > GUARD_MARGIN ? GUARD_MARGIN : usable / 4;
    return usable - margin - (size_t(256) << 10);
}

}  // namespace zel::platform
