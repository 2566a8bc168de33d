// The routines the debugging tools read the runtime through: whether the tracer is on, the
// switch that `trace` with a logic! turns, the list of running calls and the value stack.
#include "core/block.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/routines.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/tracer.h"
#include "core/word.h"
#include "library/routines.h"

namespace zel::library {

namespace {

// tracing?: whether the interpreter delivers events to a tracer now.
void tracing_q(Cell* args) { set_logic(&args[0], tracer::is_on()); }

// tracing-switch*: turns event delivery on or off for the traced evaluation in progress.
void tracing_switch(Cell* args) {
    tracer::set_switch(logic_value(&args[0]));
    set_unset(&args[0]);
}

// collect-calls: appends to the block, for each call frame from the innermost out (the bottom
// frame and the frames of the runtime's own evaluations left out), the word that named it,
// bound as the frame recorded, and the value-stack index of its arguments base. Returns the
// block.
void collect_calls(Cell* args) {
    uint32_t node = series_node(&args[0]);
    for (stack::Frame* f = stack::ftop - 1; f > stack::fbottom; f--) {
        if (f->symbol == 0 || f->symbol == sym(SYM_BODY) || f->symbol == sym(SYM_ANON)) continue;
        Cell w;
        word::in_context(&w, f->word_ctx ? f->word_ctx : context::global, f->symbol);
        *memory::append_cell(node) = w;
        set_integer(memory::append_cell(node), int32_t(f->saved_base));
    }
}

// The cells on the value stack while a routine runs: those below its arguments base, its
// arguments, and its result slot even when it takes no argument.
uint32_t cells_in_use(const Cell* args) {
    uint32_t n = stack::index_of(stack::top);
    return n > stack::index_of(args) ? n : stack::index_of(args) + 1;
}

// stack-size?: the cells on the value stack, its own result slot the topmost.
void stack_size_q(Cell* args) { set_integer(&args[0], int32_t(cells_in_use(args))); }

// pick-stack: the value in stack cell idx (1 is the bottom cell), for 0 < idx < the cells on
// the stack; none outside. The topmost cell is the argument itself, so `pick-stack
// stack-size?` gives none.
void pick_stack(Cell* args) {
    int32_t idx = int_value(&args[0]);
    if (idx > 0 && uint32_t(idx) < cells_in_use(args)) args[0] = *stack::at_index(uint32_t(idx) - 1);
    else set_none(&args[0]);
}

// frame-index?: the value-stack position of the running call's arguments base.
void frame_index_q(Cell* args) { set_integer(&args[0], int32_t(stack::index_of(args))); }

}  // namespace

void define_debug_routines() {
    routines::define("tracing?", "", tracing_q);
    routines::define("tracing-switch*", "on [logic!]", tracing_switch);
    routines::define("collect-calls", "blk [block!]", collect_calls);
    routines::define("stack-size?", "return: [integer!]", stack_size_q);
    routines::define("pick-stack", "idx [integer!]", pick_stack);
    routines::define("frame-index?", "return: [integer!]", frame_index_q);
}

}  // namespace zel::library
