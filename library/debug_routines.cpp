// The routines the debugging tools read the runtime through: whether the tracer is on, the
// switch that `trace` with a logic! turns, and the list of running calls.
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

}  // namespace

void define_debug_routines() {
    routines::define("tracing?", "", tracing_q);
    routines::define("tracing-switch*", "on [logic!]", tracing_switch);
    routines::define("collect-calls", "blk [block!]", collect_calls);
}

}  // namespace zel::library
