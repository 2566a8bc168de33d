// The keywords of the dialect: which words they are, and one handler per keyword (or family of
// keywords that share their code) for the step that meets it. A keyword that matches at once
// sets the match flag; one that takes a rule opens an iteration level and goes on with its
// argument, and its work is finished when that level is resolved (resolve.cpp).
#include <algorithm>

#include "core/block.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "natives/parse/collect.h"
#include "natives/parse/edit.h"
#include "natives/parse/match.h"
#include "natives/parse/walk.h"

namespace zel::parse {

std::vector<uint8_t> keyword_by_symbol;

namespace {

const SymId KEYWORD_SYMS[K_COUNT] = {
    SYM_COUNT, SYM_ANY, SYM_BREAK, SYM_COPY, SYM_END, SYM_FAIL, SYM_INTO, SYM_OPT, SYM_NOT, SYM_QUOTE,
    SYM_CASE, SYM_REJECT, SYM_SET, SYM_SKIP, SYM_SOME, SYM_THRU, SYM_TO, SYM_NONE, SYM_BAR, SYM_DASH,
    SYM_IF, SYM_REMOVE, SYM_WHILE, SYM_INSERT, SYM_ONLY, SYM_COLLECT, SYM_KEEP, SYM_PICK, SYM_AHEAD,
    SYM_AFTER, SYM_CHANGE,
};
uint32_t keyword_canon[K_COUNT];

}  // namespace

uint8_t keyword_slow(uint32_t s) {
    uint32_t c = symbol::canonical(s);
    uint8_t k = K_RULE_WORD;
    for (int i = 1; i < K_COUNT; i++)
        if (keyword_canon[i] == c) k = uint8_t(i);
    if (s >= keyword_by_symbol.size()) keyword_by_symbol.resize(size_t(s) + 256, 0);
    keyword_by_symbol[s] = k;
    return k;
}

void init_keywords() {
    for (int i = 1; i < K_COUNT; i++) keyword_canon[i] = symbol::canonical(sym(KEYWORD_SYMS[i]));
    keyword_by_symbol.assign(keyword_by_symbol.size(), 0);
}

// ---- errors ----
void keyword_word(Cell* out, uint8_t k) { runtime_words::make_word(out, KEYWORD_SYMS[k]); }
[[noreturn]] void raise_end(uint8_t k) {
    Cell w;
    keyword_word(&w, k);
    error::raise(error::ERR_SCRIPT_PARSE_END, &w);
}
[[noreturn]] void raise_rule(const Cell* v) {
    Cell c = *v;
    error::raise(error::ERR_SCRIPT_PARSE_RULE, &c);
}

// ---- a keyword's arguments in the rule block ----
uint8_t keyword_at(const Walk& w, int32_t i, int32_t n) {
    if (i >= n) return K_UNKNOWN;
    const Cell* c = rule_at(w, i);
    return type_of(c) == TYPE_WORD ? keyword_of(word_symbol(c)) : uint8_t(K_UNKNOWN);
}

namespace {

// Steps i over the optional modifier keyword k (only, pick) standing there; true when it did.
bool skip_keyword(const Walk& w, int32_t& i, int32_t n, uint8_t k) {
    if (keyword_at(w, i, n) != k) return false;
    i++;
    return true;
}
// The argument of keyword k at rule position i; raises parse-end for k when the rule ends first.
Cell argument_at(const Walk& w, int32_t i, int32_t n, uint8_t k) {
    if (i >= n) raise_end(k);
    return *rule_at(w, i);
}

// ---- the handlers: kw is the keyword's rule position, n the rule block's length ----

// any, some, opt, while: a repetition level over the rule that follows.
State open_repetition(Walk& w, uint8_t k, int32_t kw, int32_t n) {
    if (k != K_WHILE && kw + 1 >= n) raise_end(k);
    int32_t min = k == K_SOME ? 1 : 0;
    int32_t max = k == K_OPT ? 1 : -1;
    open_repeat(w, min, max, kw, k == K_WHILE ? C_WHILE : C_REPEAT);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// to, thru, ahead, not: a level over the argument, resolved by its code.
State open_argument_level(Walk& w, int32_t kw, int32_t code) {
    open_repeat(w, 0, -1, kw, code);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// skip: one element of any kind.
State skip_element(Walk& w) {
    if (at_end(w)) w.match = false;
    else { w.match = true; set_pos(w, pos(w) + 1); }
    PARSE_FIRE(EV_MATCH);
    return S_AFTER;
}

// end: the input's end; as the argument of to or thru it moves the input there.
State match_end(Walk& w, int32_t code) {
    if (code == C_TO || code == C_THRU) {
        set_pos(w, end_index(w));
        w.match = true;
        PARSE_FIRE(EV_MATCH);
        return S_POP;
    }
    w.match = at_end(w);
    PARSE_FIRE(EV_MATCH);
    return S_AFTER;
}

// none (always matches) and fail (never does).
State match_constant(Walk& w, bool match) {
    w.match = match;
    PARSE_FIRE(EV_MATCH);
    return S_AFTER;
}

// break and reject: the innermost repetition stops, as a match or as a failure.
State stop_repetition(Walk& w, bool match, int32_t n) {
    w.match = match;
    w.brk_level = innermost_repetition(w);
    w.rpos = n;
    PARSE_FIRE(EV_MATCH);
    return S_AFTER;
}

// |: the alternative before it matched, so the block is done.
State end_alternative(Walk& w, int32_t n) {
    w.rpos = n;
    return top_is_iter(w) ? S_RESOLVE : S_CLOSE_BLOCK;
}

// if: the paren that follows decides the match.
State test_condition(Walk& w, int32_t kw, int32_t n) {
    if (kw + 1 >= n || type_of(rule_at(w, kw + 1)) != TYPE_PAREN) raise_end(K_IF);
    w.rpos = kw + 1;
    Cell p = *rule_at(w, w.rpos);
    if (!eval_paren(w, &p, true)) return S_UNWIND;
    settle_after_eval(w);
    PARSE_FIRE(EV_PAREN);
    w.match = !is_falsy(w.scratch);
    PARSE_FIRE(EV_MATCH);
    return S_AFTER;
}

// quote: the value that follows matches as a literal, whatever its type.
State match_quoted(Walk& w, int32_t kw, int32_t n) {
    *w.val = argument_at(w, kw + 1, n, K_QUOTE);
    w.rpos = kw + 1;
    literal_match(w, w.val);
    PARSE_FIRE(EV_MATCH);
    return S_AFTER;
}

// case: the next rule runs with the case mode its flag (or a word's value) gives.
State open_case(Walk& w, int32_t kw, int32_t n) {
    Cell flag = argument_at(w, kw + 1, n, K_CASE);
    if (type_of(&flag) == TYPE_WORD) flag = *word::get(&flag);
    Cell c0;
    triple::write_cell(&c0, 0, w.case_mode, 1);
    open_iter(w, c0, kw + 1, C_CASE, 0);
    w.case_mode = is_falsy(&flag) ? 0 : 2;
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// copy and set: a level keeping the target word, over the rule after it.
State open_capture(Walk& w, uint8_t k, int32_t kw, int32_t n) {
    if (kw + 2 >= n || type_of(rule_at(w, kw + 1)) != TYPE_WORD) raise_end(k);
    Cell target = *rule_at(w, kw + 1);
    open_iter(w, target, kw + 1, k == K_COPY ? C_COPY : C_SET, 0);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// into: the rule block runs on the series at the position, as an input of its own.
State open_into(Walk& w, int32_t kw, int32_t n) {
    if (w.kind != IN_BLOCK) {
        Cell in = *w.input;
        error::raise(error::ERR_SCRIPT_PARSE_BLOCK, &in);
    }
    Cell sub = argument_at(w, kw + 1, n, K_INTO);
    if (type_of(&sub) == TYPE_WORD) {
        const Cell* v = word::value_or_null(&sub);
        if (!v || type_of(v) != TYPE_BLOCK) raise_end(K_INTO);
        sub = *v;
    } else if (type_of(&sub) != TYPE_BLOCK) {
        raise_end(K_INTO);
    }
    open_repeat(w, 0, -1, kw, C_INTO);
    PARSE_FIRE(EV_PUSH);
    int32_t p = pos(w);
    Cell elem;
    if (!at_end(w)) elem = buf(series_node(w.input))->cells()[p];
    if (at_end(w) || !is_series_target(type_of(&elem))) {
        w.match = false;
        PARSE_FIRE(EV_MATCH);
        return S_POP;
    }
    check_stacks();
    // the outer input keeps its position in its series-stack cell
    Cell* outer = buf(series_stack)->cells() + ss_len() - 1;
    *outer = *w.input;
    block::append(series_stack, &elem);
    *w.val = sub;
    set_input(w, &elem);
    open_block(w, w.val, w.rpos);
    PARSE_FIRE(EV_PUSH);
    return S_FETCH;
}

// remove: a marker's span goes at once; a rule's match goes when its level closes.
State open_remove(Walk& w, int32_t kw, int32_t n) {
    Cell a = argument_at(w, kw + 1, n, K_REMOVE);
    if (type_of(&a) == TYPE_PATH) raise_rule(&a);
    Cell m;
    if (marker_of(w, &a, &m)) {
        auto [lo, hi] = marker_span(w, &m);
        remove_from_input(w, lo, hi - lo);
        set_pos(w, std::min(lo, in_len(w)));
        w.rpos = kw + 1;
        w.match = true;
        return S_AFTER;
    }
    open_repeat(w, 0, -1, kw, C_REMOVE);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// insert [only] [marker] value: puts the value in at the position or at the marker's.
State insert_value(Walk& w, int32_t kw, int32_t n) {
    int32_t i = kw + 1;
    bool only = skip_keyword(w, i, n, K_ONLY);
    Cell a = argument_at(w, i, n, K_INSERT);
    Cell m;
    int32_t at = pos(w);
    bool marker = marker_of(w, &a, &m);
    if (marker) {
        i++;
        Cell ins;
        keyword_word(&ins, K_INSERT);
        if (i >= n) error::raise(error::ERR_SCRIPT_PARSE_RULE, &ins);
        at = series_head(&m);
        if (at < 0) at = 0;
        if (at > in_len(w)) at = in_len(w);
        a = *rule_at(w, i);
    }
    w.rpos = i;
    bool fired;
    if (!edit_value(w, &a, fired)) return S_UNWIND;
    settle_after_eval(w);
    if (fired) PARSE_FIRE(EV_PAREN);
    int32_t p = pos(w);
    int32_t added = insert_into_input(w, at, only);
    set_pos(w, at <= p ? p + added : p);
    return S_AFTER;   // the match flag stays as it was (true here)
}

// change [only]: a marker's span is replaced at once; a rule's match when its level closes.
State open_change(Walk& w, int32_t kw, int32_t n) {
    int32_t i = kw + 1;
    bool only = false;
    Cell chg;
    keyword_word(&chg, K_CHANGE);
    if (skip_keyword(w, i, n, K_ONLY)) {
        only = true;
        if (i >= n) error::raise(error::ERR_SCRIPT_PARSE_RULE, &chg);
    }
    Cell a = argument_at(w, i, n, K_CHANGE);
    if (type_of(&a) == TYPE_PATH) raise_rule(&a);
    Cell m;
    if (marker_of(w, &a, &m)) {
        i++;
        if (i >= n) error::raise(error::ERR_SCRIPT_PARSE_RULE, &chg);
        Cell v = *rule_at(w, i);
        w.rpos = i;
        bool fired;
        if (!edit_value(w, &v, fired)) return S_UNWIND;
        settle_after_eval(w);
        if (fired) PARSE_FIRE(EV_PAREN);
        auto [lo, hi] = marker_span(w, &m);
        change_input(w, lo, hi - lo, only);
        w.match = true;
        return S_AFTER;
    }
    open_repeat(w, 0, -1, i - 1, only ? C_CHANGE_ONLY : C_CHANGE);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// collect [set|into|after word]: pushes the collect entry, then a level over the rule.
State open_collect(Walk& w, int32_t kw, int32_t n) {
    int32_t i = kw + 1;
    Cell c0;
    triple::write_cell(&c0, 0, -1, 1);
    w.collect_depth++;
    uint8_t sub = keyword_at(w, i, n);
    if (sub != K_SET && sub != K_INTO && sub != K_AFTER) sub = K_RULE_WORD;
    if (sub == K_RULE_WORD) {
        Cell* b = stack::push();
        block::init_cell(b, 8);
    } else {
        i++;
        if (i >= n || type_of(rule_at(w, i)) != TYPE_WORD) raise_end(K_COLLECT);
        Cell wd = *rule_at(w, i);
        if (sub == K_SET) {
            stack::push_copy(&wd);
            Cell* b = stack::push();
            block::init_cell(b, 8);
        } else {
            const Cell* tv = target_series_of(&wd);
            if (!tv || !target_compatible(w, type_of(tv))) error::raise(error::ERR_SCRIPT_PARSE_INTO_TYPE);
            if (series_node(tv) == series_node(w.input)) error::raise(error::ERR_SCRIPT_PARSE_INTO_BAD);
            triple::write_cell(&c0, 0, series_head(tv), 1);
            Cell* e = stack::push_copy(&wd);
            retype(e, sub == K_INTO ? TYPE_GET_WORD : TYPE_REFINEMENT);
        }
    }
    open_iter(w, c0, sub == K_RULE_WORD ? kw : i, C_COLLECT, 0);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// keep [pick]: a level over the rule or paren whose match is kept.
State open_keep(Walk& w, int32_t kw, int32_t n) {
    if (w.collect_depth <= 0) error::raise(error::ERR_SCRIPT_PARSE_KEEP);
    int32_t i = kw + 1;
    int32_t flag = skip_keyword(w, i, n, K_PICK) ? 1 : 0;
    int32_t c = (i < n && type_of(rule_at(w, i)) == TYPE_PAREN) ? C_KEEP_PAREN : C_KEEP;
    Cell c0;
    triple::write_cell(&c0, 0, -1, 1);
    open_iter(w, c0, i - 1, c, flag);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

}  // namespace

// The keywords' table: each keyword to its handler. code is the level whose argument the
// keyword is (0: a rule of its own); only end reads it.
State keyword(Walk& w, uint8_t k, int32_t code) {
    int32_t kw = w.rpos;
    int32_t n = rule_len(w);
    switch (Keyword(k)) {
        case K_ANY: case K_SOME: case K_OPT: case K_WHILE: return open_repetition(w, k, kw, n);
        case K_TO: return open_argument_level(w, kw, C_TO);
        case K_THRU: return open_argument_level(w, kw, C_THRU);
        case K_AHEAD: return open_argument_level(w, kw, C_AHEAD);
        case K_NOT: return open_argument_level(w, kw, C_NOT);
        case K_SKIP: return skip_element(w);
        case K_END: return match_end(w, code);
        case K_NONE: return match_constant(w, true);
        case K_FAIL: return match_constant(w, false);
        case K_BREAK: return stop_repetition(w, true, n);
        case K_REJECT: return stop_repetition(w, false, n);
        case K_BAR: return end_alternative(w, n);
        case K_IF: return test_condition(w, kw, n);
        case K_QUOTE: return match_quoted(w, kw, n);
        case K_CASE: return open_case(w, kw, n);
        case K_COPY: case K_SET: return open_capture(w, k, kw, n);
        case K_INTO: return open_into(w, kw, n);
        case K_REMOVE: return open_remove(w, kw, n);
        case K_INSERT: return insert_value(w, kw, n);
        case K_CHANGE: return open_change(w, kw, n);
        case K_COLLECT: return open_collect(w, kw, n);
        case K_KEEP: return open_keep(w, kw, n);
        // -, only, pick and after standing alone (the others never reach here)
        case K_DASH: case K_ONLY: case K_PICK: case K_AFTER:
        case K_UNKNOWN: case K_COUNT: case K_RULE_WORD: break;
    }
    raise_rule(w.val);
}

}  // namespace zel::parse
