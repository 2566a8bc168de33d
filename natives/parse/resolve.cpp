// Resolve: closing the top iteration level when its rule has run, one function per command
// code. A repetition may run its rule again; every other level finishes its keyword's work
// (moves the input, sets words, edits the input, keeps values) and pops.
#include <algorithm>

#include "core/block.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/word.h"
#include "datatypes/series/series.h"
#include "natives/parse/collect.h"
#include "natives/parse/edit.h"
#include "natives/parse/walk.h"

namespace zel::parse {

namespace {

// any, some, opt, while and repetition counts: another pass, or the count decides the match.
State resolve_repetition(Walk& w, int32_t code, int32_t start) {
    Cell* c0 = level(0);
    int32_t min = triple::a_of(c0), max = triple::b_of(c0), counter = triple::c_of(c0);
    bool cont = w.match;
    if (w.match && max != -1) cont = counter < max;
    bool stopped_here = w.brk_level == int32_t(rs_len() - LEVEL_CELLS);
    if (code == C_REPEAT && pos(w) == start && remaining(w) >= triple::c_of(level(1))) cont = false;
    if (stopped_here) {
        cont = false;
        w.brk_level = -1;
    }
    if (cont) {
        Cell* c1 = level(1);
        triple::set_b(c1, pos(w));
        triple::set_c(c1, int32_t(remaining(w)));
        triple::set_c(level(0), int32_t(counter + 1));
        w.rpos = triple::a_of(c1);
        PARSE_FIRE(EV_ITERATE);
        return S_FETCH;
    }
    if (!w.match) {
        if (!(counter - 1 < min && min != 0)) w.match = true;
    }
    if (w.match && counter < min) w.match = false;
    // a repetition that failed consumed nothing: its successful passes are undone
    if (!w.match) set_pos(w, entry_index(w));
    return S_POP;
}

// to and thru over a rule: a failed attempt tries again one element further on.
State resolve_search(Walk& w, int32_t code, int32_t start) {
    if (w.match) {
        if (code == C_TO) set_pos(w, start);
        return S_POP;
    }
    if (start < end_index(w)) {
        start++;
        set_pos(w, start);
        Cell* c1 = level(1);
        triple::set_b(c1, int32_t(start));
        triple::set_c(c1, int32_t(remaining(w)));
        w.rpos = triple::a_of(c1);
        w.match = true;
        PARSE_FIRE(EV_POP);
        PARSE_FIRE(EV_ITERATE);
        return S_FETCH;
    }
    // a search that found nothing leaves the input where it began
    set_pos(w, entry_index(w));
    w.match = false;
    return S_POP;
}

// Sets a word from a level cell (copy and set targets) to the value in w.aux.
void set_target(Walk& w, const Cell* word_cell) {
    Cell wd = *word_cell;
    word::set(&wd, w.aux);
    settle_after_eval(w);
}

// copy: the word gets a copy of what the rule matched (also kept for a keep around it).
State resolve_copy(Walk& w, int32_t start) {
    if (w.match) {
        copy_range(w, start, pos(w), w.aux);
        *w.scratch = *w.aux;
        set_target(w, level(0));
    }
    return S_POP;
}

// set: the word gets the first element the rule matched, or none.
State resolve_set(Walk& w, int32_t start) {
    if (w.match) {
        int32_t p = pos(w);
        if (p > start && start < in_len(w)) series::element_value(w.aux, w.input, uint32_t(start));
        else set_none(w.aux);
        set_target(w, level(0));
    }
    return S_POP;
}

// into: the outer input comes back, past the inner value when the rule took all of it.
State resolve_into(Walk& w) {
    bool ok = w.match && at_end(w);
    // drop the inner input; the outer one comes back with its saved position
    buf(series_stack)->tail -= sizeof(Cell);
    Cell outer = buf(series_stack)->cells()[ss_len() - 1];
    set_input(w, &outer);
    if (ok) set_pos(w, std::min(pos(w) + 1, in_len(w)));
    w.match = ok;
    return S_POP;
}

// remove: what the rule matched goes.
State resolve_remove(Walk& w, int32_t start) {
    if (w.match) {
        int32_t count = pos(w) - start;
        remove_from_input(w, start, count);
        set_pos(w, std::min(start, in_len(w)));
    }
    return S_POP;
}

// change [only]: what the rule matched is replaced by the value after the rule. That value
// is taken (a paren evaluated, a word read) whether or not the rule matched; it is put in only
// when the rule matched.
State resolve_change(Walk& w, int32_t code, int32_t start) {
    int32_t i = w.rpos + 1;
    if (i >= rule_len(w)) raise_end(K_CHANGE);
    Cell v = *rule_at(w, i);
    if (type_of(&v) == TYPE_PATH) raise_rule(&v);
    w.rpos = i;
    bool matched = w.match;
    bool fired;
    if (!edit_value(w, &v, fired)) return S_UNWIND;
    settle_after_eval(w);
    if (fired) PARSE_FIRE(EV_PAREN);
    w.match = matched;
    if (matched) {
        int32_t count = pos(w) - start;
        if (count < 0) count = 0;
        change_input(w, std::min(start, in_len(w)), count, code == C_CHANGE_ONLY);
    }
    return S_POP;
}

// collect: the entry's block goes to the word, into the target or the block below it (the
// first block of the call stays: it is the result); an into/after target's word goes back to
// where it stood.
State resolve_collect(Walk& w) {
    w.collect_depth--;
    Cell* e = stack::top - 1;
    uint32_t first = w.collect_base;
    if (type_of(e) == TYPE_BLOCK) {
        if (stack::index_of(e) != first) {
            Cell* below = e - 1;
            uint32_t bt = type_of(below);
            if (bt == TYPE_WORD) {
                Cell wd = *below;
                *w.aux = *e;
                stack::drop(2);
                word::set(&wd, w.aux);
                settle_after_eval(w);
            } else if (bt == TYPE_BLOCK) {
                block::append(series_node(below), e);
                stack::drop(1);
            } else {
                // into / after: the block goes into the target as one value
                Cell blk = *e;
                stack::drop(1);
                keep_one(w, &blk);
            }
        }
        return S_POP;
    }
    // into / after: the word's series goes back to where it stood
    Cell wd = *e;
    retype(&wd, TYPE_WORD);
    stack::drop(1);
    // a word that no longer holds a series has no position to set back
    if (const Cell* now = target_series_of(&wd)) {
        Cell* cur = stack::push_copy(now);
        set_series_head(cur, triple::b_of(level(0)));
        word::set(&wd, cur);
        stack::drop(1);
        settle_after_eval(w);
    }
    return S_POP;
}

// keep [pick] of a rule: the copy the rule made, the matched elements one by one, the range
// or the one element.
void keep_matched(Walk& w, int32_t start, bool pick, int32_t child) {
    if (child == C_COPY) {
        keep_one(w, w.scratch);
        return;
    }
    int32_t p = std::min(pos(w), in_len(w));
    if (pick) {
        for (int32_t i = start; i < p && i < in_len(w); i++) {
            series::element_value(w.aux, w.input, uint32_t(i));
            keep_one(w, w.aux);
        }
    } else if (p - start > 1) {
        if (!keep_range(w, start, p)) {
            copy_range(w, start, p, w.aux);
            keep_one(w, w.aux);
        }
    } else if (p - start == 1) {
        series::element_value(w.aux, w.input, uint32_t(start));
        keep_one(w, w.aux);
    }
}

// keep: what the rule matched, or the paren's value (a block's values one by one with pick).
State resolve_keep(Walk& w, int32_t code, int32_t start) {
    if (!w.match) return S_POP;
    bool pick = triple::c_of(level(2)) != 0;
    int32_t child = triple::a_of(level(2));
    if (code == C_KEEP_PAREN) {
        // the kept block stays in the scratch cell (rooted) while its values go
        Cell v = *w.scratch;
        if (pick && type_of(&v) == TYPE_BLOCK) {
            for (int32_t i = std::max(0, series_head(&v)); i < int32_t(buf(series_node(&v))->length()); i++) {
                Cell item = buf(series_node(&v))->cells()[i];
                keep_one(w, &item);
            }
        } else {
            keep_one(w, &v);
        }
    } else {
        keep_matched(w, start, pick, child);
    }
    settle_after_eval(w);
    return S_POP;
}

}  // namespace

// Resolve: the top iteration level's code decides (a block level on top goes on fetching).
State resolve(Walk& w) {
    if (!top_is_iter(w)) return S_FETCH;
    int32_t code = level_code();
    int32_t start = triple::b_of(level(1));
    switch (code) {
        case C_REPEAT: case C_WHILE: return resolve_repetition(w, code, start);
        case C_TO: case C_THRU: return resolve_search(w, code, start);
        case C_COPY: return resolve_copy(w, start);
        case C_SET: return resolve_set(w, start);
        case C_NOT:
            w.match = !w.match;
            set_pos(w, std::min(start, in_len(w)));
            return S_POP;
        case C_AHEAD:
            set_pos(w, std::min(start, in_len(w)));
            return S_POP;
        case C_CASE:
            w.case_mode = triple::b_of(level(0));
            return S_POP;
        case C_INTO: return resolve_into(w);
        case C_REMOVE: return resolve_remove(w, start);
        case C_CHANGE: case C_CHANGE_ONLY: return resolve_change(w, code, start);
        case C_COLLECT: return resolve_collect(w);
        case C_KEEP: case C_KEEP_PAREN: return resolve_keep(w, code, start);
        default: error::raise(error::ERR_INTERNAL_NOT_DONE);
    }
}

}  // namespace zel::parse
