// A user's interrupt (Ctrl+C in the console) turned into the console's halt request.
//
// The signal handler only raises flags: `requested`, and the collector's own flag, so that
// the next safe point (between two expressions, at a loop's back-edge) looks at it without
// a test of its own on the interpreter's path. There `take` throws the word halt-request
// with the name console, as `halt` does, and the console's catch prints "(halted)".
#pragma once

namespace zel::interrupt {

extern volatile bool requested;
// Set once interrupts halt evaluations (the console asked for it): long waits then watch for
// them.
extern bool armed;

// Called from the signal handler.
void request();
// Forgets an interrupt that came while nothing was being evaluated.
inline void clear() { requested = false; }
// At a safe point with `requested` set: clears it and starts the halt request (an unwinding
// raised as the exception form).
[[noreturn]] void take();

// For a native that can run long without reaching a safe point (a walk over a huge or deeply
// shared series, a digest or compression of a large binary): takes a pending interrupt. Call
// it only where an error could be raised as well (where an allocation could fail or a nested
// walk could raise too-deep), so that unwinding from there leaves every value sound.
inline void poll() {
    if (requested) take();
}

// A periodic step that an upper layer runs at safe points while the runtime computes (the
// window console keeps its window alive during an evaluation). Another thread asks for it
// (request_tick); the next safe point clears the flag and calls the hook, which may evaluate
// Zel code and may request an interrupt.
extern volatile bool tick_due;
extern void (*tick_hook)();
void request_tick();
// At a safe point with `tick_due` set: clears it and runs the hook (once at a time).
void run_tick();

// A loop's round, which may reach no safe point of its own (forever [] evaluates nothing):
// the periodic step when it is due (the window console's Escape is seen there), then a
// pending interrupt.
inline void poll_round() {
    if (tick_due) run_tick();
    poll();
}

}  // namespace zel::interrupt
