// Where the walk runs Zel code: parens in the rules and the trace callback. Either may move
// every series buffer and change the input and the rules, so the walk keeps positions as
// indexes and settles them after each evaluation.
#include "natives/parse/walk.h"

#include "core/collector.h"
#include "core/interpreter.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/tracer.h"
#include "core/word.h"

namespace zel::parse {

namespace {

const char* const EVENT_NAMES[EV_COUNT] = {"push", "pop", "fetch", "match", "iterate", "paren", "end"};
uint32_t event_symbol[EV_COUNT];

}  // namespace

void init_events() {
    for (int e = 0; e < EV_COUNT; e++) event_symbol[e] = symbol::intern(EVENT_NAMES[e]);
}

// Evaluates a paren; with keep its value goes to the scratch cell. False when an unwinding is
// pending (the walk ends at once).
bool eval_paren(Walk& w, const Cell* paren, bool keep) {
    Cell p = *paren;
    Cell* mark = stack::top;
    interp::eval_block(&p, false);
    if (stack::unwinding()) return false;
    if (keep) *w.scratch = *(stack::top - 1);
    stack::top = mark;
    return true;
}

// After an evaluation: the rule position stays inside the (possibly changed) rule block and
// the input position inside the (possibly shorter) input.
void settle_after_eval(Walk& w) {
    int32_t n = rule_len(w);
    if (w.rpos >= n) w.rpos = n - 1;
    if (pos(w) > in_len(w)) set_pos(w, in_len(w));
}

// Calls the trace callback; false when it asks to stop.
bool fire(Walk& w, Event ev) {
    Cell args[5];
    word::make_global(&args[0], TYPE_WORD, event_symbol[ev]);
    set_logic(&args[1], w.match);
    args[2] = *w.rules;
    set_series_head(&args[2], w.rpos < 0 ? 0 : int32_t(w.rpos));
    args[3] = *w.input;
    // The callback gets a copy of this call's levels: what it does to the block it is given
    // must not reach the levels the walk goes on from.
    uint32_t levels = rs_len() - w.rule_base;
    set_series(&args[4], TYPE_BLOCK, memory::copy_range(rule_stack, w.rule_base, levels), 0);
    Cell fn = *w.callback;
    collector::RootGuard g0(&args[2]);
    collector::RootGuard g1(&args[3]);
    collector::RootGuard g2(&fn);
    collector::RootGuard g3(&args[4]);
    bool at_rule_end = w.rpos >= rule_len(w);
    Cell* mark = stack::top;
    tracer::CallbackScope untraced(tracer::CB_PARSE);
    interp::call_with_args(&fn, sym(SYM_PARSE_CALLBACK), args, 5);
    Cell answer = *mark;
    stack::top = mark;
    // A walk that stood at the end of its rule block stays there: the end decides the result.
    if (at_rule_end) w.rpos = rule_len(w);
    else settle_after_eval(w);
    return type_of(&answer) == TYPE_LOGIC && logic_value(&answer);
}

}  // namespace zel::parse
