// Running compiled blocks: plain expressions, the flat programs with their hand-over to the
// walker, and compiled calls and loops run in place (see code.h).
#include <array>
#include <utility>

#include "core/actions.h"
#include "core/code.h"
#include "core/context.h"
#include "core/hashtable.h"
#include "core/hashtable_maps.h"
#include "core/path_element.h"
#include "core/loop_rounds.h"
#include "core/runtime_words.h"
#include "core/symbol.h"
#include "core/typeset_bits.h"

namespace zel::interp {

using stack::FRAME_INTERPRETER;

namespace {

bool run_code_expr(const Code* code, const CodeExpr& e, Cell* out);

// The value cell of a word item, as word_value_or_null finds it.
[[gnu::always_inline]] inline const Cell* code_word_value(const CodeItem& it) {
    if (it.where == WHERE_VALUES) return context::values_slot(it.a, it.b);
    if (it.where == WHERE_STACK) return context::stack_slot(context::record(it.a), it.b);
    return word_value_or_null(&it.cell);
}


// The check of an op, of a conditional's or return's word, or of a called word: it holds the
// value the code was made for. Words of series-held contexts were checked with the code's
// cells (Code::guards): callers have found the code current since the epoch last moved.
[[gnu::always_inline]] inline bool guard_holds(const CodeItem& it) {
    if (it.where == WHERE_VALUES) return true;
    const Cell* v = code_word_value(it);
    return v && same_cell(v, &it.op);
}

// = and <> of two values that are not numbers of one kind (face/type = 'base, x <> none),
// computed as equal? and not-equal? compute them, when the left one's type compares by
// reading both values and raises nothing (its compare handler); the result in a. False for
// any other op or value: the caller's general path decides. Only the general chain of a
// plain expression that is not flat calls it (CodeExpr::flat: a path or a literal that is no
// number among its operands), so that the chains of numbers keep their code.
constexpr uint64_t EQUALITY_READ_TYPES = type_bit(TYPE_WORD) | type_bit(TYPE_LIT_WORD) | type_bit(TYPE_NONE) |
                                         type_bit(TYPE_LOGIC) | type_bit(TYPE_PAIR) | type_bit(TYPE_CHAR) |
                                         type_bit(TYPE_TUPLE) | type_bit(TYPE_DATATYPE) | type_bit(TYPE_INTEGER) |
                                         type_bit(TYPE_FLOAT);
[[gnu::noinline]] bool equality_compute(FastOp k, Cell* a, const Cell* b) {
    if ((k != FAST_EQ && k != FAST_NE) || !in_types(EQUALITY_READ_TYPES, type_of(a))) return false;
    set_logic(a, actions::compare(a, b, k == FAST_EQ ? actions::OP_EQUAL : actions::OP_NOT_EQUAL));
    return true;
}

// The value of a literal or word operand; nullptr when the word no longer holds a plain value
// (the walker must take the expression).
[[gnu::always_inline]] inline const Cell* flat_operand(const CodeItem& it) {
    if (it.kind == CodeItem::LIT) return &it.cell;
    const Cell* v = code_word_value(it);
    if (!v || ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1)) return nullptr;
    return v;
}

// An operand's value (in scratch for a paren); nullptr when the walker must take the
// expression. Plain expressions only.
inline bool run_code_expr_inline(const Code* code, const CodeExpr& e, Cell* out);

// A path operand's value (CodeItem::PATH), read as the walker reads it (plain_path_steps):
// fields of objects through words, positions of blocks through integers, up to a value that
// is neither a callable nor unset; nullptr wherever the walker's general steps would go on
// (a function reached, a missing field, self, another kind of value), and when the path is
// no longer as long as it was or its head is another word (its elements are read as they
// are now). Reads only.
[[gnu::noinline]] const Cell* path_operand(const CodeItem& it) {
    SeriesBuf* pb = buf(it.node);
    const Cell* cells = pb->cells();
    if (pb->cell_count() != it.end || !same_cell(cells + it.args - 1, &it.cell)) return nullptr;
    const Cell* v = code_word_value(it);
    if (!v) return nullptr;
    for (uint32_t i = it.args; i < it.end; i++) {
        const Cell* el = cells + i;
        const Cell* next = plain_path_element(v, el);
        if (!next) return nullptr;
        v = next;
    }
    if ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1) return nullptr;
    return v;
}

[[gnu::always_inline]] inline const Cell* run_code_operand(const Code* code, const CodeItem& it, Cell* scratch) {
    if (it.kind == CodeItem::PATH) return path_operand(it);
    if (it.kind != CodeItem::PAREN) return flat_operand(it);
    // A paren: each expression must run; the last one's value is the paren's.
    for (uint32_t k : code->parens[it.a].exprs)
        if (!run_code_expr_inline(code, code->exprs[k], scratch)) return nullptr;
    return scratch;
}

// The value of a plain expression (its set-word, if any, is left to the caller). Flat: no
// paren among its operands (the common case, inline and without recursion).
// True when the word holds an op (an expression ends before a word that does not).
inline bool holds_op_word(const Cell& word) {
    const Cell* v = word_value_or_null(&word);
    return v && type_of(v) == TYPE_OP;
}

// True when the word after an expression, a conditional or a loop holds an op now (the
// expression would go on).
template <class Construct>
[[gnu::always_inline]] inline bool tail_blocked(const Construct& e) {
    return e.has_tail && !e.tail_folded && holds_op_word(e.tail);
}

template <bool Flat>
[[gnu::always_inline]] inline bool run_code_chain(const Code* code, const CodeExpr& e, Cell* out) {
    const CodeItem* it = code->items.data() + e.items;
    Cell scratch;
    const Cell* first = Flat ? flat_operand(it[0]) : run_code_operand(code, it[0], &scratch);
    if (!first) return false;
    Cell acc = *first;
    for (uint32_t i = 1; i < e.count; i += 2) {
        // The op word must still hold the op the code was made for.
        if (!guard_holds(it[i])) return false;
        const Cell* r = Flat ? flat_operand(it[i + 1]) : run_code_operand(code, it[i + 1], &scratch);
        if (!r) return false;
        if (!fast_compute(FastOp(it[i].fast), &acc, r) &&
            (Flat || !equality_compute(FastOp(it[i].fast), &acc, r)))
            return false;
    }
    if (tail_blocked(e)) return false;
    *out = acc;
    return true;
}

[[gnu::noinline]] bool run_code_expr(const Code* code, const CodeExpr& e, Cell* out) {
    return e.flat ? run_code_chain<true>(code, e, out) : run_code_chain<false>(code, e, out);
}

// A flat chain of one operand, or of one op between two operands: the commonest plain
// expressions (n, n - 1, i < 10), without the loop. The value is computed in out, which is
// scratch when the walker must take the expression.
[[gnu::always_inline]] inline bool run_code_short(const Code* code, const CodeExpr& e, Cell* out) {
    const CodeItem* it = code->items.data() + e.items;
    const Cell* first = flat_operand(it[0]);
    if (!first) return false;
    *out = *first;
    if (e.count == 3) {
        if (!guard_holds(it[1])) return false;
        const Cell* r = flat_operand(it[2]);
        if (!r || !fast_compute(FastOp(it[1].fast), out, r)) return false;
    }
    return !tail_blocked(e);
}

// ---- plain expressions of common shapes ----
//
// One operand, or an op between two, where each operand is a literal or a word of a running
// function or of a series-held context, the op's word and the word after are checked with the
// code's cells: such an expression gets an evaluator of its own when the program is made
// (CodeExpr::eval), with every choice about its items decided then. Two integers take the
// direct path; anything else goes to the general chain, which decides as before.

enum OperandAt { AT_LITERAL, AT_STACK, AT_VALUES, AT_PAREN, AT_KINDS };

// An operand's value cell: a literal, a word's value, or a paren of one plain expression
// computed into scratch; nullptr when the general chain must decide.
template <int A>
[[gnu::always_inline]] inline const Cell* operand_at(const Code* code, const CodeItem& it, Cell* scratch) {
    if constexpr (A == AT_LITERAL) {
        return &it.cell;
    } else if constexpr (A == AT_VALUES) {
        return context::values_slot(it.a, it.b);
    } else if constexpr (A == AT_STACK) {
        return context::stack_slot(context::record(it.a), it.b);
    } else {
        const CodeExpr& inner = *it.inner;
        return (inner.eval ? inner.eval(code, inner, scratch) : run_code_expr(code, inner, scratch)) ? scratch : nullptr;
    }
}

// An operand's integer value: a literal, a word's value, or a paren of one plain expression
// of a common shape computed on integers; false when it has none.
template <int A>
[[gnu::always_inline]] inline bool int_operand(const Code* code, const CodeItem& it, int32_t* v) {
    if constexpr (A == AT_PAREN) {
        const CodeExpr& inner = *it.inner;
        if (inner.ieval) return inner.ieval(code, inner, v);
        Cell c;
        if (!(inner.eval ? inner.eval(code, inner, &c) : run_code_expr(code, inner, &c)) || type_of(&c) != TYPE_INTEGER)
            return false;
        *v = int_value(&c);
        return true;
    } else {
        const Cell* c = operand_at<A>(code, it, nullptr);
        if (!c || type_of(c) != TYPE_INTEGER) return false;
        *v = int_value(c);
        return true;
    }
}

// An arithmetic fast op on two integers when its value is an integer: false on an overflow, a
// division by zero or an inexact one (fast_integers then gives a float or nothing).
template <FastOp K>
[[gnu::always_inline]] inline bool int_op(int32_t x, int32_t y, int32_t* out) {
    if constexpr (K == FAST_ADD) return !__builtin_add_overflow(x, y, out);
    if constexpr (K == FAST_SUB) return !__builtin_sub_overflow(x, y, out);
    if constexpr (K == FAST_MUL) return !__builtin_mul_overflow(x, y, out);
    if constexpr (K == FAST_DIV || K == FAST_REM) {
        if (y == 0 || (y == -1 && x == INT32_MIN)) return false;
        if (K == FAST_DIV && x % y != 0) return false;
        *out = K == FAST_DIV ? x / y : x % y;
        return true;
    }
    return false;
}

// Writes a whole cell in one store, so that a copy of it read right after (a word set to it,
// a stack cell) is forwarded from that store instead of waiting for it to reach the cache.
[[gnu::always_inline]] inline void put_cell(Cell* out, uint32_t header, uint32_t d1, uint32_t d2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_setr_epi32(int(header), int(d1), int(d2), 0));
}

// A fast op on two integers, its value in out as fast_integers gives it.
template <FastOp K>
[[gnu::always_inline]] inline bool integers_into(int32_t x, int32_t y, Cell* out) {
    int32_t r;
    switch (K) {
        case FAST_EQ: put_cell(out, TYPE_LOGIC, x == y, 0); return true;
        case FAST_NE: put_cell(out, TYPE_LOGIC, x != y, 0); return true;
        case FAST_LT: put_cell(out, TYPE_LOGIC, x < y, 0); return true;
        case FAST_GT: put_cell(out, TYPE_LOGIC, x > y, 0); return true;
        case FAST_LE: put_cell(out, TYPE_LOGIC, x <= y, 0); return true;
        case FAST_GE: put_cell(out, TYPE_LOGIC, x >= y, 0); return true;
        default:
            if (!int_op<K>(x, y, &r)) return fast_integers(K, x, y, out);
            put_cell(out, TYPE_INTEGER, 0, uint32_t(r));
            return true;
    }
}

// integers_into for an op known only when the code runs.
[[gnu::always_inline]] inline bool integers_put(FastOp k, int32_t x, int32_t y, Cell* out) {
    int32_t r;
    switch (k) {
        case FAST_ADD:
            if (__builtin_add_overflow(x, y, &r)) break;
            put_cell(out, TYPE_INTEGER, 0, uint32_t(r));
            return true;
        case FAST_SUB:
            if (__builtin_sub_overflow(x, y, &r)) break;
            put_cell(out, TYPE_INTEGER, 0, uint32_t(r));
            return true;
        case FAST_MUL:
            if (__builtin_mul_overflow(x, y, &r)) break;
            put_cell(out, TYPE_INTEGER, 0, uint32_t(r));
            return true;
        case FAST_EQ: put_cell(out, TYPE_LOGIC, x == y, 0); return true;
        case FAST_NE: put_cell(out, TYPE_LOGIC, x != y, 0); return true;
        case FAST_LT: put_cell(out, TYPE_LOGIC, x < y, 0); return true;
        case FAST_GT: put_cell(out, TYPE_LOGIC, x > y, 0); return true;
        case FAST_LE: put_cell(out, TYPE_LOGIC, x <= y, 0); return true;
        case FAST_GE: put_cell(out, TYPE_LOGIC, x >= y, 0); return true;
        default: break;
    }
    return fast_integers(k, x, y, out);
}

template <int A>
bool chain_one_int(const Code* code, const CodeExpr& e, int32_t* out) {
    return int_operand<A>(code, *e.itemp, out);
}

template <int A, FastOp K, int B>
bool chain_two_int(const Code* code, const CodeExpr& e, int32_t* out) {
    const CodeItem* it = e.itemp;
    int32_t x, y;
    return int_operand<A>(code, it[0], &x) && int_operand<B>(code, it[2], &y) && int_op<K>(x, y, out);
}

template <int A>
bool chain_one(const Code* code, const CodeExpr& e, Cell* out) {
    Cell scratch;
    const Cell* v = operand_at<A>(code, *e.itemp, &scratch);
    if (!v || ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1)) return false;
    *out = *v;
    return true;
}

template <int A, FastOp K, int B>
bool chain_two(const Code* code, const CodeExpr& e, Cell* out) {
    const CodeItem* it = e.itemp;
    int32_t x, y;
    if (int_operand<A>(code, it[0], &x) && int_operand<B>(code, it[2], &y)) return integers_into<K>(x, y, out);
    return run_code_expr(code, e, out);
}

using ChainEval = bool (*)(const Code*, const CodeExpr&, Cell*);

template <int A, int K, int B>
constexpr ChainEval chain_two_at() { return &chain_two<A, FastOp(K), B>; }

template <int A, int... K>
constexpr std::array<ChainEval, AT_KINDS * sizeof...(K)> chain_two_row(std::integer_sequence<int, K...>) {
    return {chain_two_at<A, K, AT_LITERAL>()..., chain_two_at<A, K, AT_STACK>()..., chain_two_at<A, K, AT_VALUES>()...,
            chain_two_at<A, K, AT_PAREN>()...};
}

using IntChainEval = bool (*)(const Code*, const CodeExpr&, int32_t*);

template <int A, int K, int B>
constexpr IntChainEval int_chain_two_at() {
    if constexpr (K >= FAST_ADD && K <= FAST_REM) return &chain_two_int<A, FastOp(K), B>;
    else return nullptr;
}

template <int A, int... K>
constexpr std::array<IntChainEval, AT_KINDS * sizeof...(K)> int_chain_two_row(std::integer_sequence<int, K...>) {
    return {int_chain_two_at<A, K, AT_LITERAL>()..., int_chain_two_at<A, K, AT_STACK>()...,
            int_chain_two_at<A, K, AT_VALUES>()..., int_chain_two_at<A, K, AT_PAREN>()...};
}

// The kind of an operand of a common shape (OperandAt), or -1.
int operand_kind(const CodeItem& x) {
    if (x.kind == CodeItem::LIT) return AT_LITERAL;
    if (x.kind == CodeItem::PAREN) return x.inner ? int(AT_PAREN) : -1;
    if (x.kind != CodeItem::WORD) return -1;
    if (x.where == WHERE_STACK) return AT_STACK;
    if (x.where == WHERE_VALUES) return AT_VALUES;
    return -1;
}

// The evaluator of a plain expression of a common shape, or nullptr.
}  // namespace

IntChainEval int_chain_evaluator(const Code* code, const CodeExpr& e) {
    if (!chain_evaluator(code, e)) return nullptr;
    const CodeItem* it = code->items.data() + e.items;
    int a = operand_kind(it[0]);
    if (e.count == 1) {
        static constexpr IntChainEval ones[] = {&chain_one_int<AT_LITERAL>, &chain_one_int<AT_STACK>,
                                                &chain_one_int<AT_VALUES>, &chain_one_int<AT_PAREN>};
        return ones[a];
    }
    constexpr int OPS = FAST_GE + 1;
    using Ops = std::make_integer_sequence<int, OPS>;
    static constexpr std::array<IntChainEval, AT_KINDS * OPS> rows[] = {
        int_chain_two_row<AT_LITERAL>(Ops{}), int_chain_two_row<AT_STACK>(Ops{}), int_chain_two_row<AT_VALUES>(Ops{}),
        int_chain_two_row<AT_PAREN>(Ops{})};
    return rows[a][size_t(operand_kind(it[2])) * OPS + it[1].fast];
}

ChainEval chain_evaluator(const Code* code, const CodeExpr& e) {
    if (!e.pure || (e.count != 1 && e.count != 3) || (e.has_tail && !e.tail_folded)) return nullptr;
    const CodeItem* it = code->items.data() + e.items;
    int a = operand_kind(it[0]);
    if (a < 0) return nullptr;
    if (e.count == 1) {
        static constexpr ChainEval ones[] = {&chain_one<AT_LITERAL>, &chain_one<AT_STACK>, &chain_one<AT_VALUES>,
                                             &chain_one<AT_PAREN>};
        return ones[a];
    }
    int b = operand_kind(it[2]);
    if (b < 0 || it[1].where != WHERE_VALUES || it[1].fast == FAST_NONE) return nullptr;
    constexpr int OPS = FAST_GE + 1;
    using Ops = std::make_integer_sequence<int, OPS>;
    static constexpr std::array<ChainEval, AT_KINDS * OPS> rows[] = {
        chain_two_row<AT_LITERAL>(Ops{}), chain_two_row<AT_STACK>(Ops{}), chain_two_row<AT_VALUES>(Ops{}),
        chain_two_row<AT_PAREN>(Ops{})};
    return rows[a][size_t(b) * OPS + it[1].fast];
}

namespace {

// run_code_expr with the common shapes and the flat case inline: the commonest of all are
// computed here, without a call (which would make the dispatch loop save its registers).
[[gnu::always_inline]] bool run_code_expr_inline(const Code* code, const CodeExpr& e, Cell* out) {
    if (e.shape != CodeExpr::SHAPE_OTHER) {
        // A word of a running function: its value on the stack.
        context::StackSlot s = context::stack_slot_parts(context::record(e.shape_ctx), e.shape_index);
        if (s.running && type_of(s.cell) == TYPE_INTEGER) {
            const Cell* v = s.cell;
            if (e.shape == CodeExpr::SHAPE_LOCAL) {
                *out = *v;
                return true;
            }
            if (e.shape == CodeExpr::SHAPE_LOCAL_ADD_INT) {
                int32_t r;
                if (__builtin_add_overflow(int_value(v), e.shape_add, &r)) {
                    set_float(out, double(int_value(v)) + double(e.shape_add));
                    return true;
                }
                put_cell(out, TYPE_INTEGER, 0, uint32_t(r));
                return true;
            }
            if (e.shape == CodeExpr::SHAPE_LOCAL_CMP_INT) {
                put_cell(out, TYPE_LOGIC, uint32_t(int_value(v)) - e.shape_lo <= e.shape_span, 0);
                return true;
            }
            return fast_integers(FastOp(e.shape_op), int_value(v), e.shape_int, out);
        }
    }
    if (e.eval) return e.eval(code, e, out);
    if (e.flat && e.count <= 3) return run_code_short(code, e, out);
    return e.flat ? run_code_chain<true>(code, e, out) : run_code_expr(code, e, out);
}

// run_code_expr_inline in a loop's plain rounds, with a word of a series-held context and an
// op on an integer literal (CodeExpr::values_op_int) computed here.
[[gnu::always_inline]] inline bool plain_expr(const Code* code, const CodeExpr& e, Cell* out) {
    if (e.values_op_int) {
        const Cell* v = context::values_slot(e.shape_ctx, e.shape_index);
        if (type_of(v) == TYPE_INTEGER) return integers_put(FastOp(e.shape_op), int_value(v), e.shape_int, out);
    }
    return run_code_expr_inline(code, e, out);
}

// The value cell of an expression's set-word, as the walker sets it directly: a word of the
// global context, or of a function while it runs (nullptr when it does not).
[[gnu::always_inline]] inline Cell* target_slot(const CodeExpr& e) { return context::slot_named(e.target_where, e.ta, e.tb); }

// A top-level plain expression of a block, its value in *v (set into its word first). False,
// with nothing set, when the walker must take it.
[[gnu::always_inline]] inline bool run_code_step_value(const Code* code, const CodeExpr& e, Cell* v) {
    if (!run_code_expr_inline(code, e, v)) return false;
    if (e.has_target) {
        Cell* slot = target_slot(e);
        if (!slot) return false;
        write_word_slot(slot, v);
    }
    return true;
}

// A top-level plain expression of a block: its value at the arguments base (set into its
// word first). False, with nothing done, when the walker must take it. The base is read
// after the expression (read before it, it would be held in a register across the
// expression's evaluation, or spilled).
[[gnu::always_inline]] inline bool run_code_top(const Code* code, const CodeExpr& e) {
    Cell v;
    if (!run_code_step_value(code, e, &v)) return false;
    *stack::base = v;
    stack::top = stack::base + 1;
    return true;
}

// The same at a base the caller holds already (run_plain's block base: nothing here moves
// it), without loading it again.
[[gnu::always_inline]] inline bool run_code_top(const Code* code, const CodeExpr& e, Cell* base) {
    Cell v;
    if (!run_code_step_value(code, e, &v)) return false;
    *base = v;
    stack::top = base + 1;
    return true;
}

// ---- handing over to the walker ----

// The rest of an expression whose value so far is at start, by the walker, from pos.
[[gnu::noinline]] uint32_t walk_infix(uint32_t node, uint32_t pos, uint32_t end, Cell* start) {
    stack::top = start + 1;
    pos = walk_more(node, pos, end, start);
    code_epoch++;
    return pos;
}

// The rest of a paren by the walker (eval_paren_inline's loop), from the expression at pos;
// the position and the result are then settled as there.
[[gnu::noinline]] bool walk_paren(const CodeParen& p, uint32_t pos, Cell* start, __m128i position, bool user_code) {
    uint32_t end = p.end;
    uint32_t len = buf(p.node)->cell_count();
    if (len < end) end = len;
    while (pos < end) {
        stack::top = start;
        if (user_code) error::set_position_at(position, pos);
        pos = walk_expression(p.node, pos, end);
        code_epoch++;
        if (stack::unwinding()) return false;
        len = buf(p.node)->cell_count();
        if (len < end) end = len;
    }
    return true;
}

// The arguments from i on of a call whose frame is open, by the walker (gather_and_run).
[[gnu::noinline]] uint32_t walk_arguments(const Cell* fn, const Cell* name, const CodeItem& it, uint32_t i, uint32_t pos) {
    for (uint32_t n = callable::call_arity(it.info); i < n; i++) {
        if (pos >= it.end || pos >= buf(it.node)->cell_count()) {
            Cell arg_word;
            callable::argument_word(&arg_word, fn, int32_t(i));
            error::raise(error::ERR_SCRIPT_NO_ARG, name, &arg_word);
        }
        pos = walk_expression(it.node, pos, it.end);
        code_epoch++;
        if (stack::unwinding()) return pos;
        uint32_t vt = type_of(stack::top - 1);
        if (!((it.info & callable::CALL_UNTYPED) && vt != TYPE_UNSET) &&
            !typeset_bits::has(code_at(callable::args_cache(fn), i), vt))
            raise_arg_type(fn, name, int32_t(i), vt);
    }
    return pos;
}

// return with a plain value: the unwinding starts as the return native starts it, when the
// native would find its target; else the walker takes it (and raises). The search starts
// below the run's first frame (fbase): the frames the run opened itself are neither targets
// nor barriers, and a compiled call's run finds its call's frame there at once.
// RETURN_DIRECT: a compiled call's run (in_call) with none of its own frames open, whose
// unwinding would go straight from its top block's exit to the call's landing: the value is
// left at the base and in unwind_value as the landing leaves them, nothing pending, and the
// loop leaves the body at once (call_return).
enum ReturnDone { RETURN_WALK, RETURN_PENDING, RETURN_DIRECT };
[[gnu::always_inline]] inline ReturnDone x_return(Code* code, const CodeReturn& r, const stack::Frame* fbase, bool in_call) {
    if (!guard_holds(r.word)) return RETURN_WALK;
    Cell v;
    // A literal value (return 100, return none), the commonest, copied here without its
    // evaluator's call.
    const CodeExpr& value = *r.valuep;
    if (value.eval == &chain_one<AT_LITERAL>) {
        const Cell* lit = &value.itemp->cell;
        if ((NOT_PLAIN_VALUE_TYPES >> type_of(lit)) & 1) return RETURN_WALK;
        v = *lit;
    } else if (!run_code_expr_inline(code, value, &v)) {
        return RETURN_WALK;
    }
    // The value where the return's landing leaves it: at the base, and as the unwinding's.
    auto place = [&] {
        *stack::base = v;
        stack::top = stack::base + 1;
        stack::unwind_value = v;
    };
    if (in_call && stack::ftop == fbase) {
        place();
        return RETURN_DIRECT;
    }
    for (const stack::Frame* f = fbase - 1; f >= stack::fbottom; f--) {
        if (f->header & stack::FRAME_RETURN_TARGET) {
            place();
            stack::pending = stack::LEVEL_RETURN;
            return RETURN_PENDING;
        }
        if (f->kind() == stack::FRAME_TRY_ALL) break;
    }
    return RETURN_WALK;
}

// A conditional whose condition and chosen block are plain (a block of one plain
// expression): nothing in it can raise, call or be seen on the stacks, so it runs without
// the native's frame and the block's protocol; its value is left at the arguments base.
// False, with nothing done, when it does not run so.
// COND_DONE: run; COND_FRAMED: the condition is in *v and the chosen block needs the
// native's frame (x_cond); COND_WALK: nothing done; COND_RETURNED: the chosen block's return
// went straight to its call (RETURN_DIRECT); COND_PENDING: its return started the unwinding
// (RETURN_PENDING). Nothing else leaves anything pending.
enum CondPlain { COND_DONE, COND_FRAMED, COND_WALK, COND_RETURNED, COND_PENDING };
// The word after a conditional holds an op: a word of a running function (commonly the
// function's own, in its body) read from its stack cell, as the binding decoded when the code
// was made says; any other as holds_op_word reads it.
[[gnu::always_inline]] inline bool cond_tail_holds_op(const CodeCond& cond) {
    if (cond.tail_on_stack) {
        context::StackSlot w = context::stack_slot_parts(context::record(cond.tail_ctx), cond.tail_index);
        if (w.running) return type_of(w.cell) == TYPE_OP;
    }
    return holds_op_word(cond.tail);
}
// false and true, copied whole.
const Cell LOGIC_CELLS[2] = {Cell{TYPE_LOGIC, 0, 0, 0}, Cell{TYPE_LOGIC, 1, 0, 0}};
// fbase and ret: the run's fields, read only where a branch returns (so that the common
// paths keep no copies of them).
[[gnu::always_inline]] inline CondPlain x_cond_plain(Code* code, const CodeCond& cond, Cell* v, int32_t* chosen_out,
                                                    const stack::Frame* const* fbase, const FlatIns* const* ret) {
    if (__builtin_expect(cond.checks() != 0, 0)) {
        if (cond.word_checked && !guard_holds(cond.word)) return COND_WALK;
        if (cond.tail_checked && cond_tail_holds_op(cond)) return COND_WALK;
    }
    // A comparison of a running function's integer word with an integer (n < 2, x > 100):
    // its truth alone, its logic value made only for the native's frame. (One that no value
    // makes true, n < -2147483648, is computed as any plain expression.)
    const CodeExpr& ce = *cond.condp;
    bool truthy;
    bool logic_later = false;
    if (ce.shape == CodeExpr::SHAPE_LOCAL_CMP_INT) {
        context::StackSlot w = context::stack_slot_parts(context::record(ce.shape_ctx), ce.shape_index);
        if (w.running && type_of(w.cell) == TYPE_INTEGER) {
            truthy = uint32_t(w.cell->d2) - ce.shape_lo <= ce.shape_span;
            logic_later = true;
        } else if (cond.tail_is_cmp_word && (!w.running || type_of(w.cell) == TYPE_OP)) {
            // The tail is this word (CodeCond::tail_is_cmp_word): an op there, or a function
            // not running, is the walker's.
            return COND_WALK;
        }
    }
    if (!logic_later) {
        if (!run_code_expr_inline(code, ce, v)) return COND_WALK;
        truthy = !is_falsy(v);
    }
    auto framed = [&] {
        if (logic_later) *v = LOGIC_CELLS[truthy];
        return COND_FRAMED;
    };
    int32_t chosen = cond.pick[truthy];
    if (chosen < 0) {
        set_none(stack::base);
        stack::top = stack::base + 1;
        return COND_DONE;
    }
    *chosen_out = chosen;
    const CodeCond::Branch& br = cond.br[chosen];
    if (br.alone == CodeSeq::ALONE_PLAIN) return run_code_top(code, *br.plain) ? COND_DONE : framed();
    // A block that is one return with a plain value: the return finds the same target
    // without the conditional's frame, which only a return target could stop.
    if (br.alone == CodeSeq::ALONE_RETURN) {
        ReturnDone done = x_return(code, *br.ret, *fbase, *ret != nullptr);
        return done == RETURN_DIRECT ? COND_RETURNED : done == RETURN_PENDING ? COND_PENDING : framed();
    }
    return framed();
}

// ---- running flat programs ----

// The state of one block or paren level of a running program, and of a loop run in place
// (in the slot of its blocks' depth).
struct FlatSlot {
    uint32_t end;         // a block's end, lowered as the walker lowers it
    int32_t round;        // a loop's rounds done (loop), or the round's number (repeat)
    int32_t rounds;       // its count
    int32_t outer;        // the depth of the loop around it in the same run, or -1
    uint32_t resume;      // where a break or continue that came as an error goes on
    // The stacks as the loop frame left them (LoopFrame's), put back when a break or continue
    // comes as an error. Raw storage: the slots of a run are not initialized ahead.
    alignas(stack::Saved) unsigned char frame[sizeof(stack::Saved)];
    stack::Saved& loop_state() { return *std::launder(reinterpret_cast<stack::Saved*>(frame)); }
};

// One run of a program: the outermost one of run_flat, and one per compiled call it makes
// (run_flat runs the callee's program in the same loop, without a native frame of its own).
struct FlatState {
    Code* code;
    const FlatIns* ret;   // the call instruction of the caller's run, or nullptr (the outermost)
    Cell* b0;             // the top block's base: every construct's cell is at an offset from it
    Cell* caller_base;    // the top block's caller's base
    FlatState* parent;    // the caller's run
    stack::Frame* fbase;  // the run's first frame slot (FlatIns::frames count from it)
    const FlatIns* frames_real;   // a caller's run: the call its frame records were written for
    Cell block;           // the outermost run: the top block's cell (its error position) and
    bool pass;            // whether its value goes to the caller's result slot
    uint32_t pos;         // the position of the next walker step (F_WALK): set by whatever leads
                          // there (F_NEXT, flat_goto, walk_here) and read by nothing else
    Cell cond_value;      // a conditional's condition, between F_STEP_COND and F_COND_FRAMED
    int32_t chosen;       // and the block it chose
    int32_t loop;         // the depth of the innermost loop run in place, or -1
    __m128i entry_position;   // the outermost run: errors' near when the loop was entered
    // One per nesting depth of the program, in the run's own record: a call's entry and
    // return neither find nor give back room for them elsewhere, and each is found at a
    // fixed offset from the run. Raw: only the depths a program reaches are written.
    FlatSlot slot[FLAT_DEPTH];
};

// The runs of the compiled calls under way, as a stack: run_flat pushes those of the calls
// it makes and pops them as they end (a nested run_flat, from a native, pushes above them and
// pops before it returns). Each such run has its call's frame open on the frame stack until
// it is popped, so there is room for as many runs as there are frame records: a push needs
// no test.
constexpr uint32_t FLAT_RUNS = stack::FRAME_RECORDS;
FlatState flat_runs[FLAT_RUNS];
FlatState* flat_run_top = flat_runs;     // the first free run

// ---- what the walker would have: frame records and errors' near ----

// The error position of a run's top block, with its index lane zero: a compiled call's body
// is the function's, the outermost run's the cell it was run as.
__m128i top_position(const FlatState* s) {
    const Cell& block = s->ret ? static_cast<const CodeItem*>(s->ret->p)->body : s->block;
    return error::position_base(block.header, s->code->seqs[0].node, series_extra(&block));
}

// Errors' near position for n in run s: where n names none, the caller's (at its call), and
// for the outermost run the position the loop was entered with.
// A near in one of the code's blocks (NEAR_BLOCK) or parens (NEAR_PAREN).
[[gnu::always_inline]] inline __m128i near_in_code(const Code* code, FlatNear n) {
    return error::position_at(n.kind == NEAR_BLOCK ? code->blocks[n.of].position : code->parens[n.of].position, n.at);
}

__m128i flat_near(const FlatState* s, FlatNear n) {
    for (;;) {
        const Code* code = s->code;
        switch (n.kind) {
            case NEAR_TOP:
                return error::position_at(top_position(s), n.at);
            case NEAR_BLOCK:
            case NEAR_PAREN:
                return near_in_code(code, n);
            case NEAR_WALK:
                return error::position_at(n.of == 0 ? top_position(s) : code->blocks[n.of].position, s->pos);
            case NEAR_OUTER:
                break;
        }
        if (!s->parent) return s->entry_position;
        n = s->ret->near();
        s = s->parent;
    }
}

// Writes the records of run s's virtual frames open at pc (the slots above the top are not
// open: skipped). The real frames before the first virtual one and after the last are not
// looked at. The count of slots and the top block's base index are read once, ahead of the
// stores (which the compiler cannot tell apart from the instruction, the frame top or the
// stack's bottom), and each record is written whole.
[[gnu::noinline]] void write_frame_records(const FlatState& s, const FlatIns* pc) {
    const FlatFrame* d = s.code->flat_frames.data() + pc->frames;
    stack::Frame* f = s.fbase + pc->frame_skip;
    const ptrdiff_t open = stack::ftop - f;
    if (open <= 0) return;
    const uint32_t count = uint32_t(open) < pc->frame_count ? uint32_t(open) : pc->frame_count;
    const uint32_t base0 = stack::index_of(s.b0);
    for (uint32_t k = 0; k < count; k++) {
        const FlatFrame fd = d[k];
        if (fd.real) continue;
        f[k] = stack::Frame{(stack::FRAME_NATIVE << stack::FRAME_KIND_SHIFT) | FRAME_INTERPRETER, fd.symbol,
                            base0 + fd.saved_off, fd.word_ctx, 0, 0};
    }
}
// The test of whether there is any, where it is called (most instructions have none).
[[gnu::always_inline]] inline void write_frames(const FlatState& s, const FlatIns* pc) {
    if (pc->frame_count) write_frame_records(s, pc);
}

// Before the program hands anything to code outside it, from instruction pc of run s: the
// frame records of every run of the loop and errors' near, as the walker would have them.
// A caller's run keeps its records while its call is under way, so the walk out stops at
// the first one written for that call already.
[[gnu::noinline]] void flat_leave(FlatState* s, const FlatIns* pc) {
    error::restore_position(flat_near(s, pc->near()));
    write_frames(*s, pc);
    const FlatIns* at = s->ret;
    for (FlatState* p = s->parent; p && p->frames_real != at; at = p->ret, p = p->parent) {
        write_frames(*p, at);
        p->frames_real = at;
    }
}

// A safe point of the program: a collection reads the frames.
[[gnu::noinline]] void flat_collect(FlatState* s, const FlatIns* pc) {
    flat_leave(s, pc);
    collector::collect_at_safe_point();
    code_epoch++;
}
#define FLAT_SAFE_POINT(s, pc)                                                          \
    do {                                                                                \
        if (memory::safe_point_due()) flat_collect((s), (pc));                           \
    } while (0)

// A paren's end: its last value takes the paren's place on the stack.
[[gnu::always_inline]] inline void close_paren(FlatState& s, const FlatIns& ins) {
    Cell* start = s.b0 + ins.off;
    if (stack::top - 1 != start) {
        *start = *(stack::top - 1);
        stack::top = start + 1;
    }
}

constexpr uint32_t FROM_HEAD = UINT32_MAX;
const void* const* handler_table = nullptr;
const void* const* current_handler_table = nullptr;
const void* top_exit_handler = nullptr;   // see flat_special_handlers
const void* nested_exit_handler = nullptr;
const void* native_pure_map_handler = nullptr;
const void* native_last_map_handler = nullptr;
const void* repeat_body_exit_handler = nullptr;
void run_flat(Code* code, const Cell& block, bool pass, uint32_t from = FROM_HEAD);
inline void run_function(const Cell* fn);

inline const FlatBlock& step_block(const Code* code, const FlatIns& ins) { return code->blocks[code->levels[ins.level].a]; }

// The walker's step at the instruction's own position.
inline uint32_t walk_here(FlatState& s, const FlatIns& ins) {
    s.pos = ins.b;
    return step_block(s.code, ins).walk;
}

// Where a block goes on after a step that ended at pos: its end, the step compiled for pos,
// or the walker's step. An unwinding ends the block.
uint32_t flat_goto(FlatState& s, uint32_t block, uint32_t pos) {
    const FlatBlock& b = s.code->blocks[block];
    if (stack::unwinding()) return b.exit;
    const CodeSeq& seq = s.code->seqs[b.seq];
    uint32_t& end = s.slot[b.depth].end;
    uint32_t len = buf(seq.node)->cell_count();
    if (len < end) end = len;
    if (pos >= end) return b.exit;
    if (b.label[pos - seq.head] != NO_LABEL) return b.label[pos - seq.head];
    s.pos = pos;
    return b.walk;
}

// One step of a block by the walker (run_block's loop), at s.pos.
[[gnu::noinline]] uint32_t flat_walk(FlatState& s, const FlatIns& ins) {
    Code* code = s.code;
    const FlatBlock& b = code->blocks[ins.a];
    const CodeSeq& seq = code->seqs[b.seq];
    uint32_t& end = s.slot[b.depth].end;
    uint32_t len = buf(seq.node)->cell_count();
    if (len < end) end = len;
    uint32_t pos = s.pos;
    if (pos >= end) return b.exit;
    stack::top = stack::base;
    flat_leave(&s, &ins);
    if (pos != seq.head) code_safe_point();
    code->walks++;
    // What the step runs moves the epoch itself where it may change what a code was made
    // from: natives and functions it calls, set-paths, collections, and set-words whose word
    // comes to hold or held a callable, an op or unset (note_word_change).
    pos = walk_step(seq.node, pos, end);
    return flat_goto(s, ins.a, pos);
}

[[gnu::always_inline]] inline bool call_arg_fits(const CodeItem& it, uint32_t i, uint32_t vt) {
    return in_types(it.arg_types[i], vt);
}

// The type check of argument i of a call, in the walker's hands (flat_resume).
inline void check_call_arg(const CodeItem& it, uint32_t i, const Cell* v) {
    if (!call_arg_fits(it, i, type_of(v))) raise_arg_type(&it.op, &it.cell, int32_t(i), type_of(v));
}

[[gnu::noinline, gnu::cold]] void raise_call_arg(FlatState* s, const FlatIns* pc, const CodeItem& it, uint32_t i, uint32_t vt) {
    flat_leave(s, pc);
    raise_arg_type(&it.op, &it.cell, int32_t(i), vt);
}

// The type check of argument i of a call the program makes.
[[gnu::always_inline]] inline void check_call_arg(FlatState* s, const FlatIns* pc, const CodeItem& it, uint32_t i, const Cell* v) {
    if (!call_arg_fits(it, i, type_of(v))) raise_call_arg(s, pc, it, i, type_of(v));
}


// An op whose operands are not both numbers of its fast kind: its general path, with both
// operands in place under its frame (fast_infix).
[[gnu::noinline]] void flat_op_general(const CodeItem& op_item, Cell* start) {
    Cell fn = op_item.op;
    set_header(&fn, op_source_type(&fn));
    uint32_t cache = callable::args_cache(&fn);
    for (int32_t a = 0; a < 2; a++) {
        const Cell* ts = code_at(cache, uint32_t(a));
        if (!typeset_bits::has(ts, type_of(start + a))) raise_arg_type(&fn, &op_item.cell, a, type_of(start + a));
    }
    int32_t refs[1] = {-1};
    run_callable(&fn, refs);
}

// A set-word's value, at its frame's second cell, set into its word (eval_set_word): words of
// the global context and of running functions directly, others through word::set.
void flat_set(const CodeExpr& e) {
    const Cell& c = e.target;
    Cell* v = stack::base + 1;
    if (type_of(v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NEED_VALUE, &c);
    if (Cell* slot = target_slot(e)) {
        write_word_slot(slot, v);
    } else {
        word::set(&c, v);
    }
    *stack::base = *v;
    stack::close_frame_keep();
}

// flat_set's common case, without closing the frame: a value set into a word of the global
// context or of a running function. False, with nothing done, when flat_set must decide.
[[gnu::always_inline]] inline bool flat_set_direct(const CodeExpr& e) {
    Cell* v = stack::base + 1;
    if (type_of(v) == TYPE_UNSET) return false;
    Cell* slot = target_slot(e);
    if (!slot) return false;
    write_word_slot(slot, v);
    *stack::base = *v;
    return true;
}

// any: the result so far after a value (the value when truthy, which decides; else none).
// all: the value when truthy, else none, which decides. True when it decided.
[[gnu::always_inline]] inline bool any_all_decides(Cell* result, const Cell* v, bool any) {
    bool falsy = is_falsy(v);
    if (any) {
        if (falsy) {
            set_none(result);
            return false;
        }
        *result = *v;
        return true;
    }
    if (falsy) {
        set_none(result);
        return true;
    }
    *result = *v;
    return false;
}

// Finishes by the walker each construct from level lv out to its block's step. pos is where the
// innermost one stands; started tells whether its current part (an operand, an argument, an
// expression) is done there, or is still to be evaluated from pos. An unwinding under way only
// closes what each construct closes on its way out. Returns the position after the step's
// expression; *block is the step's block.
[[gnu::noinline]] uint32_t flat_resume(FlatState& s, uint16_t lv, uint32_t pos, bool started, uint32_t* block) {
    Code* code = s.code;
    for (;;) {
        const FlatLevel& L = code->levels[lv];
        Cell* cell = s.b0 + L.off;
        switch (L.kind) {
            case LV_STEP: {
                const FlatBlock& b = code->blocks[L.a];
                const CodeSeq& seq = code->seqs[b.seq];
                if (!started) {
                    stack::top = stack::base;
                    pos = walk_step(seq.node, pos, s.slot[b.depth].end);
                    code_epoch++;
                }
                *block = L.a;
                return pos;
            }
            case LV_INFIX: {
                const CodeExpr& e = code->exprs[L.a];
                if (!started) {
                    stack::top = cell;
                    pos = walk_expression(e.node, pos, e.end);
                    code_epoch++;
                } else if (!stack::unwinding()) {
                    pos = walk_infix(e.node, pos, e.end, cell);
                }
                break;
            }
            case LV_OPFRAME: {
                const CodeItem& op = code->items[L.a];
                if (!started) {
                    const CodeItem& right = code->items[L.b];
                    const CodeExpr& e = code->exprs[code->levels[L.parent].a];
                    stack::top = cell + 1;
                    if (right.kind == CodeItem::PAREN) {
                        Cell paren = code->parens[right.a].paren;
                        walk_paren_value(&paren);
                        pos = right.pos + 1;
                    } else {
                        pos = walk_operand(e.node, pos, e.end);
                    }
                    code_epoch++;
                }
                if (!stack::unwinding() && !fast_compute(FastOp(op.fast), cell, cell + 1)) flat_op_general(op, cell);
                stack::close_frame_keep();
                break;
            }
            case LV_PAREN: {
                const CodeParen& p = code->parens[L.a];
                if (!stack::unwinding()) {
                    __m128i position = error::position_base(p.paren.header, p.node, series_extra(&p.paren));
                    if (walk_paren(p, pos, cell, position, p.user_code)) {
                        error::restore_position(flat_near(&s, L.outside));
                        if (stack::top - 1 != cell) {
                            *cell = *(stack::top - 1);
                            stack::top = cell + 1;
                        }
                    }
                }
                pos = L.b + 1;
                break;
            }
            case LV_CALL: {
                const CodeItem& it = code->items[L.a];
                uint32_t i = L.b;
                if (!started) {
                    stack::top = cell + i;
                    pos = walk_expression(it.node, pos, it.end);
                    code_epoch++;
                }
                if (!stack::unwinding()) {
                    check_call_arg(it, i, stack::top - 1);
                    pos = walk_arguments(&it.op, &it.cell, it, i + 1, pos);
                }
                if (!stack::unwinding()) {
                    if (type_of(&it.op) != TYPE_FUNCTION) {
                        run_callable(&it.op, UNUSED_REFINEMENTS.data());
                    } else {
                        push_locals(callable::call_locals(it.info));
                        if (tracer::active) run_callable(&it.op, UNUSED_REFINEMENTS.data());
                        else run_function(&it.op);
                    }
                }
                stack::close_frame_keep();
                break;
            }
            case LV_ANY: {
                // The native's work from the expression at pos (its frame and the expression's
                // both open): that expression by the walker unless done, then the native's loop
                // over the rest (any_all), its result in the native's place.
                const CodeItem& it = code->items[L.a];
                const CodeParen& p = code->parens[it.args];
                if (!started && !stack::unwinding()) {
                    stack::top = cell + 2;
                    pos = walk_expression(p.node, pos, buf(p.node)->cell_count());
                    code_epoch++;
                }
                stack::close_frame_keep();
                error::restore_position(flat_near(&s, L.outside));
                if (!stack::unwinding() && !any_all_decides(cell + 1, cell + 2, it.fast != 0)) {
                    while (pos < buf(series_node(cell))->length()) {
                        stack::top = cell + 2;
                        pos = eval_next(cell, pos, true);
                        if (stack::unwinding()) break;
                        if (any_all_decides(cell + 1, cell + 2, it.fast != 0)) break;
                    }
                }
                if (!stack::unwinding()) *cell = cell[1];
                stack::close_frame_keep();
                pos = it.pos + 2;
                break;
            }
            case LV_SET: {
                const CodeExpr& e = code->exprs[L.a];
                if (!started) {
                    stack::top = cell + 1;
                    pos = walk_expression(e.node, pos, e.end);
                    code_epoch++;
                }
                if (stack::unwinding()) stack::close_frame_keep();
                else flat_set(e);
                break;
            }
        }
        lv = L.parent;
        started = true;
    }
}

// The walker takes over from level lv at instruction pc (see flat_resume); returns where the
// program goes on in the step's block.
[[gnu::noinline]] uint32_t flat_hand_over_at(FlatState& s, const FlatIns* pc, uint16_t lv, uint32_t pos, bool started) {
    flat_leave(&s, pc);
    uint32_t block = 0;
    pos = flat_resume(s, lv, pos, started, &block);
    return flat_goto(s, block, pos);
}

// The walker takes over from an instruction's level.
inline uint32_t flat_hand_over(FlatState& s, const FlatIns& ins, uint32_t pos, bool started) {
    return flat_hand_over_at(s, &ins, ins.level, pos, started);
}

// The body of a function whose arguments and locals are in its frame (run_gathered): its
// code runs directly when it is current, else the body is evaluated as a block.
[[gnu::always_inline]] inline void run_function(const Cell* fn) {
    stack::enter_function_context(callable_ctx(fn));
    (stack::ftop - 1)->header |= stack::FRAME_RETURN_TARGET;
    Cell body = buf(callable_aux(fn))->cells()[callable::AUX_BODY];
    if (type_of(&body) == TYPE_BLOCK) {
        try {
            uint32_t node = series_node(&body);
            int32_t h = series_head(&body);
            uint32_t head = h < 0 ? 0 : uint32_t(h);
            Code* code = node < code_table_size ? code_table[node].code : nullptr;
            // The trial's end is decided here too: the call takes the same native path then.
            // (The route was chosen by the caller: this is the fast one.)
            if (code && code->head == head && code->valid_epoch == code_epoch && code_has_room(code) &&
                (code->runs != CODE_TRIAL_RUNS || kept_after_trial(code, node))) {
                CodeRun run(code);
                code->runs++;
                run_flat(code, body, true);
            } else {
                eval_function_body(&body);
            }
        } catch (stack::Unwind&) {
            land_return(fn);
        }
    } else {
        stack::set_result(&body);
    }
    if (stack::pending == stack::LEVEL_RETURN || stack::pending == stack::LEVEL_EXIT) {
        if (stack::pending == stack::LEVEL_RETURN) *stack::base = stack::unwind_value;
        else set_unset(stack::base);
        stack::pending = stack::LEVEL_NONE;
        stack::top = stack::base + 1;
    }
}

// A loop's start (the native's work up to its first round): the native's frame and
// arguments (the count computed into s.cond_value), its count, its loop frame. Returns the
// instruction of the first round, or the close when it has none.
[[gnu::noinline]] uint32_t flat_loop_open(FlatState& s, const FlatIns& ins) {
    const CodeLoop& loop = *static_cast<const CodeLoop*>(ins.p);
    const FlatLoop& fl = s.code->flat_loops[ins.a];
    bool repeat = loop.slot == natives::CORE_SLOT_REPEAT;
    if (loop.slot == natives::CORE_SLOT_FOREACH) {
        // The native's arguments (its word, the block, the body), then its own copy of the
        // block (whose index advances) and its word, then its loop frame.
        stack::open_frame(word_symbol(&loop.word.cell), word_context(&loop.word.cell), stack::FRAME_NATIVE,
                          FRAME_INTERPRETER);
        stack::push_copy(&loop.counter);
        stack::push_copy(&s.cond_value);
        stack::push_copy(&loop.block[0]);
        stack::push_copy(&s.cond_value);
        stack::push_copy(&loop.counter);
        stack::open_frame(sym(SYM_ANON), 0, stack::FRAME_LOOP);
        stack::push_unset();
        FlatSlot& ls = s.slot[ins.depth + 1];
        new (ls.frame) stack::Saved();
        ls.outer = s.loop;
        s.loop = int32_t(ins.depth) + 1;
        ls.resume = fl.round_after;
        return fl.round;
    }
    // A float count may be out of range: loop_count raises then.
    if (loop.count >= 0 && type_of(&s.cond_value) != TYPE_INTEGER) flat_leave(&s, &ins);
    stack::open_frame(word_symbol(&loop.word.cell), word_context(&loop.word.cell), stack::FRAME_NATIVE, FRAME_INTERPRETER);
    if (repeat) stack::push_copy(&loop.counter);
    if (loop.count >= 0) stack::push_copy(&s.cond_value);
    for (uint32_t i = 0; i < loop.blocks; i++) stack::push_copy(&loop.block[i]);
    int32_t rounds = 0;
    if (loop.count >= 0) {
        rounds = natives::loop_count(stack::base + (repeat ? 1 : 0));
        if (rounds <= 0) {
            stack::keep_result_slot();
            set_none(stack::base);
            return fl.close;
        }
    }
    stack::open_frame(sym(SYM_ANON), 0, stack::FRAME_LOOP);
    stack::push_unset();
    FlatSlot& ls = s.slot[ins.depth + 1];
    new (ls.frame) stack::Saved();
    ls.round = repeat ? 1 : 0;
    ls.rounds = rounds;
    ls.outer = s.loop;
    s.loop = int32_t(ins.depth) + 1;
    switch (loop.slot) {
        case natives::CORE_SLOT_REPEAT:
            ls.resume = fl.round_after;
            return fl.round;
        case natives::CORE_SLOT_WHILE:
            ls.resume = fl.cond_after;
            return fl.cond;
        default:
            ls.resume = fl.after;
            return fl.body;
    }
}

// A loop's body ended (LoopFrame::settle and the native's own test): the next round's first
// instruction, or the loop's finish.
[[gnu::noinline]] uint32_t flat_loop_after(FlatState& s, const FlatIns& ins) {
    const CodeLoop& loop = *static_cast<const CodeLoop*>(ins.p);
    const FlatLoop& fl = s.code->flat_loops[ins.a];
    FlatSlot& ls = s.slot[ins.depth];
    switch (stack::pending) {
        case stack::LEVEL_NONE:
            break;
        case stack::LEVEL_BREAK:
            stack::pending = stack::LEVEL_NONE;
            stack::set_result(&stack::unwind_value);
            if (loop.slot == natives::CORE_SLOT_WHILE) set_unset(stack::base);
            return fl.finish;
        case stack::LEVEL_CONTINUE:
            stack::pending = stack::LEVEL_NONE;
            stack::keep_result_slot();
            set_unset(stack::base);
            if (loop.slot == natives::CORE_SLOT_UNTIL) return fl.body;
            break;
        default:
            return fl.finish;
    }
    switch (loop.slot) {
        case natives::CORE_SLOT_LOOP:
            return ++ls.round < ls.rounds ? fl.body : fl.finish;
        case natives::CORE_SLOT_REPEAT:
            if (ls.round >= ls.rounds) return fl.finish;
            ls.round++;
            ls.resume = fl.round_after;
            return fl.round;
        case natives::CORE_SLOT_WHILE:
            ls.resume = fl.cond_after;
            return fl.cond;
        case natives::CORE_SLOT_FOREACH:
            ls.resume = fl.round_after;
            return fl.round;
        default:
            if (type_of(stack::base) == TYPE_UNSET) flat_leave(&s, &ins);   // arg_true raises
            return natives::arg_true(stack::base) ? fl.finish : fl.body;
    }
}

// The end of a conditional or a loop whose native's frame the program made (F_COND_CLOSE,
// F_LOOP_CLOSE): the frame closes and the step goes on after the construct; when the cells
// changed or the word after its blocks now holds an op, the walker takes the ops that follow.
// A conditional's frame is virtual and leaves the base as it found it (the block's).
template <class Construct>
[[gnu::noinline]] uint32_t flat_construct_rest(FlatState& s, const FlatIns& ins) {
    flat_leave(&s, &ins);
    const Construct& x = *static_cast<const Construct*>(ins.p);
    const FlatBlock& b = *ins.blk;
    uint32_t pos = walk_more(b.sq->node, x.next, s.slot[b.depth].end, s.b0 + ins.off);
    code_epoch++;
    return flat_goto(s, uint32_t(&b - s.code->blocks.data()), pos);
}
template <class Construct, bool Virtual>
[[gnu::always_inline]] inline const FlatIns* flat_construct_close(FlatState& s, const FlatIns* start, const FlatIns& ins) {
    if (Virtual) {
        stack::ftop--;
        stack::top = stack::base + 1;
    } else {
        stack::close_frame_keep();
    }
    if (stack::unwinding()) return start + ins.blk->exit;
    if (code_current(s.code) && !tail_blocked(*static_cast<const Construct*>(ins.p))) return ins.jump();
    return start + flat_construct_rest<Construct>(s, ins);
}

// Pushes the run of a compiled call's body (its frame is open: see flat_runs).
FlatState* flat_push(Code* callee, const FlatIns* call, FlatState* caller) {
    FlatState* run = flat_run_top++;
    run->code = callee;
    run->ret = call;
    run->parent = caller;
    run->fbase = stack::ftop;
    caller->frames_real = nullptr;   // written for its earlier calls: this one starts afresh
    run->loop = -1;
    return run;
}


// Pops a compiled call's run (the last one pushed); returns its caller's.
[[gnu::always_inline]] inline FlatState* flat_pop(FlatState* run) {
    Code* code = run->code;
    flat_run_top = run;
    FlatState* caller = run->parent;
    if (__builtin_expect(code->dropped, 0) && !code->running) delete_dropped_code(code);
    return caller;
}

// Runs a compiled block made only of plain expressions (each set into its word or not): one
// after the other, with nothing else around them (none can change the code, raise or evaluate
// anything). From the first one the code cannot take, its program goes on, in the state the
// walker would be in there. A compiled call's body runs so from its caller's loop: the
// caller's run (outer, at its call) is left (flat_leave) before anything else may run.
template <bool FromRun>
void run_plain(Code* code, const Cell& block, bool pass, FlatState* outer, const FlatIns* at) {
    const CodeSeq& seq = code->seqs[0];
    Cell* caller_base = stack::base;
    Cell* block_base = stack::top;
    stack::base = block_base;
    if (FromRun) FLAT_SAFE_POINT(outer, at);
    else code_safe_point();
    uint32_t pos = seq.head;
    for (uint32_t k : seq.plain) {
        stack::top = block_base;
        const CodeExpr& e = code->exprs[k];
        if (!code_current(code) || !run_code_top(code, e, block_base)) {
            stack::base = caller_base;
            stack::top = block_base;
            if (FromRun) flat_leave(outer, at);
            run_flat(code, block, pass, pos);
            return;
        }
        pos = e.next;
    }
    code->hits++;
    end_block(caller_base, pass);
}

// ---- the instructions ----
//
// One handler per instruction of FlatOp, in its order; run_flat's loop dispatches to them.
// Each gets the run s, its code and program ins and the instruction pc, and returns the next
// instruction: pc + 1, a jump target of the program, or where the walker's hand-over leaves
// the block. They are inlined into the loop, so they cost no call. The instructions that
// switch runs (a top block's exit, a call's entry and landing) are the loop's own.

using Next = const FlatIns*;

// The walker takes over from the instruction's level (flat_hand_over).
[[gnu::always_inline]] inline Next hand_over(FlatState* s, const FlatIns* ins, const FlatIns* pc, uint32_t pos, bool started) {
    return ins + flat_hand_over(*s, *pc, pos, started);
}
// The walker's step at the instruction's own position.
[[gnu::always_inline]] inline Next walk_step_here(FlatState* s, const FlatIns* ins, const FlatIns* pc) {
    return ins + walk_here(*s, *pc);
}
// The step is done: the block goes on at the instruction's jump target, the step compiled
// for its next position (pc->c), its F_NEXT when it has none, or its end. Only the walker's
// step reads the position from the run, and F_NEXT alone leads there: the steps leave it be.
[[gnu::always_inline]] inline Next step_done(const FlatIns* pc) { return pc->jump(); }
// F_NEXT: the walker's step at the position pc->c, from a step that jumped here.
[[gnu::always_inline]] inline Next x_next(FlatState* s, const FlatIns* pc) {
    s->pos = pc->c;
    return pc->jump();
}

// F_ENTER: a block's entry (a top block's: its run's bases). Nested: known to be a nested
// block's (a branch, a loop's body), entered straight from the instruction that chose it.
template <bool Nested = false>
[[gnu::always_inline]] inline Next x_enter(FlatState* s, const FlatIns* ins, const FlatIns* pc) {
    const FlatBlock& b = *static_cast<const FlatBlock*>(pc->p);
    if (!Nested && pc->b) {
        s->caller_base = stack::base;
        s->b0 = stack::top;
    }
    stack::base = stack::top;
    FLAT_SAFE_POINT(s, pc);
    s->slot[pc->depth].end = b.sq->end;
    return step_done(pc);
}

// F_EXIT of a nested block (a branch, a loop's body): its value passes to its caller's cell.
[[gnu::always_inline]] inline Next x_exit_nested(FlatState* s, const FlatIns* ins, const FlatIns* pc) {
    end_block(s->b0 + pc->off, true);
    return pc->jump();
}

// A conditional (x_step_cond), an op's frame (x_op_open) and a function call (x_call_pure)
// begin by comparing the code's cells; they take Check = false where the program knows the
// code current already (flat_current_handlers): the first step of a call's body, entered
// right after its code was found current, and an instruction that only a comparison and steps
// that change nothing lead to (trust_checked, code_build.cpp).

// F_STEP_PURE: a plain expression, set into its word.
[[gnu::always_inline]] inline Next x_step_pure(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    stack::top = stack::base;
    if (code_current(code) && run_code_top(code, *static_cast<const CodeExpr*>(pc->p))) {
        code->hits++;
        return step_done(pc);
    }
    return walk_step_here(s, ins, pc);
}

// A cell the program pushes at a place of its own layout: within the room its run's entry
// found for all it pushes itself (code_has_stack_room), so without the overflow test.
[[gnu::always_inline]] inline Cell* push_in_room() {
    Cell* c = stack::top++;
    c->header = TYPE_UNSET;
    return c;
}
[[gnu::always_inline]] inline void push_copy_in_room(const Cell* v) { *stack::top++ = *v; }

// F_STEP_EXPR, F_STEP_SET: an expression with calls (set into a word under the set-word's
// frame, virtual: its base is the block's). The base is read once, before the code's
// comparison, and the set-word pushed through it: read after the comparison (whose rare path
// calls out of line), the top would be loaded again from memory written just before.
template <bool Set>
[[gnu::always_inline]] inline Next x_step_expr(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    Cell* const base = stack::base;
    stack::top = base;
    if (!code_current(code)) return walk_step_here(s, ins, pc);
    code->hits++;
    if (Set) {
        stack::ftop++;
        *base = static_cast<const CodeExpr*>(pc->p)->target;
        stack::top = base + 1;
    }
    return pc + 1;
}

// F_SET_END: the set-word's value set into its word, its frame closed.
[[gnu::always_inline]] inline Next x_set_end(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeExpr& e = *static_cast<const CodeExpr*>(pc->p);
    if (!code_current(code) || tail_blocked(e)) return hand_over(s, ins, pc, e.next, true);
    if (flat_set_direct(e)) {
        stack::ftop--;
        stack::top = stack::base + 1;
    } else {
        flat_leave(s, pc);
        flat_set(e);
    }
    return step_done(pc);
}

// F_STEP_END: an expression with calls ends its step; no op may follow.
[[gnu::always_inline]] inline Next x_step_end(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeExpr& e = *static_cast<const CodeExpr*>(pc->p);
    if (!code_current(code) || tail_blocked(e)) return hand_over(s, ins, pc, e.next, true);
    return step_done(pc);
}

// A handler's answer when a return went straight to its call (RETURN_DIRECT): the loop
// leaves the call's body (F_CALL_RETURN, call_return).
FlatIns call_returned_ins{};
const FlatIns* const CALL_RETURNED = &call_returned_ins;

// F_STEP_COND: either/if/unless, without the native's frame when the chosen block is plain.
template <bool Check = true>
[[gnu::always_inline]] inline Next x_step_cond(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    stack::top = stack::base;
    CondPlain r = !Check || code_current(code) ? x_cond_plain(code, *static_cast<const CodeCond*>(pc->p), &s->cond_value,
                                                    &s->chosen, &s->fbase, &s->ret)
                                     : COND_WALK;
    if (r == COND_FRAMED) return pc + 1;
    if (r == COND_WALK) return walk_step_here(s, ins, pc);
    code->hits++;
    if (r == COND_RETURNED) return CALL_RETURNED;
    if (r == COND_PENDING) return ins + pc->blk->exit;
    return step_done(pc);
}

// F_COND_FRAMED: the native's frame (virtual: its base is the block's) and arguments, then the
// chosen block: compiled in, or evaluated. The block was chosen with the condition (a plain
// value: never unset), as the native chooses it; a conditional that runs nothing never comes
// here.
[[gnu::always_inline]] inline Next x_cond_framed(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeCond& cond = *static_cast<const CodeCond*>(pc->p);
    code->hits++;
    stack::ftop++;
    Cell* args = stack::top;
    args[0] = s->cond_value;
    // One block or two, without a loop.
    args[1] = cond.block[0];
    if (cond.blocks == 2) args[2] = cond.block[1];
    stack::top = args + 1 + cond.blocks;
    int32_t chosen = s->chosen;
    const FlatCond& fc = code->flat_conds[pc->a];
    if (cond.branch[chosen] >= 0 && !tracer::active) return x_enter<true>(s, ins, ins + fc.enter[chosen]);
    flat_leave(s, pc);
    eval_block(args + 1 + chosen, true);
    return ins + fc.close;
}

// F_STEP_RETURN: return with a plain value.
[[gnu::always_inline]] inline Next x_step_return(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    stack::top = stack::base;
    ReturnDone done = code_current(code) ? x_return(code, *static_cast<const CodeReturn*>(pc->p), s->fbase, s->ret != nullptr)
                                         : RETURN_WALK;
    if (done == RETURN_WALK) return walk_step_here(s, ins, pc);
    code->hits++;
    return done == RETURN_DIRECT ? CALL_RETURNED : ins + pc->blk->exit;
}

// F_PUSH_OPERAND: a literal or a word holding a plain value.
[[gnu::always_inline]] inline Next x_push_operand(FlatState* s, const FlatIns* ins, const FlatIns* pc) {
    const Cell* v = flat_operand(*static_cast<const CodeItem*>(pc->p));
    if (!v) return hand_over(s, ins, pc, pc->b, false);
    push_copy_in_room(v);
    return pc + 1;
}

// A path read to a plain value (path_operand), for F_PUSH_PURE_PAREN.
[[gnu::noinline]] Next x_push_path(FlatState* s, const FlatIns* ins, const FlatIns* pc) {
    const Cell* v = path_operand(*static_cast<const CodeItem*>(pc->p));
    if (!v) return hand_over(s, ins, pc, pc->b, false);
    stack::push_copy(v);
    return pc + 1;
}

// F_PUSH_PURE_PAREN: a paren of plain expressions, or a path read (CodeItem::PATH: an
// instruction of its own would cost the dispatch loop's common instructions more).
[[gnu::always_inline]] inline Next x_push_pure_paren(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    if (static_cast<const CodeItem*>(pc->p)->kind == CodeItem::PATH) return x_push_path(s, ins, pc);
    Cell v;
    for (uint32_t k : code->parens[static_cast<const CodeItem*>(pc->p)->a].exprs)
        if (!run_code_expr(code, code->exprs[k], &v)) return hand_over(s, ins, pc, pc->b, false);
    stack::push_copy(&v);
    return pc + 1;
}

// The start of a fast op whose left operand is at start: the op's word must still hold the op
// (else false: the walker takes the op over); the top is then just above the left operand.
template <bool Check>
[[gnu::always_inline]] inline bool op_starts(Code* code, const CodeItem& op, Cell* start) {
    if ((Check && !code_current(code)) || !guard_holds(op)) return false;
    stack::top = start + 1;
    return true;
}

// F_OP_INLINE: a fast op whose right operand is a literal or a plain word, computed in place.
[[gnu::always_inline]] inline Next x_op_inline(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& op = *static_cast<const CodeItem*>(pc->p);
    Cell* start = s->b0 + pc->off;
    if (!op_starts<true>(code, op, start)) return hand_over(s, ins, pc, op.pos, true);
    const Cell* r = flat_operand((&op)[1]);
    if (!r || !fast_compute(FastOp(op.fast), start, r)) return hand_over(s, ins, pc, op.pos, true);
    return pc + 1;
}

// F_OP_OPEN: a fast op whose right operand needs evaluating: the op's frame, virtual (its base
// is its left operand).
template <bool Check = true>
[[gnu::always_inline]] inline Next x_op_open(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& op = *static_cast<const CodeItem*>(pc->p);
    Cell* start = s->b0 + pc->off;
    if (!op_starts<Check>(code, op, start)) return hand_over(s, ins, pc, op.pos, true);
    // A left operand the op does not take: the walker raises its error before the right
    // operand runs.
    if (!op_left_fits(FastOp(op.fast), &op.op, type_of(start))) return hand_over(s, ins, pc, op.pos, true);
    stack::ftop++;
    stack::base = start;
    return pc + 1;
}

// F_OP_CLOSE: the op computed on its two operands (its general path when they are not
// numbers of its kind), its frame closed.
[[gnu::always_inline]] inline Next x_op_close(FlatState* s, const FlatIns* pc) {
    const CodeItem& op = *static_cast<const CodeItem*>(pc->p);
    Cell* start = s->b0 + pc->off;
    int32_t sum;
    // The commonest op on integers, without the switch on the op (an indirect jump).
    if (op.fast == FAST_ADD && type_of(start) == TYPE_INTEGER && type_of(start + 1) == TYPE_INTEGER &&
        !__builtin_add_overflow(int_value(start), int_value(start + 1), &sum)) {
        store_integer(start, sum);
    } else if (!fast_compute(FastOp(op.fast), start, start + 1)) {
        flat_leave(s, pc);
        flat_op_general(op, start);
    }
    stack::ftop--;
    stack::base = s->b0 + pc->c;
    stack::top = start + 1;
    return pc + 1;
}

// F_EXPR_END: the end of an expression with calls: no op may follow.
[[gnu::always_inline]] inline Next x_expr_end(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeExpr& e = *static_cast<const CodeExpr*>(pc->p);
    if (!code_current(code) || tail_blocked(e)) return hand_over(s, ins, pc, e.next, true);
    return pc + 1;
}

// F_PAREN_EXPR: the start of a paren's expression.
[[gnu::always_inline]] inline Next x_paren_expr(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeParen& p = *static_cast<const CodeParen*>(pc->p);
    stack::top = s->b0 + pc->off;
    if (pc->b > 0 && !code_current(code)) return hand_over(s, ins, pc, code->exprs[p.exprs[pc->b]].start, false);
    return pc + 1;
}

// F_PAREN_PURE: a plain expression of a paren.
[[gnu::always_inline]] inline Next x_paren_pure(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    Cell v;
    if (!run_code_expr_inline(code, *static_cast<const CodeExpr*>(pc->p), &v)) return hand_over(s, ins, pc, pc->b, false);
    stack::push_copy(&v);
    return pc + 1;
}

// F_PAREN1_CLOSE: a paren of one expression: its EXPR_END and PAREN_CLOSE.
[[gnu::always_inline]] inline Next x_paren1_close(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeExpr& e = code->exprs[pc->c];
    if (!code_current(code) || tail_blocked(e)) return hand_over(s, ins, pc, e.next, true);
    close_paren(*s, *pc);
    return pc + 1;
}

// F_ANY_OPEN: any or all of a literal block: the native's frame (virtual: its base is the
// operand's cell), its argument and its result (none), as the native starts. The walker calls
// the native when its word holds something else, and while a tracer runs.
[[gnu::always_inline]] inline Next x_any_open(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if (!code_current(code) || !guard_holds(it) || tracer::active || tail_blocked(code->parens[it.args]))
        return hand_over(s, ins, pc, it.pos, false);
    Cell* cell = s->b0 + pc->off;
    stack::ftop++;
    stack::base = cell;
    cell[0] = it.body;
    set_none(cell + 1);
    stack::top = cell + 2;
    return pc + 1;
}

// F_ANY_EXPR: the start of one of its expressions: the frame eval_next opens around it (virtual:
// its base takes the value).
[[gnu::always_inline]] inline Next x_any_expr(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    Cell* at = s->b0 + pc->off + 2;
    stack::ftop++;
    stack::base = at;
    stack::top = at;
    if (pc->b > 0 && !code_current(code)) return hand_over(s, ins, pc, code->exprs[pc->c].start, false);
    return pc + 1;
}

// F_ANY_PURE: a plain expression of it, pushed as a paren's is.
[[gnu::always_inline]] inline Next x_any_pure(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    return x_paren_pure(s, code, ins, pc);
}

// F_ANY_TEST: the expression's frame closed, its value tested (the native's own test).
[[gnu::always_inline]] inline Next x_any_test(FlatState* s, const FlatIns* ins, const FlatIns* pc) {
    Cell* cell = s->b0 + pc->off;
    stack::ftop--;
    stack::base = cell;
    stack::top = cell + 2;
    if (any_all_decides(cell + 1, cell + 2, static_cast<const CodeItem*>(pc->p)->fast != 0)) return pc->jump();
    return pc + 1;
}

// F_ANY_CLOSE: the result in the native's place, its frame closed.
[[gnu::always_inline]] inline Next x_any_close(FlatState* s, const FlatIns* pc) {
    Cell* cell = s->b0 + pc->off;
    cell[0] = cell[1];
    stack::ftop--;
    stack::base = s->b0 + pc->c;
    stack::top = cell + 1;
    return pc + 1;
}

// A call's frame, as the walker opens it (dispatch_call_inline): a function's call frame, a
// native's or action's native frame. The frame stack's room for it was found at the run's
// entry (Code::need_frames counts the frames of the calls the program makes), so it opens
// without the overflow test.
// target: the frame is the call's return target from the start (a function called with
// plain arguments, which nothing evaluated between here and its entry may return through);
// else call_enter marks it once the arguments are in.
[[gnu::always_inline]] inline void open_call(const CodeItem& it, bool native, bool target = false) {
    stack::Frame* f = stack::ftop++;
    f->header = ((native ? stack::FRAME_NATIVE : stack::FRAME_CALL) << stack::FRAME_KIND_SHIFT) | FRAME_INTERPRETER |
                (target ? stack::FRAME_RETURN_TARGET : 0);
    f->symbol = word_symbol(&it.cell);
    f->saved_base = uint32_t(stack::base - stack::bottom);
    f->word_ctx = word_context(&it.cell);
    stack::base = stack::top;
    if (native) {
        f->func_ctx = 0;
        f->saved_ref = 0;
    } else {
        const uint32_t func_ctx = callable_ctx(&it.op);
        f->func_ctx = func_ctx;
        f->saved_ref = func_ctx ? ctx_values(context::record(func_ctx)) : 0;   // where its values were
    }
}

// F_CALL_OPEN: a call: its function checked, its frame.
[[gnu::always_inline]] inline Next x_call_open(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if (!code_current(code) || !guard_holds(it)) return hand_over(s, ins, pc, it.pos, false);
    open_call(it, __builtin_expect(type_of(&it.op) != TYPE_FUNCTION, 0));
    return pc + 1;
}

// run_code_expr_inline out of the dispatch loop, for the arguments run_call_arg does not read.
[[gnu::noinline]] bool run_code_expr_outline(const Code* code, const CodeExpr& e, Cell* out) {
    return run_code_expr_inline(code, e, out);
}

// A plain argument into its cell: a word (of a series-held context, or of a running
// function) or a literal, the commonest arguments, read here as their evaluators read them
// (without their call); any other plain expression of a common shape by its evaluator, the
// rest (a running function's word with an op, chains without an evaluator) as
// run_code_expr_inline runs them, out of line (the dispatch loop keeps its registers for
// the calls' own steps).
[[gnu::always_inline]] inline bool run_call_arg(const Code* code, const CodeExpr& e, Cell* out) {
    const Cell* v;
    if (e.eval == &chain_one<AT_VALUES>) {
        v = context::values_slot(e.itemp->a, e.itemp->b);
    } else if (e.eval == &chain_one<AT_STACK>) {
        v = context::stack_slot(context::record(e.itemp->a), e.itemp->b);
        if (!v) return false;
    } else if (e.eval == &chain_one<AT_LITERAL>) {
        v = &e.itemp->cell;
    } else if (e.eval && e.shape == CodeExpr::SHAPE_OTHER) {
        return e.eval(code, e, out);
    } else {
        return run_code_expr_outline(code, e, out);
    }
    if ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1) return false;
    *out = *v;
    return true;
}

// A native's or action's frame, then its plain arguments into it: all of them (F_NATIVE_PURE),
// or (Open) those before its first argument with calls (F_NATIVE_OPEN; there is one, so the
// loop stops at it). nullptr when they are there, else where the walker goes on. Plain
// arguments change nothing, so the code's cells compared at the start hold for them all; and
// the program's room on the value stack was checked at its entry (Code::need_cells), so
// their cells take no check, and each is written before anything may read it.
template <bool Open>
[[gnu::always_inline]] inline Next native_frame_args(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if (!code_current(code) || !guard_holds(it)) return hand_over(s, ins, pc, it.pos, false);
    open_call(it, true);
    const uint32_t n = Open ? UINT32_MAX : callable::call_arity(it.info);
    for (uint32_t i = 0; Open ? it.argp[i]->pure : i < n; i++) {
        const CodeExpr& e = *it.argp[i];
        Cell* slot = stack::top++;
        if (!run_call_arg(code, e, slot)) {
            stack::top = slot;
            return ins + flat_hand_over_at(*s, pc, uint16_t(pc->c + i), e.start, false);
        }
        check_call_arg(s, pc, it, i, slot);
    }
    return nullptr;
}

// F_ARG_PURE: a plain argument, written into the frame.
[[gnu::always_inline]] inline Next x_arg_pure(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeExpr& e = code->exprs[pc->c];
    Cell* slot = stack::push();
    if (!code_current(code) || !run_code_expr_inline(code, e, slot)) {
        stack::top = slot;
        return hand_over(s, ins, pc, e.start, false);
    }
    check_call_arg(s, pc, *static_cast<const CodeItem*>(pc->p), pc->b, slot);
    return pc + 1;
}

// F_ARG_START: an argument with calls: the cells must still be those compiled.
[[gnu::always_inline]] inline Next x_arg_start(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    if (!code_current(code)) return hand_over(s, ins, pc, code->exprs[pc->c].start, false);
    return pc + 1;
}

// F_ARG_CHECK: the type of the argument just evaluated.
[[gnu::always_inline]] inline Next x_arg_check(FlatState* s, const FlatIns* pc) {
    check_call_arg(s, pc, *static_cast<const CodeItem*>(pc->p), pc->b, stack::top - 1);
    return pc + 1;
}

// F_CALL_PURE: a call whose arguments are all plain: CALL_OPEN, ARG_PURE... and its locals.
// nullptr when the call is ready to enter (call_enter), else where the walker goes on.
// (F_NATIVE_PURE, the same for a native or action, is native_frame_args.)
template <bool Check = true>
[[gnu::always_inline]] inline Next x_call_pure(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if ((Check && !code_current(code)) || !guard_holds(it)) return hand_over(s, ins, pc, it.pos, false);
    open_call(it, false, true);
    // The code stays current through the arguments: a plain expression changes nothing, and
    // a type check that fails raises out of the program.
    auto argument = [&](uint32_t i) -> bool {
        const CodeExpr& e = *it.argp[i];
        Cell* slot = push_in_room();
        if (!run_code_expr_inline(code, e, slot)) {
            stack::top = slot;
            return false;
        }
        check_call_arg(s, pc, it, i, slot);
        return true;
    };
    uint32_t n = callable::call_arity(it.info);
    uint32_t i = 0;
    if (n == 1) {
        // A function's commonest arity, without the loop.
        if (!argument(0)) goto walk;
    } else {
        for (; i < n; i++)
            if (!argument(i)) goto walk;
    }
    push_locals(callable::call_locals(it.info));
    return nullptr;
walk:
    // The walker gathers the rest: the frame is no return target until the call enters.
    (stack::ftop - 1)->header &= ~stack::FRAME_RETURN_TARGET;
    return ins + flat_hand_over_at(*s, pc, uint16_t(pc->c + i), it.argp[i]->start, false);
}

// F_STEP_LOOP: loop, repeat, while, until or foreach: its count (foreach: its block), then the
// native's frame, arguments and loop frame (flat_loop_open). A count the native does not take
// goes to the walker, which raises expect-arg.
[[gnu::always_inline]] inline Next x_step_loop(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeLoop& loop = *static_cast<const CodeLoop*>(pc->p);
    stack::top = stack::base;
    if (!code_current(code) || !guard_holds(loop.word) || tail_blocked(loop)) return walk_step_here(s, ins, pc);
    if (loop.count >= 0) {
        if (!run_code_expr_inline(code, code->exprs[uint32_t(loop.count)], &s->cond_value))
            return walk_step_here(s, ins, pc);
        uint32_t t = type_of(&s->cond_value);
        // foreach runs in place over a block; over anything else the walker calls the native
        // (its series is a plain expression: evaluating it again changes nothing).
        if (t != TYPE_INTEGER && t != TYPE_FLOAT && (t != TYPE_BLOCK || loop.slot != natives::CORE_SLOT_FOREACH))
            return walk_step_here(s, ins, pc);
        if (t != TYPE_BLOCK && loop.slot == natives::CORE_SLOT_FOREACH) return walk_step_here(s, ins, pc);
    }
    code->hits++;
    return ins + flat_loop_open(*s, *pc);
}

// A plain expression of a loop's plain body, its value in *v, set into its word; false, with
// nothing set, when the code cannot take it (run_code_top without the value's cell: only the
// body's last value is kept). A plain value is never of a type whose change moves the epoch,
// so write_word_slot's test of the new value's type is left out (a step per set, in the
// hottest loop there is).
[[gnu::always_inline]] inline bool plain_step(const Code* code, const CodeExpr& e, Cell* v) {
    if (!plain_expr(code, e, v)) return false;
    if (e.has_target) {
        Cell* slot = target_slot(e);
        if (!slot) return false;
        note_word_change(type_of(slot), TYPE_NONE);
        *slot = *v;
    }
    return true;
}

// The start of a loop's plain rounds: the body's end, as its F_ENTER sets it (plain rounds
// change nothing that lowers it).
[[gnu::always_inline]] inline void plain_rounds_start(FlatState* s, const FlatIns* ins, const FlatLoop& fl) {
    const FlatIns* enter = ins + fl.body;
    s->slot[enter->depth].end = static_cast<const FlatBlock*>(enter->p)->sq->end;
}

// One round of a loop's body made only of plain expressions (FlatLoop::plain_body), from its
// entry to its end as its F_ENTER, F_STEP_PURE... and F_EXIT run it, without dispatching
// them: its value is left in the loop frame's cell (cell; the top just above it). nullptr when
// it ran to its end; else the step the code could not take, where the program goes on (its
// F_STEP_PURE hands it to the walker, the block entered as F_ENTER enters it). A plain round
// leaves nothing pending, and raises nothing a loop's resume point would catch.
[[gnu::always_inline]] inline Next plain_round(FlatState* s, Code* code, const FlatIns* ins, const FlatLoop& fl, Cell* cell) {
    stack::base = cell + 1;
    FLAT_SAFE_POINT(s, ins + fl.body);
    const CodeExpr* const* first = code->plain_exprs.data() + fl.body_exprs;
    const CodeExpr* const* end = first + fl.body_count;
    Cell v;
    for (const CodeExpr* const* e = first; e != end; ++e) {
        if (!code_current(code) || !plain_step(code, **e, &v)) {
            code->hits += uint32_t(e - first);
            s->slot[(ins + fl.body)->depth].resume = fl.after;
            const FlatBlock& b = *static_cast<const FlatBlock*>(ins[fl.body].p);
            return ins + b.label[(*e)->start - b.sq->head];
        }
    }
    code->hits += fl.body_count;
    *cell = v;
    stack::base = cell;
    stack::top = cell + 1;
    return nullptr;
}

// Sets repeat's word to the round's number: directly where the walker does, else by
// word::set (an object's field, with its change flags and handler).
[[gnu::always_inline]] inline void set_round_word(FlatState* s, const FlatIns* pc, int32_t round) {
    Cell n;
    set_integer(&n, round);
    const CodeLoop& loop = *static_cast<const CodeLoop*>(pc->p);
    if (Cell* slot = context::slot_at(loop.counter_where, loop.counter_a, loop.counter_index)) {
        write_word_slot(slot, &n);
        return;
    }
    flat_leave(s, pc);
    word::set(&loop.counter, &n);
}

// F_LOOP_ROUNDS_PLAIN: the rounds of a repeat with a plain body: each sets the word and runs
// the body (plain_round), x_loop_after's work between them. Returns where the program goes on.
[[gnu::noinline]] Next plain_repeat_rounds(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    FlatSlot& ls = s->slot[pc->depth];
    const FlatLoop& fl = code->flat_loops[pc->a];
    Cell* cell = s->b0 + pc->off;
    plain_rounds_start(s, ins, fl);
    for (;;) {
        // Setting the word may run an object's handler: its break or continue comes back at
        // the resume point.
        ls.resume = fl.round_after;
        set_round_word(s, pc, ls.round);
        if (Next to = plain_round(s, code, ins, fl, cell)) return to;
        if (ls.round >= ls.rounds) return ins + fl.finish;
        ls.round++;
    }
}

// Takes the next value of foreach's copy of the block into its word (directly where the
// walker writes it, else by word::set); false at the block's tail.
[[gnu::always_inline]] inline bool foreach_take(FlatState* s, const FlatIns* pc, const FlatLoop& fl, FlatSlot& ls,
                                                 Cell* copy) {
    SeriesBuf* b = buf(series_node(copy));
    int32_t h = series_head(copy);
    uint32_t i = h < 0 ? 0 : uint32_t(h);
    if (i >= b->length()) return false;
    Cell v = b->cells()[i];
    set_series_head(copy, int32_t(i + 1));
    // Setting the word may run an object's handler: its break or continue comes back at the
    // resume point.
    ls.resume = fl.round_after;
    const CodeLoop& loop = *static_cast<const CodeLoop*>(pc->p);
    if (Cell* slot = context::slot_at(loop.counter_where, loop.counter_a, loop.counter_index)) {
        write_word_slot(slot, &v);
    } else {
        flat_leave(s, pc);
        word::set(&loop.counter, &v);
    }
    ls.resume = fl.after;
    return true;
}

// foreach's rounds over a body of plain expressions, one after the other (plain_round).
[[gnu::noinline]] Next plain_foreach_rounds(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const FlatLoop& fl = code->flat_loops[pc->a];
    FlatSlot& ls = s->slot[pc->depth];
    Cell* cell = s->b0 + pc->off;
    plain_rounds_start(s, ins, fl);
    for (;;) {
        if (!foreach_take(s, pc, fl, ls, cell - 2)) return ins + fl.finish;
        if (Next to = plain_round(s, code, ins, fl, cell)) return to;
    }
}

// F_FOREACH_ROUND: foreach's word set to the next value of its copy of the block, which
// advances (as the native's round does it for a block), then its body; the loop's finish at
// the block's tail.
[[gnu::noinline]] Next foreach_round(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const FlatLoop& fl = code->flat_loops[pc->a];
    if (fl.plain_body) return plain_foreach_rounds(s, code, ins, pc);
    if (!foreach_take(s, pc, fl, s->slot[pc->depth], s->b0 + pc->off - 2)) return ins + fl.finish;
    return ins + fl.body;
}

// F_LOOP_ROUND: repeat sets its word to the round's number.
[[gnu::always_inline]] inline Next x_loop_round(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    FlatSlot& ls = s->slot[pc->depth];
    set_round_word(s, pc, ls.round);
    const FlatLoop& fl = code->flat_loops[pc->a];
    ls.resume = fl.after;
    return ins + fl.body;
}

// F_LOOP_ROUND_AFTER: a break or continue from setting repeat's word (a handler's): repeat's
// guard settles it.
[[gnu::always_inline]] inline Next x_loop_round_after(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const FlatLoop& fl = code->flat_loops[pc->a];
    if (stack::pending == stack::LEVEL_BREAK) {
        stack::pending = stack::LEVEL_NONE;
        stack::set_result(&stack::unwind_value);
        return ins + fl.finish;
    }
    if (stack::pending == stack::LEVEL_CONTINUE) {
        stack::pending = stack::LEVEL_NONE;
        stack::keep_result_slot();
        set_unset(stack::base);
        // foreach's round ends there: its word had a value to take.
        if (static_cast<const CodeLoop*>(pc->p)->slot == natives::CORE_SLOT_FOREACH) return ins + fl.round;
    }
    if (stack::unwinding()) return ins + fl.finish;
    s->slot[pc->depth].resume = fl.after;
    return ins + fl.body;
}

// F_LOOP_COND_AFTER: while's condition ended (run_condition): a break or continue in it is an
// error.
[[gnu::always_inline]] inline Next x_loop_cond_after(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const FlatLoop& fl = code->flat_loops[pc->a];
    if (stack::pending == stack::LEVEL_BREAK || stack::pending == stack::LEVEL_CONTINUE) {
        stack::pending = stack::LEVEL_NONE;
        set_unset(&stack::unwind_value);
        flat_leave(s, pc);
        error::raise(error::ERR_THROW_WHILE_COND);
    }
    if (stack::unwinding()) return ins + fl.finish;
    if (type_of(stack::base) == TYPE_UNSET) flat_leave(s, pc);   // arg_true raises
    if (!natives::arg_true(stack::base)) {
        set_unset(stack::base);
        return ins + fl.finish;
    }
    s->slot[pc->depth].resume = fl.after;
    return ins + fl.body;
}

// F_WHILE_ROUNDS_PLAIN: the rounds of a while whose condition and body are plain: each
// computes the condition and runs the body (plain_round), x_loop_after's work between them.
// Returns where the program goes on.
[[gnu::noinline]] Next plain_while_rounds(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const FlatLoop& fl = code->flat_loops[pc->a];
    const CodeExpr& cond = *static_cast<const CodeExpr*>(pc->p);
    Cell* cell = s->b0 + pc->off;
    plain_rounds_start(s, ins, fl);
    for (;;) {
        Cell v;
        if (!code_current(code) || !plain_expr(code, cond, &v)) return pc + 1;
        code->hits++;
        stack::top = cell + 1;
        if (is_falsy(&v)) {
            set_unset(cell);
            return ins + fl.finish;
        }
        *cell = v;
        if (Next to = plain_round(s, code, ins, fl, cell)) return to;
    }
}

// F_LOOP_COND_PLAIN: while's condition when it is one plain expression: computed in place,
// its value left in the loop frame's cell as its block would leave it, then the body or the
// finish. Such a block raises, calls and shows nothing (its safe point is the body's, which
// every round enters). When the code cannot take it, the block that follows runs it.
[[gnu::always_inline]] inline Next x_loop_cond_plain(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    Cell v;
    if (!code_current(code) || !run_code_expr_inline(code, *static_cast<const CodeExpr*>(pc->p), &v)) return pc + 1;
    code->hits++;
    const FlatLoop& fl = code->flat_loops[pc->a];
    Cell* cell = s->b0 + pc->off;
    stack::top = cell + 1;
    if (is_falsy(&v)) {
        set_unset(cell);
        return ins + fl.finish;
    }
    *cell = v;
    s->slot[pc->depth].resume = fl.after;
    return x_enter<true>(s, ins, ins + fl.body);
}

// The rounds after the first of a loop with a plain body, from F_LOOP_AFTER (plain_round).
[[gnu::noinline]] Next plain_loop_rounds(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const FlatLoop& fl = code->flat_loops[pc->a];
    FlatSlot& ls = s->slot[pc->depth];
    plain_rounds_start(s, ins, fl);
    while (++ls.round < ls.rounds)
        if (Next to = plain_round(s, code, ins, fl, s->b0 + pc->off)) return to;
    return ins + fl.finish;
}

// The next round of a repeat whose body is not plain, from F_LOOP_AFTER: F_LOOP_ROUND's work
// and the body's entry, without dispatching them. The word written in place (its new value an
// integer, never guarded) runs nothing, so the resume point goes to the body's at once; set by
// word::set, an object's handler may break or continue, which comes back at the round's.
[[gnu::always_inline]] inline Next repeat_next_round(FlatState* s, const FlatIns* ins, const CodeLoop& loop,
                                                     const FlatLoop& fl, FlatSlot& ls) {
    if (Cell* slot = context::slot_at(loop.counter_where, loop.counter_a, loop.counter_index)) {
        note_word_change(type_of(slot), TYPE_INTEGER);
        set_integer(slot, ls.round);
    } else {
        ls.resume = fl.round_after;
        set_round_word(s, ins + fl.round, ls.round);
    }
    ls.resume = fl.after;
    return x_enter<true>(s, ins, ins + fl.body);
}

// F_LOOP_AFTER: flat_loop_after with the common rounds of while and repeat inline.
[[gnu::always_inline]] inline Next x_loop_after(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    if (stack::pending == stack::LEVEL_NONE) {
        const CodeLoop& loop = *static_cast<const CodeLoop*>(pc->p);
        const FlatLoop& fl = code->flat_loops[pc->a];
        FlatSlot& ls = s->slot[pc->depth];
        if (loop.slot == natives::CORE_SLOT_WHILE) {
            ls.resume = fl.cond_after;
            return ins + fl.cond;
        }
        if (loop.slot == natives::CORE_SLOT_REPEAT && ls.round < ls.rounds) {
            ls.round++;
            if (fl.plain_body) {
                ls.resume = fl.round_after;
                return ins + fl.round;
            }
            return repeat_next_round(s, ins, loop, fl, ls);
        }
        if (loop.slot == natives::CORE_SLOT_LOOP && fl.plain_body) return plain_loop_rounds(s, code, ins, pc);
        if (loop.slot == natives::CORE_SLOT_FOREACH) return foreach_round(s, code, ins, ins + fl.round);
    }
    return ins + flat_loop_after(*s, *pc);
}

// F_LOOP_AFTER of a repeat whose body is not plain, reached from its body's end (the program
// knows the loop's kind there): x_loop_after without the tests of the kind.
[[gnu::always_inline]] inline Next x_repeat_after(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    FlatSlot& ls = s->slot[pc->depth];
    if (stack::pending == stack::LEVEL_NONE && ls.round < ls.rounds) {
        ls.round++;
        return repeat_next_round(s, ins, *static_cast<const CodeLoop*>(pc->p), code->flat_loops[pc->a], ls);
    }
    return ins + flat_loop_after(*s, *pc);
}

// F_LOOP_FINISH: the loop frame closed, its value the native's.
[[gnu::always_inline]] inline Next x_loop_finish(FlatState* s, const FlatIns* pc) {
    s->loop = s->slot[pc->depth].outer;
    stack::close_frame_pass();
    return pc + 1;
}

// ---- calls ----

// What a call remembers for a body without code: a code that asks for more room on the value
// stack than the stack has (its cells and their paren records beyond them hold the sum, so
// the test reads within them), so that a call's entry finds it not runnable with the test of
// room it makes of every code, and reads nothing else of it. It is never run, listed or
// deleted.
Code* const NO_BODY_CODE = [] {
    Code* none = new Code();
    none->need_cell_bytes = size_t(stack::VALUE_CELLS) * sizeof(Cell);
    return none;
}();

// The code of a function's body as the table holds it (NO_BODY_CODE: none, or another
// head's), remembered in the call's item until a slot of the table changes.
[[gnu::noinline]] Code* find_body_code(const CodeItem& it) {
    Code* callee = NO_BODY_CODE;
    if (type_of(&it.body) == TYPE_BLOCK) {
        uint32_t node = series_node(&it.body);
        uint32_t head = series_head(&it.body) < 0 ? 0 : uint32_t(series_head(&it.body));
        Code* found = node < code_table_size ? code_table[node].code : nullptr;
        if (found && found->head == head) callee = found;
    }
    it.callee = callee;
    it.callee_version = code_slots_version;
    return callee;
}

// The code of a function's body when its run may go on in this loop: current, with room on
// the value and frame stacks (a run in the loop takes no native stack), its trial's end
// decided here as the native path would (eval_block_as); else nullptr.
[[gnu::always_inline]] inline Code* runnable_body_code(const CodeItem& it) {
    Code* callee = it.callee_version == code_slots_version ? it.callee : find_body_code(it);
    // (NO_BODY_CODE never has the room.)
    if (code_has_stack_room(callee) && code_current(callee) &&
        (callee->runs != CODE_TRIAL_RUNS || kept_after_trial(callee, series_node(&it.body))))
        return callee;
    return nullptr;
}

// A body of plain expressions needs no run of its own: run_plain from the caller's run.
[[gnu::noinline]] void run_plain_body(FlatState* s, const FlatIns* pc, const CodeItem& it, Code* callee) {
    Cell block = it.body;
    CodeRun plain(callee);
    callee->runs++;
    try {
        run_plain<true>(callee, block, true, s, pc);
    } catch (stack::Unwind&) {
        land_return(&it.op);
    }
}

// A body that cannot run in this loop: a nested run_flat when its code is current and the
// native stack has room, else the walker.
[[gnu::noinline]] void run_body_outside(FlatState* s, const FlatIns* pc, const CodeItem& it, Code* callee) {
    Cell block = it.body;
    flat_leave(s, pc);
    try {
        if (callee && code_has_room(callee)) {
            CodeRun nested(callee);
            callee->runs++;
            run_flat(callee, block, true);
        } else {
            eval_function_body(&block);
        }
    } catch (stack::Unwind&) {
        land_return(&it.op);
    }
}

// Enters the call of it (run_gathered, run_function; a tracer's calls are run their own way
// before): its function context (its frame was made the return target already). A function whose body is compiled and
// current runs it in this loop as a run of its own: its code is returned. Others run their
// own way here, and nullptr says the body ran.
[[gnu::always_inline]] inline Code* enter_call(FlatState* s, const FlatIns* pc, const CodeItem& it) {
    stack::enter_function_context(callable_ctx(&it.op));
    // (A body that is no block has no code: its value is the call's.)
    Code* callee = runnable_body_code(it);
    if (!callee) {
        if (type_of(&it.body) != TYPE_BLOCK) stack::set_result(&it.body);
        else run_body_outside(s, pc, it, nullptr);
        return nullptr;
    }
    if (callee->plain) {
        run_plain_body(s, pc, it, callee);
        return nullptr;
    }
    return callee;
}

// flat_leave with its common case inline: errors' near in a block or paren of this run and
// the callers' records written already (this run's virtual frames, if any, are written here).
[[gnu::always_inline]] inline void flat_leave_quick(FlatState* s, const FlatIns* pc) {
    if ((!s->parent || s->parent->frames_real == s->ret) &&
        (pc->near_kind == NEAR_BLOCK || pc->near_kind == NEAR_PAREN)) {
        error::restore_position(near_in_code(s->code, pc->near()));
        write_frames(*s, pc);
        return;
    }
    flat_leave(s, pc);
}

// The calls that leave the code current on a condition of their values, apart from the common
// ones (run_native_call): an append or insert of any values into a block no code was made
// from (they go in as they are), to of an integer! or float! from a plain value or of
// logic! from any value, and reduce
// of literals and words holding plain values (it reads them, nothing more). Runs the call
// and returns true; false, with nothing done, for any other.
[[gnu::noinline]] bool run_keeping_code(const CodeItem& it, uint32_t t, uint32_t n) {
    const uint32_t slot = callable_slot(&it.op);
    if (type_of(&it.op) == TYPE_NATIVE) {
        if (slot != natives::CORE_SLOT_REDUCE || t != TYPE_BLOCK || n != 1 || !reduces_plainly(stack::base)) return false;
        natives::table[slot](false, UNUSED_REFINEMENTS.data());
        return true;
    }
    if (t == TYPE_BLOCK) {
        if (slot != uint32_t(ACT_APPEND) && slot != uint32_t(ACT_INSERT)) return false;
        if (buf(series_node(stack::base))->flags & F_CODE_SOURCE) return false;
    } else {
        if (slot != uint32_t(ACT_TO)) return false;
        // (to logic! of any value only tells whether it is none or false.)
        if (datatype_value(stack::base) != TYPE_LOGIC) {
            if (datatype_value(stack::base) != TYPE_INTEGER && datatype_value(stack::base) != TYPE_FLOAT) return false;
            for (uint32_t i = 1; i < n; i++)
                if (!in_types(CODE_KEEPING_VALUES, type_of(stack::base + i))) return false;
        }
    }
    if (actions::Handler h = actions::handler_of(t, int(slot)); h && it.plain) it.plain(h);
    else actions::dispatchers[slot](UNUSED_REFINEMENTS.data());
    return true;
}

// find and select in a block only compare the value they look for with its cells, whatever
// that value is (find styled 'size-x): they change nothing a code is made from.
[[gnu::noinline]] bool finds_in_block(const CodeItem& it, uint32_t t) {
    const uint32_t slot = callable_slot(&it.op);
    return t == TYPE_BLOCK && (slot == uint32_t(ACT_FIND) || slot == uint32_t(ACT_SELECT));
}

// The common calls on a map! that read no frame record and no near and raise nothing, run
// without the program's frame records and near written: a select or find of a string!, and
// a put of one that the map holds already (the key is hashed and compared by its
// characters, nothing is allocated, and the result's cell has its room on the value stack).
// Runs the call, as run_native_call would run it, and returns true; false, with nothing
// done, for any other (a put of a new key adds it, which allocates). Only the calls of
// select, find and put come here (native_map_call, their instructions' handler, which runs
// it in place: the call and its saved registers cost more than its tests): the others pay
// nothing for it.
// The item's action keeps the code on a map! and has a common call there, which
// flat_special_handlers' caller checked when it gave the instruction its handler.
[[gnu::always_inline]] inline bool run_map_quietly(const CodeItem& it, uint32_t n) {
    if (n < 2 || type_of(stack::base) != TYPE_MAP || type_of(stack::base + 1) != TYPE_STRING || tracer::active ||
        stack::top >= stack::limit)
        return false;
    for (uint32_t i = 2; i < n; i++)
        if (!in_types(CODE_KEEPING_VALUES, type_of(stack::base + i))) return false;
    const int action = int(callable_slot(&it.op));
    // A map!'s table and its key/value block.
    const uint32_t table = series_extra(stack::base), block = series_node(stack::base);
    if (action == ACT_SELECT) {
        if (const Cell* v = hashtable::map_select_value(table, block, stack::base + 1)) stack::set_result(v);
        else {
            set_none(stack::base);
            stack::keep_result_slot();
        }
        return true;
    }
    if (action == ACT_FIND) {
        it.plain(actions::handler_of(TYPE_MAP, action));
        return true;
    }
    if (action == ACT_PUT && n >= 3 && hashtable::map_put_present(table, block, stack::base + 1, stack::base + 2)) {
        stack::set_result(stack::base + 2);
        return true;
    }
    return false;
}

// A call of a native or action whose frame holds its arguments: run as run_gathered runs it,
// the program's frames and errors' near written first. An action that changes nothing a
// code was made from leaves the epoch where it was, and runs its common call (every
// refinement is unused, and its series is no port) straight to its type's handler; so do
// the calls run_keeping_code takes.
[[gnu::noinline]] void run_native_call(FlatState* s, const FlatIns* pc, const CodeItem& it) {
    flat_leave_quick(s, pc);
    const uint32_t n = uint32_t(stack::top - stack::base);
    // (A native without arguments has no cell at the base: its type is not read.)
    const uint32_t t = n ? type_of(stack::base) : TYPE_UNSET;
    if (in_types(it.keeps_code, t) && !tracer::active) {
        uint32_t i = 1;
        while (i < n && in_types(CODE_KEEPING_VALUES, type_of(stack::base + i))) i++;
        if (i == n || finds_in_block(it, t)) {
            const int action = int(callable_slot(&it.op));
            if (actions::Handler h = actions::handler_of(t, action); h && it.plain) it.plain(h);
            else actions::dispatchers[action](UNUSED_REFINEMENTS.data());
            return;
        }
    } else if ((t == TYPE_BLOCK || t == TYPE_DATATYPE) && !tracer::active && run_keeping_code(it, t, n)) {
        return;
    }
    run_callable(&it.op, UNUSED_REFINEMENTS.data());
}

// The cell a plain argument reads when it is a word (of a series-held context, or of a
// running function) or a literal, as run_call_arg reads them; nullptr for any other
// expression, and for a running function's word that has no value cell.
[[gnu::always_inline]] inline const Cell* word_or_literal_arg(const CodeExpr& e) {
    if (e.eval == &chain_one<AT_VALUES>) return context::values_slot(e.itemp->a, e.itemp->b);
    if (e.eval == &chain_one<AT_STACK>) return context::stack_slot(context::record(e.itemp->a), e.itemp->b);
    if (e.eval == &chain_one<AT_LITERAL>) return &e.itemp->cell;
    return nullptr;
}

// A select of a string! in a map!, its two arguments words or literals (F_NATIVE_PURE of a
// select the lowering marked CodeItem::select_text, select_map_call), run before its frame
// would open, and without it: its result at the cell where the frame's base would have
// been, the top above it, as closing the frame leaves them. The lookup reads no frame and
// raises nothing (run_map_quietly), so the frame it skips was never seen; the arguments are
// only read, and their types are those the action takes. false, with nothing done, for any
// other call (run as before: its frame, its arguments, the quiet calls or the common one).
[[gnu::always_inline]] inline bool select_in_map_without_frame(Code* code, const CodeItem& it) {
    if (tracer::active || !code_current(code) || !guard_holds(it)) return false;
    const Cell* map = word_or_literal_arg(*it.argp[0]);
    if (!map || type_of(map) != TYPE_MAP || !call_arg_fits(it, 0, TYPE_MAP)) return false;
    const Cell* key = word_or_literal_arg(*it.argp[1]);
    if (!key || type_of(key) != TYPE_STRING || !call_arg_fits(it, 1, TYPE_STRING)) return false;
    // (The frame's two arguments would leave the top at result + 2: the quiet call wants a
    // cell of room above them.)
    Cell* result = stack::top;
    if (result + 2 >= stack::limit) return false;
    if (const Cell* v = hashtable::map_select_value(series_extra(map), series_node(map), key)) *result = *v;
    else set_none(result);
    stack::top = result + 1;
    return true;
}

// A call of select, find or put in its frame: the arguments as F_NATIVE_PURE and
// F_NATIVE_LAST take them, then on a map! the quiet common calls (run_map_quietly), else
// run_native_call. nullptr when the call is done, else where the walker goes on.
template <bool Last>
[[gnu::always_inline]] inline Next map_call_in_frame(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if constexpr (Last) {
        check_call_arg(s, pc, it, callable::call_arity(it.info) - 1, stack::top - 1);
    } else {
        if (const FlatIns* to = native_frame_args<false>(s, code, ins, pc)) return to;
    }
    if (run_map_quietly(it, uint32_t(stack::top - stack::base))) return nullptr;
    run_native_call(s, pc, it);
    return nullptr;
}

// map_call_in_frame of an F_NATIVE_PURE, out of line (native_map_call's and
// select_map_call's tail).
[[gnu::noinline]] Next pure_map_call_in_frame(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    return map_call_in_frame<false>(s, code, ins, pc);
}

// F_NATIVE_PURE of a select marked CodeItem::select_text (native_map_call hands it over):
// the lookup without the frame (select_in_map_without_frame; pc + 1, the call done), else
// pure_map_call_in_frame. Apart from both, so that each keeps only the registers of its own
// work.
[[gnu::noinline]] Next select_map_call(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    if (select_in_map_without_frame(code, *static_cast<const CodeItem*>(pc->p))) return pc + 1;
    return pure_map_call_in_frame(s, code, ins, pc);
}

// F_NATIVE_PURE (Last false) or F_NATIVE_LAST (Last true) of a call of select, find or put
// (flat_special_handlers gives them this handler): F_NATIVE_LAST runs map_call_in_frame; an
// F_NATIVE_PURE goes on in select_map_call when it is a select marked select_text, else in
// pure_map_call_in_frame (each a tail call, so that this saves no registers). nullptr when
// the call is done in its frame, else where the program goes on (pc + 1: done without a
// frame). Out of the dispatch loop, which keeps its registers for the other calls.
template <bool Last>
[[gnu::noinline]] Next native_map_call(FlatState* s, Code* code, const FlatIns* ins, const FlatIns* pc) {
    if constexpr (Last) {
        return map_call_in_frame<true>(s, code, ins, pc);
    } else {
        if (static_cast<const CodeItem*>(pc->p)->select_text) return select_map_call(s, code, ins, pc);
        return pure_map_call_in_frame(s, code, ins, pc);
    }
}

// A return or exit aimed at a function whose body ended lands (run_function).
[[gnu::always_inline]] inline void land_call() {
    if (stack::pending == stack::LEVEL_RETURN || stack::pending == stack::LEVEL_EXIT) {
        if (stack::pending == stack::LEVEL_RETURN) *stack::base = stack::unwind_value;
        else set_unset(stack::base);
        stack::pending = stack::LEVEL_NONE;
        stack::top = stack::base + 1;
    }
}

// An unwinding that came as an exception into the loop (from a callback, a native, the
// walker): where the loop goes on, in run *s (which may change), or nullptr when it leaves
// every run of the loop (the caller rethrows). landing: a return landed in a compiled call,
// which goes on at call_landed.
[[gnu::noinline]] const FlatIns* flat_caught(FlatState*& s, FlatState* own, bool& landing) {
    // A break or continue stops at the innermost loop run in place, in this run or in a
    // caller's the unwinding goes out to (LoopFrame::guard).
    if (stack::pending == stack::LEVEL_BREAK || stack::pending == stack::LEVEL_CONTINUE) {
        while (s->loop < 0 && s != own) s = flat_pop(s);
        if (s->loop < 0) return nullptr;
        FlatSlot& ls = s->slot[s->loop];
        ls.loop_state().restore();
        return s->code->flat.data() + ls.resume;
    }
    // A return or exit lands in the innermost compiled call of this loop, whose body it
    // leaves first; any other unwinding leaves every run of the loop.
    if (s != own && (stack::pending == stack::LEVEL_RETURN || stack::pending == stack::LEVEL_EXIT)) {
        land_return(&static_cast<const CodeItem*>(s->ret->p)->op);
        const FlatIns* at = s->ret;
        s = flat_pop(s);
        landing = true;
        return at;
    }
    while (s != own) s = flat_pop(s);
    return nullptr;
}

// ---- the dispatch loop ----

// Runs a compiled block's program (run_block on the fast route). Dispatch is threaded: each
// instruction jumps to the next one's handler through a table of label addresses, and each
// label hands its instruction to the handler above of the same name. A call of a function
// whose body is compiled runs that body's program in the same loop, as a run of its own
// (FlatState), so that deep recursions take no native frames; the loop keeps the switching
// between runs itself (a top block's exit, call_enter, call_landed).
//
// Two things hold inside the loop. It runs only on the fast route (the walker's general route,
// taken while a tracer runs or with the fast paths off, never enters it), so `tracer::active`
// alone tells when a tracer started. And the native stack does not grow in it: its entry
// (run_compiled) found room there, and what handlers call that may recurse (the walker,
// natives, a nested run_flat) guards its own; so handlers leave out the walker's per-call
// native stack guard.
[[gnu::flatten]] void run_flat(Code* code, const Cell& block, bool pass, uint32_t from) {
    static const void* const handlers[] = {
        &&f_enter, &&f_exit, &&f_walk, &&f_next, &&f_step_pure, &&f_step_expr, &&f_step_set, &&f_set_end,
        &&f_step_cond, &&f_cond_framed, &&f_cond_close, &&f_step_return, &&f_push_operand, &&f_push_pure_paren,
        &&f_op_inline, &&f_op_open, &&f_op_close, &&f_expr_end, &&f_paren_expr, &&f_paren_pure,
        &&f_paren_close, &&f_call_open, &&f_arg_pure, &&f_arg_start, &&f_arg_check, &&f_call_run, &&f_call_pure,
        &&f_paren1_close, &&f_step_end, &&f_step_loop, &&f_loop_round, &&f_loop_round_after,
        &&f_loop_cond_after, &&f_loop_cond_plain, &&f_loop_after, &&f_loop_finish, &&f_loop_close,
        &&f_native_pure, &&f_native_run, &&f_native_open, &&f_native_last, &&f_loop_rounds_plain,
        &&f_while_rounds_plain, &&f_loop_body_exit, &&f_any_open, &&f_any_expr, &&f_any_pure, &&f_any_test,
        &&f_any_close, &&f_foreach_round, &&f_call_return,
    };
    static_assert(sizeof handlers / sizeof handlers[0] == F_CALL_RETURN + 1, "one handler per instruction");
    if (!code) {
        // flat_handlers: the table, for the programs' instructions (made before any runs), and
        // the handlers of those known current where they stand (flat_current_handlers).
        handler_table = handlers;
        static const void* current[F_CALL_RETURN + 1];
        std::copy(std::begin(handlers), std::end(handlers), current);
        current[F_CALL_PURE] = &&f_call_pure_cur;
        current[F_STEP_COND] = &&f_step_cond_cur;
        current[F_OP_OPEN] = &&f_op_open_cur;
        current_handler_table = current;
        // Label addresses live as long as the program: not the dangling pointer GCC takes
        // them for.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        top_exit_handler = &&f_exit_top;
        nested_exit_handler = &&f_exit_nested;
        native_pure_map_handler = &&f_native_pure_map;
        native_last_map_handler = &&f_native_last_map;
        repeat_body_exit_handler = &&f_repeat_body_exit;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        call_returned_ins.op = F_CALL_RETURN;
        call_returned_ins.handler = handlers[F_CALL_RETURN];
        return;
    }
    FlatState own;
    own.code = code;
    own.ret = nullptr;
    own.parent = nullptr;
    own.fbase = stack::ftop;
    own.frames_real = nullptr;
    own.block = block;
    own.pass = pass;
    own.loop = -1;
    own.entry_position = error::saved_position();
    FlatState* s = &own;
    const FlatIns* ins = code->flat.data();
    const FlatIns* pc = ins;
    const CodeItem* call = nullptr;   // the call being made, from its instruction to call_enter
    bool landing = false;             // a return landed by flat_caught: the call goes on
#define FLAT_DISPATCH() goto* pc->handler
#define FLAT_GO(next)    \
    do {                 \
        pc = (next);     \
        FLAT_DISPATCH(); \
    } while (0)
    if (from != FROM_HEAD) {
        // A plain block that run_plain could not finish goes on here from the step at from
        // (F_ENTER's work, then that step).
        own.caller_base = stack::base;
        own.b0 = stack::top;
        stack::base = stack::top;
        code_safe_point();
        own.slot[0].end = code->seqs[0].end;
        pc = ins + flat_goto(own, 0, from);
    }
    for (;;) {
        try {
            if (landing) {
                landing = false;
                goto call_landed;
            }
            FLAT_DISPATCH();

f_enter:            FLAT_GO(x_enter(s, ins, pc));
f_exit:             if (__builtin_expect(pc->b != 0, 0)) goto top_exit;
f_exit_nested:      FLAT_GO(x_exit_nested(s, ins, pc));
f_exit_top:         goto top_exit;
f_walk:             FLAT_GO(ins + flat_walk(*s, *pc));
f_next:             FLAT_GO(x_next(s, pc));
f_step_pure:        FLAT_GO(x_step_pure(s, code, ins, pc));
f_step_expr:        FLAT_GO(x_step_expr<false>(s, code, ins, pc));
f_step_set:         FLAT_GO(x_step_expr<true>(s, code, ins, pc));
f_set_end:          FLAT_GO(x_set_end(s, code, ins, pc));
f_step_end:         FLAT_GO(x_step_end(s, code, ins, pc));
f_step_cond:        FLAT_GO(x_step_cond(s, code, ins, pc));
f_cond_framed:      FLAT_GO(x_cond_framed(s, code, ins, pc));
f_cond_close:       FLAT_GO((flat_construct_close<CodeCond, true>(*s, ins, *pc)));
f_step_return:      FLAT_GO(x_step_return(s, code, ins, pc));
f_push_operand:     FLAT_GO(x_push_operand(s, ins, pc));
f_push_pure_paren:  FLAT_GO(x_push_pure_paren(s, code, ins, pc));
f_op_inline:        FLAT_GO(x_op_inline(s, code, ins, pc));
f_op_open:          FLAT_GO(x_op_open(s, code, ins, pc));
f_op_close:         FLAT_GO(x_op_close(s, pc));
f_expr_end:         FLAT_GO(x_expr_end(s, code, ins, pc));
f_paren_expr:       FLAT_GO(x_paren_expr(s, code, ins, pc));
f_paren_pure:       FLAT_GO(x_paren_pure(s, code, ins, pc));
f_paren_close:      close_paren(*s, *pc);
                    FLAT_GO(pc + 1);
f_paren1_close:     FLAT_GO(x_paren1_close(s, code, ins, pc));
f_call_open:        FLAT_GO(x_call_open(s, code, ins, pc));
f_arg_pure:         FLAT_GO(x_arg_pure(s, code, ins, pc));
f_arg_start:        FLAT_GO(x_arg_start(s, code, ins, pc));
f_arg_check:        FLAT_GO(x_arg_check(s, pc));
f_call_run:         call = static_cast<const CodeItem*>(pc->p);
                    push_locals(callable::call_locals(call->info));
                    (stack::ftop - 1)->header |= stack::FRAME_RETURN_TARGET;
                    goto call_enter;
f_call_pure:        if (const FlatIns* to = x_call_pure(s, code, ins, pc); __builtin_expect(to != nullptr, 0)) FLAT_GO(to);
                    call = static_cast<const CodeItem*>(pc->p);
                    goto call_enter;
f_native_pure:      if (const FlatIns* to = native_frame_args<false>(s, code, ins, pc); __builtin_expect(to != nullptr, 0)) FLAT_GO(to);
                    run_native_call(s, pc, *static_cast<const CodeItem*>(pc->p));
                    goto call_done;
// (Marked unlikely so that the layout puts call_done right after F_NATIVE_LAST's call, the
// commoner way there, rather than after this one's: a jump less for each such call.)
f_native_run:       [[unlikely]] run_native_call(s, pc, *static_cast<const CodeItem*>(pc->p));
                    goto call_done;
f_native_open:      if (const FlatIns* to = native_frame_args<true>(s, code, ins, pc); __builtin_expect(to != nullptr, 0)) FLAT_GO(to);
                    FLAT_GO(pc + 1);
f_native_last:      call = static_cast<const CodeItem*>(pc->p);
                    check_call_arg(s, pc, *call, callable::call_arity(call->info) - 1, stack::top - 1);
                    run_native_call(s, pc, *call);
                    goto call_done;
// F_NATIVE_PURE and F_NATIVE_LAST of a call of select, find or put (native_map_call).
f_native_pure_map:  if (const FlatIns* to = native_map_call<false>(s, code, ins, pc)) FLAT_GO(to);
                    goto call_done;
f_native_last_map:  if (const FlatIns* to = native_map_call<true>(s, code, ins, pc)) FLAT_GO(to);
                    goto call_done;
f_step_loop:        FLAT_GO(x_step_loop(s, code, ins, pc));
f_loop_round:       FLAT_GO(x_loop_round(s, code, ins, pc));
f_loop_rounds_plain: FLAT_GO(plain_repeat_rounds(s, code, ins, pc));
f_loop_round_after: FLAT_GO(x_loop_round_after(s, code, ins, pc));
f_loop_cond_after:  FLAT_GO(x_loop_cond_after(s, code, ins, pc));
f_loop_cond_plain:  FLAT_GO(x_loop_cond_plain(s, code, ins, pc));
f_while_rounds_plain: FLAT_GO(plain_while_rounds(s, code, ins, pc));
f_loop_after:       FLAT_GO(x_loop_after(s, code, ins, pc));
f_loop_body_exit:   end_block(s->b0 + pc->off, true);
                    pc = pc->jump();
                    FLAT_GO(x_loop_after(s, code, ins, pc));
f_repeat_body_exit: end_block(s->b0 + pc->off, true);
                    pc = pc->jump();
                    FLAT_GO(x_repeat_after(s, code, ins, pc));
f_loop_finish:      FLAT_GO(x_loop_finish(s, pc));
f_loop_close:       FLAT_GO((flat_construct_close<CodeLoop, false>(*s, ins, *pc)));
f_any_open:         FLAT_GO(x_any_open(s, code, ins, pc));
f_any_expr:         FLAT_GO(x_any_expr(s, code, ins, pc));
f_any_pure:         FLAT_GO(x_any_pure(s, code, ins, pc));
f_any_test:         FLAT_GO(x_any_test(s, ins, pc));
f_any_close:        FLAT_GO(x_any_close(s, pc));
f_foreach_round:    FLAT_GO(foreach_round(s, code, ins, pc));
f_call_return:      goto call_return;

f_step_cond_cur:    FLAT_GO(x_step_cond<false>(s, code, ins, pc));
f_call_pure_cur:    if (const FlatIns* to = x_call_pure<false>(s, code, ins, pc); __builtin_expect(to != nullptr, 0)) FLAT_GO(to);
                    call = static_cast<const CodeItem*>(pc->p);
                    goto call_enter;

f_op_open_cur:      FLAT_GO(x_op_open<false>(s, code, ins, pc));

top_exit:
    // The end of a run's top block: the outermost run returns; a compiled call's body ends
    // and its caller's run goes on after the call (call_landed, done here).
    if (!s->ret) {
        end_block(s->caller_base, s->pass);
        error::restore_position(s->entry_position);
        return;
    }
call_return:
    // (A return straight to its call comes here with its value at the body's base.) The
    // call's frame base takes the body's value; with nothing pending the call's frame then
    // closes at once (end_block and close_frame_keep in one).
    {
        Cell* result = s->caller_base;
        pc = s->ret;
        s = flat_pop(s);
        code = s->code;
        ins = code->flat.data();
        if (stack::pending == stack::LEVEL_NONE) {
            *result = *stack::base;
            stack::pop_frame_record();
            stack::top = result + 1;
            FLAT_GO(pc + 1);
        }
        end_block(result, true);
    }
    goto call_landed;

call_enter:
    // A call whose frame holds its arguments and locals; pc stays at its instruction until
    // the call has landed.
    if (tracer::active) {
        flat_leave(s, pc);
        run_callable(&call->op, UNUSED_REFINEMENTS.data());
        goto call_done;
    }
    if (Code* callee = enter_call(s, pc, *call)) {
        // The body's entry (its program's first instruction, F_ENTER of its top block), done
        // here. Its code was found current on the way in (runnable_body_code), so its first
        // step takes the handler that knows it (Code::entry_handler) unless a collection ran
        // at the entry's safe point.
        FlatState* run = flat_push(callee, pc, s);
        callee->runs++;
        s = run;
        code = callee;
        ins = code->flat.data();
        run->caller_base = stack::base;
        run->b0 = stack::top;
        stack::base = stack::top;
        run->slot[0].end = code->top_end;
        pc = ins->jump();
        if (__builtin_expect(memory::safe_point_due(), 0)) {
            flat_collect(run, ins);
            FLAT_DISPATCH();
        }
        goto* code->entry_handler;
    }
call_landed:
    land_call();
call_done:
    stack::close_frame_keep();
    if (stack::unwinding()) FLAT_GO(hand_over(s, ins, pc, pc->b, true));
    FLAT_GO(pc + 1);
        } catch (stack::Unwind&) {
            pc = flat_caught(s, &own, landing);
            if (!pc) throw;
            code = s->code;
            ins = code->flat.data();
        }
    }
#undef FLAT_GO
#undef FLAT_DISPATCH
}


}  // namespace

CodeRun* code_runs = nullptr;

void mark_running_codes() {
    auto mark = [](const Code* code) {
        for (const CodeSpan& span : code->spans) collector::mark_node_cells(span.node);
    };
    for (const CodeRun* run = code_runs; run; run = run->below) mark(run->code);
    for (const FlatState* run = flat_runs; run < flat_run_top; run++) mark(run->code);
}

bool code_in_call_runs(const Code* code) {
    // From the top: a recursion's runs of one code lie next to each other.
    for (const FlatState* run = flat_run_top; run > flat_runs;)
        if ((--run)->code == code) return true;
    return false;
}

void delete_dropped_code(Code* code) {
    if (!code_in_call_runs(code)) delete_code(code);
}

const void* const* flat_handlers() {
    if (!handler_table) {
        Cell none;
        set_none(&none);
        run_flat(nullptr, none, false);
    }
    return handler_table;
}

const void* const* flat_current_handlers() {
    flat_handlers();
    return current_handler_table;
}

FlatSpecialHandlers flat_special_handlers() {
    flat_handlers();
    return {top_exit_handler, nested_exit_handler, native_pure_map_handler, native_last_map_handler,
            repeat_body_exit_handler};
}

bool run_compiled_from(Code* code, const Cell& block, bool pass, uint32_t pos) {
    if (!code_has_room(code)) return false;
    CodeRun run(code);
    code->runs++;
    run_flat(code, block, pass, pos);
    return true;
}

bool run_compiled(Code* code, const Cell& block, bool pass) {
    if (!code_has_room(code)) return false;
    CodeRun run(code);
    code->runs++;
    if (code->plain) run_plain<false>(code, block, pass, nullptr, nullptr);
    else run_flat(code, block, pass);
    return true;
}

}  // namespace zel::interp
