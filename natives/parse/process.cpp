// The engine's entry: start-up, and one call from the input and rules to the result.
#include "core/block.h"
#include "core/stack.h"
#include "natives/parse/walk.h"

namespace zel::parse {

namespace {

// Releases one call's part of both stacks, whatever way the call ends.
class StackScope {
public:
    StackScope(uint32_t rule_mark, uint32_t series_mark) : rule_mark_(rule_mark), series_mark_(series_mark) {}
    ~StackScope() {
        SeriesBuf* r = buf(rule_stack);
        if (r->length() > rule_mark_) r->tail = rule_mark_ * sizeof(Cell);
        SeriesBuf* s = buf(series_stack);
        if (s->length() > series_mark_) s->tail = series_mark_ * sizeof(Cell);
    }
private:
    uint32_t rule_mark_, series_mark_;
};

}  // namespace

void init() {
    init_stacks();
    init_keywords();
    init_events();
}

bool process(Cell* result, const Cell* input, const Cell* rules, int case_mode, int64_t limit,
             const Cell* callback) {
    Walk w;
    // Nested calls: a call that starts while another runs leaves a mark of the outer heads.
    uint32_t rule_mark = rs_len(), series_mark = ss_len();
    StackScope scope(rule_mark, series_mark);
    if (rule_mark > 0) {
        Cell m;
        triple::write_cell(&m, int32_t(series_mark), int32_t(rule_mark), 0);
        block::append(rule_stack, &m);
    }
    w.rule_base = rs_len();
    w.scratch = stack::push_unset();
    w.input = stack::push_copy(input);
    w.rules = stack::push_copy(rules);
    w.val = stack::push_unset();
    w.aux = stack::push_unset();
    Cell* cb = nullptr;
    if (callback) cb = stack::push_copy(callback);
    w.callback = cb;
    w.case_mode = case_mode;
    w.limit = limit;
    set_input(w, input);
    w.series_base = ss_len();
    block::append(series_stack, w.input);
    w.collect_base = stack::index_of(stack::top);
    State last = run(w);
    if (last == S_UNWIND) return false;
    if (last == S_STOP) {
        set_logic(result, w.match);
        return true;
    }
    if (w.match) w.match = w.rpos >= rule_len(w);
    int64_t rem = remaining(w);
    if (w.limit >= 0 && rem > 0) rem = w.limit - pos(w);
    if (rem > 0 && ss_len() - w.series_base == 1) w.match = false;
    if (w.callback && !fire(w, EV_END)) {
        set_logic(result, w.match);
        return true;
    }
    Cell* first = stack::at_index(w.collect_base);
    if (stack::index_of(stack::top) > w.collect_base && type_of(first) == TYPE_BLOCK) *result = *first;
    else set_logic(result, w.match);
    return true;
}

}  // namespace zel::parse
