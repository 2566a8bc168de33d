// The targets of `collect` and how `keep` puts values into them: the collect entries live on
// the value stack above the walk's cells, one per open `collect`.
#include "natives/parse/collect.h"

#include <cstring>

#include "core/actions.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/word.h"
#include "natives/parse/edit.h"

namespace zel::parse {

// Whether a collect target series can take the values of the current input.
bool target_compatible(const Walk& w, uint32_t t) {
    if (is_any_block_type(t)) return true;
    if (is_text_type(t)) return w.kind != IN_BLOCK;
    if (t == TYPE_BINARY) return w.kind == IN_BINARY;
    return false;
}

// The series a collect into/after target word holds, or nullptr when it holds none: no value,
// or a value that is no series (a paren may have set the word to anything meanwhile).
const Cell* target_series_of(const Cell* word_cell) {
    const Cell* v = word::value_or_null(word_cell);
    return v && is_series_target(type_of(v)) ? v : nullptr;
}

// Puts one kept value into the topmost collect target.
void keep_one(Walk& w, const Cell* value_in) {
    Cell* v = stack::push_copy(value_in);
    Cell* entry = stack::at_index(stack::index_of(stack::top) - 2);   // the entry below v
    uint32_t et = type_of(entry);
    if (et == TYPE_BLOCK) {
        block::append(series_node(entry), v);
        stack::drop(1);
        return;
    }
    // into (get-word!) or after (refinement!): the word's series.
    Cell wd = *entry;
    retype(&wd, TYPE_WORD);
    const Cell* held = target_series_of(&wd);
    if (!held || !target_compatible(w, type_of(held))) error::raise(error::ERR_SCRIPT_PARSE_INTO_TYPE);
    Cell* target = stack::push_copy(held);
    uint32_t tt = type_of(target);
    bool append = et == TYPE_REFINEMENT;
    bool only = is_any_block_type(tt);
    if (!append) {
        int32_t n = int32_t(buf(series_node(target))->length());
        if (series_head(target) > n) set_series_head(target, n);
    }
    actions::get<actions::InsertFn>(tt, append ? ACT_APPEND : ACT_INSERT)(target, v, -1, only, 1, append);
    const Cell* now = target_series_of(&wd);
    if (!append && now) {
        // the word follows the insertion point, so that the kept values stay in order
        Cell* cur = stack::push_copy(now);
        set_series_head(cur, series_head(target));
        word::set(&wd, cur);
        stack::drop(1);
    }
    stack::drop(2);
}

// `parse/keep-range`: a range of two or more elements kept into a text target of an
// into/after entry goes in as the characters the input holds. Text input goes in as plain
// text, so that the range of a tag keeps no angle brackets it never had; binary input goes in
// as the characters 0-255 (the insert action would take a binary as one value). False when
// the target does not qualify (block input, a plain collect, a block or binary target); the
// caller keeps a copy of the range then.
bool keep_range(Walk& w, int32_t from, int32_t to) {
    if (w.kind == IN_BLOCK) return false;
    const Cell* entry = stack::top - 1;
    uint32_t et = type_of(entry);
    if (et != TYPE_GET_WORD && et != TYPE_REFINEMENT) return false;
    Cell wd = *entry;
    retype(&wd, TYPE_WORD);
    const Cell* target = target_series_of(&wd);
    if (!target || !is_text_type(type_of(target))) return false;
    // Held under a root guard: keep_one finds the collect entry just below the value stack top.
    Cell text;
    if (w.kind == IN_STRING) {
        copy_range(w, from, to, &text);
        retype(&text, TYPE_STRING);
    } else {
        uint32_t count = uint32_t(to - from);
        string::init_cell(&text, count);
        std::memcpy(buf(series_node(&text))->data(), buf(series_node(w.input))->data() + from, count);
        buf(series_node(&text))->tail = count;
    }
    collector::RootGuard keep(&text);
    keep_one(w, &text);
    return true;
}

}  // namespace zel::parse
