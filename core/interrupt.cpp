#include "core/interrupt.h"

#include "core/memory.h"
#include "core/runtime_words.h"
#include "core/stack.h"

namespace zel::interrupt {

volatile bool requested = false;
bool armed = false;
volatile bool tick_due = false;
void (*tick_hook)() = nullptr;

void request_tick() {
    tick_due = true;
    memory::collection_wanted = true;
}

void run_tick() {
    static bool running = false;
    tick_due = false;
    if (running || !tick_hook) return;
    running = true;
    struct Done {
        ~Done() { running = false; }
    } done;
    tick_hook();
}

void request() {
    requested = true;
    memory::collection_wanted = true;
}

void take() {
    requested = false;
    Cell value, name;
    runtime_words::make_word(&value, SYM_HALT_REQUEST);
    runtime_words::make_word(&name, SYM_CONSOLE);
    // With no catch for it (an interrupt inside try/all), start_throw raises the error a
    // throw with no catch gives; otherwise the throw is pending, and goes on as the
    // exception form from here.
    stack::start_throw(&value, &name);
    stack::note_paren_records_left();
    throw stack::Unwind{};
}

}  // namespace zel::interrupt
