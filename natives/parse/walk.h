// The parse engine's walk: the state of one call, its open levels, and what every unit of the
// engine shares. For natives/parse/ only; the engine's interface is parse.h.
//
// One call's walk state lives in a Walk: value-stack cells for the input (its head index is the
// input position), the current rule block, a scratch cell for single matched values and kept
// values, and two cells for values in transit; integers for the rule position and the flags.
// The rule stack holds the open levels, three cells each:
//   block level      c0 none!   c1 triple(rule position of the block value in its parent,
//                                         input index at entry, remaining count)
//                               c2 the parent rule block (its head as it was)
//   iteration level  c0 triple(minimum, maximum or -1, counter), or the target word of copy
//                       and set (case and collect keep a saved value in the maximum slot)
//                    c1 triple(rule position of the keyword or of its last argument word,
//                              input index where the current attempt started, remaining count)
//                    c2 triple(command code of the last child level that closed directly
//                              below it (read by keep), command code, pick flag for keep or
//                              the input index at entry for the levels open_repeat opens)
// Rule positions are absolute indexes into the rule block's buffer.
//
// The walk is a state machine (run.cpp): each state is a function that does one step and
// names the next state. Keywords open levels (keywords.cpp) and closing an iteration level
// finishes its keyword's work (resolve.cpp). Every pointer into a series buffer is re-derived
// after a safe point, a paren or the trace callback (evaluate.cpp), which may move them all.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/cell.h"
#include "core/memory.h"
#include "core/runtime_words.h"
#include "datatypes/scalar/triple.h"
#include "datatypes/series/string.h"
#include "natives/parse/parse.h"

namespace zel::parse {

using memory::buf;

extern uint32_t rule_stack;     // block of the open levels of every running call
extern uint32_t series_stack;   // block of the inputs of every running call and open `into`
// Start-up: makes both stacks (stacks.cpp).
void init_stacks();

// ---- command codes of iteration levels ----
enum Code : int32_t {
    C_REPEAT = -1, C_TO = -2, C_THRU = -3, C_COPY = -4, C_SET = -5, C_NOT = -6, C_INTO = -7,
    C_REMOVE = -9, C_WHILE = -11, C_COLLECT = -12, C_KEEP = -13, C_KEEP_PAREN = -14,
    C_AHEAD = -16, C_CHANGE = -17, C_CHANGE_ONLY = -18, C_CASE = -19,
};

// ---- keywords ----
enum Keyword : uint8_t {
    K_UNKNOWN = 0, K_ANY, K_BREAK, K_COPY, K_END, K_FAIL, K_INTO, K_OPT, K_NOT, K_QUOTE, K_CASE,
    K_REJECT, K_SET, K_SKIP, K_SOME, K_THRU, K_TO, K_NONE, K_BAR, K_DASH, K_IF, K_REMOVE, K_WHILE,
    K_INSERT, K_ONLY, K_COLLECT, K_KEEP, K_PICK, K_AHEAD, K_AFTER, K_CHANGE, K_COUNT,
    K_RULE_WORD = 255,
};
// By symbol id: the keyword the symbol names, K_RULE_WORD for another word, 0 not looked at
// yet (keywords.cpp).
extern std::vector<uint8_t> keyword_by_symbol;
uint8_t keyword_slow(uint32_t s);
inline uint8_t keyword_of(uint32_t s) {
    if (s < keyword_by_symbol.size() && keyword_by_symbol[s]) return keyword_by_symbol[s];
    return keyword_slow(s);
}
// Start-up: the keywords' canonical symbols.
void init_keywords();

// The trace events.
enum Event { EV_PUSH, EV_POP, EV_FETCH, EV_MATCH, EV_ITERATE, EV_PAREN, EV_END, EV_COUNT };
// Start-up: the events' words.
void init_events();

enum InKind { IN_BLOCK, IN_STRING, IN_BINARY };
inline InKind kind_of_type(uint32_t t) {
    if (t == TYPE_BINARY) return IN_BINARY;
    if (is_any_block_type(t)) return IN_BLOCK;
    return IN_STRING;
}

// What one step of the walk goes on with. The last three leave the walk: the rules are done,
// the trace callback asked to stop, or an unwinding is pending.
enum State {
    S_FETCH, S_DISPATCH, S_AFTER, S_BACKTRACK, S_CLOSE_BLOCK, S_RESOLVE, S_POP, S_ARGUMENT,
    S_END, S_STOP, S_UNWIND,
};

struct Walk {
    Cell* input;      // the current input; its head index is the input position
    Cell* rules;      // the current rule block
    Cell* scratch;    // single matched values, the kept paren value, the copied series
    Cell* val;        // the rule value being dispatched
    Cell* aux;        // values in transit (words to set, edit values)
    const Cell* callback;
    int32_t rpos = 0;
    // The code of the level whose argument is being dispatched (0: a rule of its own).
    int32_t arg_code = 0;
    bool match = true;
    // The rule-stack index of the repetition level a `break` or `reject` stops (-1: none). It
    // names that level so that only the innermost repetition around the break reacts, never a
    // later or sibling one.
    int32_t brk_level = -1;
    int case_mode = 0;
    int64_t limit = -1;
    int collect_depth = 0;
    uint32_t rule_base = 0;     // first rule-stack cell of this call
    uint32_t series_base = 0;   // the call's input cell on the series stack
    uint32_t collect_base = 0;  // value-stack index of the first collect entry
    InKind kind = IN_STRING;
};

// ---- the open levels ----
inline SeriesBuf* rs() { return buf(rule_stack); }
inline uint32_t rs_len() { return rs()->length(); }
inline uint32_t ss_len() { return buf(series_stack)->length(); }
inline Cell* level(uint32_t k) { SeriesBuf* b = rs(); return b->cells() + b->length() - LEVEL_CELLS + k; }
inline bool top_is_iter(const Walk& w) { return rs_len() > w.rule_base && type_of(level(0)) != TYPE_NONE; }
inline void drop_level() { rs()->tail -= LEVEL_CELLS * sizeof(Cell); }
inline int32_t level_code() { return triple::b_of(level(2)); }
inline bool is_repetition(int32_t code) { return code == C_REPEAT || code == C_WHILE; }

// The rule-stack index of the innermost open repetition level of this call, or -1.
int32_t innermost_repetition(const Walk& w);

// ---- the input and the rules ----
inline int32_t pos(const Walk& w) { return series_head(w.input); }
inline void set_pos(Walk& w, int64_t p) { set_series_head(w.input, int32_t(p)); }
inline int32_t in_len(const Walk& w) { return int32_t(buf(series_node(w.input))->length()); }
inline int32_t end_index(const Walk& w) {
    int32_t n = in_len(w);
    return w.limit >= 0 && w.limit < n ? int32_t(w.limit) : n;
}
inline bool at_end(const Walk& w) { return pos(w) >= end_index(w); }
inline int32_t remaining(const Walk& w) { int32_t r = in_len(w) - pos(w); return r < 0 ? 0 : r; }

inline int32_t rule_len(const Walk& w) { return int32_t(buf(series_node(w.rules))->length()); }
inline const Cell* rule_at(const Walk& w, int32_t i) { return buf(series_node(w.rules))->cells() + i; }

inline bool folding(const Walk& w) { return w.case_mode != 2; }
inline uint32_t fold_ascii(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline uint32_t fold_cp(uint32_t c) { return c < 128 ? fold_ascii(c) : string::fold(c); }

// Makes the series the current input, at its own index clipped to it.
inline void set_input(Walk& w, const Cell* series) {
    *w.input = *series;
    w.kind = kind_of_type(type_of(series));
    int32_t h = series_head(series), n = in_len(w);
    if (h < 0) h = 0;
    if (h > n) h = n;
    set_pos(w, h);
}

// ---- errors and a keyword's arguments in the rule block (keywords.cpp) ----
void keyword_word(Cell* out, uint8_t k);
[[noreturn]] void raise_end(uint8_t k);
[[noreturn]] void raise_rule(const Cell* v);
// The keyword the word at rule position i names (K_RULE_WORD for another word), K_UNKNOWN
// when the rule ends before i (n is the rule block's length) or the cell there is no word.
uint8_t keyword_at(const Walk& w, int32_t i, int32_t n);

// ---- opening levels ----
[[noreturn]] void raise_stack();
inline void check_stacks() {
    if (rs_len() > STACK_LIMIT || ss_len() > STACK_LIMIT) raise_stack();
}

// Pushes one level's three cells (the arguments are locals or value-stack cells, never cells
// of the rule stack itself, which may move when it grows).
inline void push_level(const Cell& c0, const Cell& c1, const Cell& c2) {
    SeriesBuf* b = rs();
    constexpr uint32_t bytes = LEVEL_CELLS * sizeof(Cell);
    if (b->tail + bytes > b->size) b = memory::ensure_room(rule_stack, bytes);
    Cell* d = b->cell_tail();
    d[0] = c0;
    d[1] = c1;
    d[2] = c2;
    b->tail += bytes;
}

// Opens a block level for the block value met at rule position value_pos: the block becomes
// the current rule block.
inline void open_block(Walk& w, const Cell* block_value, int32_t value_pos) {
    check_stacks();
    Cell blk = *block_value;
    Cell c0, c1;
    set_none(&c0);
    triple::write_cell(&c1, value_pos, pos(w), remaining(w));
    push_level(c0, c1, *w.rules);
    *w.rules = blk;
    int32_t h = series_head(&blk), n = rule_len(w);
    if (h < 0) h = 0;
    if (h > n) h = n;
    w.rpos = h - 1;
    w.match = true;
}

// Opens an iteration level whose keyword (or last argument word) stands at kw_pos; the rule
// position moves to the argument.
inline void open_iter(Walk& w, const Cell& c0, int32_t kw_pos, int32_t code, int32_t flag) {
    check_stacks();
    Cell c1, c2;
    triple::write_cell(&c1, kw_pos, pos(w), remaining(w));
    triple::write_cell(&c2, 0, code, flag);
    push_level(c0, c1, c2);
    w.rpos = kw_pos + 1;
}
// A level that counts passes (repetitions, to, thru and the keywords without a target); it
// keeps the input index at entry, where a failed repetition or search sets the input back.
inline void open_repeat(Walk& w, int32_t min, int32_t max, int32_t kw_pos, int32_t code) {
    Cell c0;
    triple::write_cell(&c0, min, max, 1);
    open_iter(w, c0, kw_pos, code, pos(w));
}
// The input index at entry of a level open_repeat opened (clipped to the input).
inline int32_t entry_index(const Walk& w) { return std::clamp(triple::c_of(level(2)), 0, in_len(w)); }

// ---- where Zel code runs (evaluate.cpp) ----
// Evaluates a paren; with keep its value goes to the scratch cell. False when an unwinding is
// pending (the walk ends at once).
bool eval_paren(Walk& w, const Cell* paren, bool keep);
// After an evaluation: the rule position stays inside the (possibly changed) rule block and
// the input position inside the (possibly shorter) input.
void settle_after_eval(Walk& w);
// Calls the trace callback; false when it asks to stop.
bool fire(Walk& w, Event ev);

// Fires a trace event from a state function; a callback that asks to stop ends the walk.
#define PARSE_FIRE(ev) \
    do { if (w.callback && !fire(w, ev)) return S_STOP; } while (0)

// ---- the steps that other units start ----
// The keyword k met by dispatch (keywords.cpp); code as for dispatch.
State keyword(Walk& w, uint8_t k, int32_t code);
// Closes the top iteration level (resolve.cpp).
State resolve(Walk& w);
// Runs the walk from the root rule block to its end (run.cpp).
State run(Walk& w);

}  // namespace zel::parse
