// Markers and the edits of the input that `remove`, `insert` and `change` make, and the copy
// that `copy` and `keep` take. Each edit runs the input type's own action on a value-stack copy
// of the input cell.
#include "natives/parse/edit.h"

#include <algorithm>

#include "core/actions.h"
#include "core/stack.h"
#include "core/word.h"

namespace zel::parse {

// Whether the value is a marker: a word or get-word holding a series of the input's type over
// the input's buffer. out receives the series.
bool marker_of(const Walk& w, const Cell* v, Cell* out) {
    uint32_t t = type_of(v);
    if (t != TYPE_WORD && t != TYPE_GET_WORD) return false;
    if (t == TYPE_WORD && keyword_of(word_symbol(v)) != K_RULE_WORD) return false;
    const Cell* c = word::value_or_null(v);
    if (!c) return false;
    if (type_of(c) != type_of(w.input) || series_node(c) != series_node(w.input)) return false;
    *out = *c;
    return true;
}

// The input between a marker's position and the current one (either may come first), as
// [from, to) clipped to the input.
std::pair<int32_t, int32_t> marker_span(const Walk& w, const Cell* marker) {
    int32_t mp = series_head(marker), p = pos(w);
    int32_t lo = std::min(mp, p), hi = std::max(mp, p);
    int32_t len = in_len(w);
    if (lo < 0) lo = 0;
    if (hi > len) hi = len;
    if (lo > hi) lo = hi;
    return {lo, hi};
}

// The value an insert or change puts in, into w.aux: a paren's value, a word's value, or the
// value itself. False when an unwinding is pending.
bool edit_value(Walk& w, const Cell* v_in, bool& fired_paren) {
    Cell v = *v_in;
    uint32_t t = type_of(&v);
    fired_paren = false;
    if (t == TYPE_PATH) raise_rule(&v);
    if (t == TYPE_PAREN) {
        if (!eval_paren(w, &v, true)) return false;
        *w.aux = *w.scratch;
        fired_paren = true;
        return true;
    }
    if (t == TYPE_WORD) {
        *w.aux = *word::get(&v);
        return true;
    }
    *w.aux = v;
    return true;
}

// Runs the input type's insert action at index with the value in w.aux; returns the number
// of elements inserted.
int32_t insert_into_input(Walk& w, int32_t at, bool only) {
    int32_t before = in_len(w);
    Cell* target = stack::push_copy(w.input);
    set_series_head(target, int32_t(at));
    Cell* value = stack::push_copy(w.aux);
    actions::get<actions::InsertFn>(type_of(target), ACT_INSERT)(target, value, -1, only, 1, false);
    stack::drop(2);
    return in_len(w) - before;
}

// Changes count elements at index with w.aux; the input position becomes the series just
// after the new content.
void change_input(Walk& w, int32_t at, int32_t count, bool only) {
    Cell* target = stack::push_copy(w.input);
    set_series_head(target, int32_t(at));
    Cell* value = stack::push_copy(w.aux);
    actions::get<actions::ChangeFn>(type_of(target), ACT_CHANGE)(target, value, count, only, 1);
    int32_t after = series_head(target);
    stack::drop(2);
    int32_t n = in_len(w);
    set_pos(w, after > n ? n : after);
}

void remove_from_input(Walk& w, int32_t at, int32_t count) {
    if (count <= 0) return;
    Cell* target = stack::push_copy(w.input);
    set_series_head(target, int32_t(at));
    Cell* part = stack::push();
    set_integer(part, count);
    actions::get<actions::RemoveFn>(type_of(target), ACT_REMOVE)(target, part, nullptr);
    stack::drop(2);
}

// A new series of the input's type holding the elements [from, to) of the input, into out.
void copy_range(Walk& w, int32_t from, int32_t to, Cell* out) {
    int32_t n = in_len(w);
    if (from > n) from = n;
    if (to > n) to = n;
    if (to < from) to = from;
    Cell* src = stack::push_copy(w.input);
    set_series_head(src, from);
    Cell* part = stack::push();
    set_integer(part, to - from);
    Cell* copied = stack::push_unset();
    actions::get<actions::CopyFn>(type_of(src), ACT_COPY)(copied, src, part, false, nullptr);
    *out = *copied;
    stack::drop(3);
}

}  // namespace zel::parse
