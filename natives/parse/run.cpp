// The walk's state machine: the loop that runs one state after the other, and one function per
// state. Each state function does one step and names the next state; the keywords' steps are
// in keywords.cpp and the closing of iteration levels in resolve.cpp.
#include "core/collector.h"
#include "core/error.h"
#include "core/interrupt.h"
#include "core/word.h"
#include "natives/parse/match.h"
#include "natives/parse/walk.h"

namespace zel::parse {

namespace {

StepHook step_hook = nullptr;

// The walk's safe point, taken before each rule value is fetched: a collection runs there when
// the allocation budget is spent. Under collector stress one fetch in STRESS_INTERVAL collects
// (a cycle at every fetch would make long parses crawl); the count runs on across calls, so
// the cycles land at ever different places of the walks.
constexpr uint32_t STRESS_INTERVAL = 16;
uint32_t fetches = 0;
inline void safe_point() {
    if (memory::collection_wanted || (collector::state.stress && ++fetches % STRESS_INTERVAL == 0))
        collector::collect_at_safe_point();
}

// Fetch: the next rule value of the current block, or the end of the block.
State fetch(Walk& w) {
    // A safe point: the walk's state is in value-stack cells, the rule stack and integers, so
    // garbage the rules make (copies, edits, parens) is collected while the walk runs, and the
    // walk re-reads everything after it.
    safe_point();
    int32_t n = rule_len(w);
    if (w.rpos < n) w.rpos++;
    if (w.rpos >= n) return top_is_iter(w) ? S_RESOLVE : S_CLOSE_BLOCK;
    PARSE_FIRE(EV_FETCH);
    if (w.rpos >= rule_len(w)) return S_FETCH;   // the callback shortened the rules
    *w.val = *rule_at(w, w.rpos);
    w.arg_code = 0;
    return S_DISPATCH;
}

// Argument: the value after a keyword that opened an iteration level.
State argument(Walk& w) {
    int32_t code = level_code();
    if (w.rpos >= rule_len(w)) {
        switch (code) {
            case C_TO: raise_end(K_TO);
            case C_THRU: raise_end(K_THRU);
            case C_NOT: raise_end(K_NOT);
            case C_REMOVE: raise_end(K_REMOVE);
            case C_WHILE: raise_end(K_WHILE);
            case C_COLLECT: raise_end(K_COLLECT);
            case C_KEEP: case C_KEEP_PAREN: raise_end(K_KEEP);
            case C_AHEAD: raise_end(K_AHEAD);
            default: break;
        }
        w.match = true;
        return S_AFTER;
    }
    *w.val = *rule_at(w, w.rpos);
    if (code == C_KEEP_PAREN && type_of(w.val) == TYPE_PAREN) {
        if (!eval_paren(w, w.val, true)) return S_UNWIND;
        settle_after_eval(w);
        PARSE_FIRE(EV_PAREN);
        w.match = true;
        return S_AFTER;
    }
    w.arg_code = code;
    return S_DISPATCH;
}

// Matches the literal in w.val (written in the rules, or the word a rule word holds when it
// is a keyword's argument): `to` and `thru` search for it and repetitions repeat it without
// levels (both close their level next); otherwise one match at the position. Fires the match
// event.
State match_literal_argument(Walk& w, int32_t code) {
    State next = S_AFTER;
    if (code == C_TO || code == C_THRU) {
        w.match = search_literal(w, w.val, code == C_THRU);
        next = S_POP;
    } else if (code == C_REPEAT || code == C_WHILE) {
        Cell* c0 = level(0);
        w.match = repeat_literal(w, w.val, triple::a_of(c0), triple::b_of(c0));
        next = S_POP;
    } else {
        literal_match(w, w.val);
    }
    PARSE_FIRE(EV_MATCH);
    return next;
}

// A word: a keyword, or a rule word whose value stands in its place.
State dispatch_word(Walk& w, int32_t code) {
    uint8_t k = keyword_of(word_symbol(w.val));
    if (k != K_RULE_WORD) return keyword(w, k, code);
    const Cell* v = word::value_or_null(w.val);
    if (!v || type_of(v) == TYPE_UNSET) raise_rule(w.val);
    if (type_of(v) == TYPE_WORD) {
        // a word holding a word is a literal, and only as a keyword's argument
        bool is_arg = code != 0 && code != C_COLLECT && code != C_KEEP && code != C_KEEP_PAREN;
        if (!is_arg) raise_rule(v);
        Cell lit = *v;
        *w.val = lit;
        return match_literal_argument(w, code);
    }
    *w.val = *v;
    w.arg_code = code;
    return S_DISPATCH;
}

// A set-word: the word is set to the input at the position.
State mark_position(Walk& w) {
    Cell wd = *w.val;
    *w.aux = *w.input;
    word::set(&wd, w.aux);
    settle_after_eval(w);
    return S_FETCH;
}

// A get-word: the input position becomes the index of the marker the word holds.
State restore_position(Walk& w) {
    Cell wd = *w.val;
    const Cell* v = word::value_or_null(&wd);
    if (!v || type_of(v) != type_of(w.input) || series_node(v) != series_node(w.input))
        error::raise(error::ERR_SCRIPT_PARSE_INVALID_REF, &wd);
    int32_t h = series_head(v);
    if (h < 0) h = 0;
    if (h > in_len(w)) h = in_len(w);
    set_pos(w, h);
    w.match = true;
    return S_AFTER;
}

// An integer: a repetition count, or two (a minimum and a maximum), before a rule.
State repeat_count(Walk& w) {
    int32_t nmin = int_value(w.val);
    Cell ncell = *w.val;
    if (nmin < 0) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, &ncell);
    int32_t n = rule_len(w);
    int32_t kw = w.rpos;
    int32_t nmax = nmin;
    if (kw + 1 < n) {
        Cell next = *rule_at(w, kw + 1);
        if (type_of(&next) == TYPE_WORD && keyword_of(word_symbol(&next)) == K_RULE_WORD) {
            const Cell* v = word::value_or_null(&next);
            if (v && type_of(v) == TYPE_INTEGER) next = *v;
        }
        if (type_of(&next) == TYPE_INTEGER) {
            kw++;
            nmax = int_value(&next);
            if (kw + 1 >= n) raise_rule(&ncell);
            if (nmin > nmax) raise_rule(&ncell);
            if (nmax < 0) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, &next);
        }
    } else {
        raise_rule(&ncell);
    }
    if (nmin == 0 && nmax == 0) {
        w.rpos = kw + 1;   // the rule is skipped without being tried
        w.match = true;
        return S_AFTER;
    }
    open_repeat(w, nmin, nmax, kw, C_REPEAT);
    PARSE_FIRE(EV_PUSH);
    return S_ARGUMENT;
}

// Marks, position restores and paths are literals when a search or a repetition takes them:
// `to b:` finds the set-word b: in a block, `some :b` repeats the get-word.
inline bool takes_literals(int32_t code) { return code == C_TO || code == C_THRU || is_repetition(code); }

// Dispatch: the rule value in w.val, by its type; w.arg_code names the level whose argument it
// is (0: a rule of its own).
State dispatch(Walk& w) {
    int32_t code = w.arg_code;
    w.arg_code = 0;
    switch (type_of(w.val)) {
        case TYPE_WORD: return dispatch_word(w, code);
        case TYPE_BLOCK:
            open_block(w, w.val, w.rpos);
            PARSE_FIRE(EV_PUSH);
            return S_FETCH;
        case TYPE_DATATYPE: case TYPE_TYPESET:
            type_match(w, w.val);
            PARSE_FIRE(EV_MATCH);
            return S_AFTER;
        case TYPE_SET_WORD: return takes_literals(code) ? match_literal_argument(w, code) : mark_position(w);
        case TYPE_GET_WORD: return takes_literals(code) ? match_literal_argument(w, code) : restore_position(w);
        case TYPE_INTEGER: return repeat_count(w);
        case TYPE_PAREN:
            if (!eval_paren(w, w.val, false)) return S_UNWIND;
            settle_after_eval(w);
            PARSE_FIRE(EV_PAREN);
            return S_AFTER;
        case TYPE_PATH:   // set-path!, get-path! and lit-path! are literals
            if (takes_literals(code)) return match_literal_argument(w, code);
            raise_rule(w.val);
        default: return match_literal_argument(w, code);
    }
}

// After a match: an iteration level decides; else the block goes on or tries its next
// alternative.
State after(Walk& w) {
    if (top_is_iter(w)) return S_RESOLVE;
    return w.match ? S_FETCH : S_BACKTRACK;
}

// Backtrack: the input goes back to where the block began, and the next alternative of the
// block starts; without one the block fails.
State backtrack(Walk& w) {
    Cell* c1 = level(1);
    int32_t back = triple::b_of(c1);
    if (back > in_len(w)) back = in_len(w);
    set_pos(w, back);
    int32_t n = rule_len(w);
    const Cell* cells = buf(series_node(w.rules))->cells();
    uint32_t bar = sym(SYM_BAR);
    for (int32_t i = w.rpos + 1; i < n; i++) {
        const Cell* c = cells + i;
        if (type_of(c) == TYPE_WORD && (word_symbol(c) == bar || keyword_of(word_symbol(c)) == K_BAR)) {
            w.rpos = i;
            w.match = true;
            return S_FETCH;
        }
    }
    return S_CLOSE_BLOCK;
}

// Close block: the parent rule block comes back at the block value's position; the root
// block's close ends the walk.
State close_block(Walk& w) {
    if (rs_len() - w.rule_base <= LEVEL_CELLS) {
        PARSE_FIRE(EV_POP);
        return S_END;
    }
    PARSE_FIRE(EV_POP);
    Cell* c1 = level(1);
    int32_t back = triple::a_of(c1);
    *w.rules = *level(2);
    drop_level();
    int32_t n = rule_len(w);
    w.rpos = back >= n ? n - 1 : back;
    if (top_is_iter(w)) return S_RESOLVE;
    return w.match ? S_FETCH : S_BACKTRACK;
}

// Pop: drops a resolved iteration level and leaves its code to the level below (keep reads it).
State pop(Walk& w) {
    PARSE_FIRE(EV_POP);
    int32_t code = level_code();
    drop_level();
    if (top_is_iter(w)) triple::set_a(level(2), code);
    return S_AFTER;
}

}  // namespace

void set_step_hook(StepHook hook) { step_hook = hook; }

// The dispatch loop: one state function per turn until a state leaves the walk. Between two
// steps the step hook (harnesses only) may ask for the halt a user's interrupt starts.
State run(Walk& w) {
    open_block(w, w.rules, -1);
    PARSE_FIRE(EV_PUSH);
    State st = S_FETCH;
    for (;;) {
        if (step_hook && step_hook()) interrupt::take();
        switch (st) {
            case S_FETCH: st = fetch(w); break;
            case S_ARGUMENT: st = argument(w); break;
            case S_DISPATCH: st = dispatch(w); break;
            case S_AFTER: st = after(w); break;
            case S_BACKTRACK: st = backtrack(w); break;
            case S_CLOSE_BLOCK: st = close_block(w); break;
            case S_RESOLVE: st = resolve(w); break;
            case S_POP: st = pop(w); break;
            case S_END: case S_STOP: case S_UNWIND: return st;
        }
    }
}

}  // namespace zel::parse
