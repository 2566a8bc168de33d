// The pieces of evaluation the walker (interpreter.cpp) and compiled blocks (code_build.cpp,
// code_run.cpp) share: the native stack guard, word look-ups, the fast numeric ops, the type
// masks that say what is plain, and the walker's entries that compiled code hands work to.
// Internal to the interpreter: nothing outside core/interpreter.cpp and core/code_*.cpp
// includes it.
#pragma once
#include <array>
#include <cstdint>
#include <emmintrin.h>

#include "core/actions.h"
#include "core/callable.h"
#include "core/cell.h"
#include "core/conditionals.h"
#include "core/context_slots.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/typeset_bits.h"
#include "core/memory.h"
#include "core/native_table.h"
#include "core/stack.h"
#include "core/tracer.h"
#include "core/word.h"

namespace zel::interp {

using memory::buf;

extern char* native_stack_floor;   // below this address the guard raises stack-overflow

[[noreturn, gnu::noinline, gnu::cold]] void raise_native_overflow();

// The stack pointer, read directly: taking a local's address would force a stack slot, and
// the frame address would force a frame pointer into every caller.
[[gnu::always_inline]] inline char* native_stack_pointer() {
#if defined(__x86_64__)
    char* sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    char here;
    char* volatile sp = &here;
    return sp;
#endif
}

// The native stack guard, inline: taken once per call (every native recursion through Zel
// code passes a call) and per paren (parens nest without one), not per block.
[[gnu::always_inline]] inline void guard_native_stack() {
    if (native_stack_pointer() < native_stack_floor) raise_native_overflow();
}

inline Cell* code_at(uint32_t node, uint32_t i) { return buf(node)->cells() + i; }

// The value cell of a word, with the common cases inline (the general look-up raises).
inline Cell* word_value(const Cell* w) {
    if (Cell* c = context::word_slot(w)) return c;
    return word::value_cell(w);
}

inline Cell* word_value_or_null(const Cell* w) {
    return context::has_slot(w) ? context::bound_slot(w) : word::value_or_null(w);
}


// True when the next block evaluated takes the general route.
inline bool general_route() { return tracer::active || !fast_paths; }


// Raises script/expect-arg for argument arg_no of fn (named name) holding a value of type.
[[noreturn]] void raise_arg_type(const Cell* fn, const Cell* name, int32_t arg_no, uint32_t type);

// The built-in arithmetic and comparison ops on two integers (or two floats for add,
// subtract and multiply) are computed inline: the op's frame is still opened, so errors and
// stack traces name it, but argument gathering and action dispatch are skipped.
enum FastOp { FAST_NONE, FAST_ADD, FAST_SUB, FAST_MUL, FAST_DIV, FAST_REM, FAST_EQ, FAST_NE, FAST_LT, FAST_GT, FAST_LE, FAST_GE };

// A fast op is one action or native, so the types its first argument takes are the same for
// every op! of that kind: the first check of a kind reads them from the arguments' cache and
// keeps them here.
struct FastOpLeft {
    Cell types;
    bool known;
};
extern FastOpLeft fast_op_left[FAST_EQ];
bool op_left_fits_slow(FastOp k, const Cell* op, uint32_t type);
// True when the left operand of a fast op (op: its op! value) is of a type its first argument
// takes. The general gathering checks an infix left operand before it evaluates the right
// one, so the fast routes check it first too: a wrong left operand raises expect-arg before
// anything on the right runs. Numbers always fit, and so does anything for the comparisons.
[[gnu::always_inline]] inline bool op_left_fits(FastOp k, const Cell* op, uint32_t type) {
    if (type == TYPE_INTEGER || type == TYPE_FLOAT || k >= FAST_EQ) return true;
    if (k != FAST_NONE && fast_op_left[k].known) return typeset_bits::has(&fast_op_left[k].types, type);
    return op_left_fits_slow(k, op, type);
}

// The fast op of each action number and native slot (FAST_NONE for the others), so that
// classifying an op is one table read.
struct FastOpTables {
    FastOp by_action[ACTION_COUNT + 1] = {};
    FastOp by_native[natives::SLOT_COUNT + 1] = {};
    constexpr FastOpTables() {
        by_action[ACT_ADD] = FAST_ADD;
        by_action[ACT_SUBTRACT] = FAST_SUB;
        by_action[ACT_MULTIPLY] = FAST_MUL;
        by_action[ACT_DIVIDE] = FAST_DIV;
        by_action[ACT_REMAINDER] = FAST_REM;
        by_native[natives::CORE_SLOT_EQUAL] = FAST_EQ;
        by_native[natives::CORE_SLOT_NOT_EQUAL] = FAST_NE;
        by_native[natives::CORE_SLOT_LESSER] = FAST_LT;
        by_native[natives::CORE_SLOT_GREATER] = FAST_GT;
        by_native[natives::CORE_SLOT_LESSER_OR_EQUAL] = FAST_LE;
        by_native[natives::CORE_SLOT_GREATER_OR_EQUAL] = FAST_GE;
    }
};
constexpr FastOpTables FAST_OPS;

[[gnu::always_inline]] inline FastOp fast_op_of(const Cell* op) {
    uint32_t source = op_source_type(op);
    uint32_t slot = callable_slot(op);
    if (source == TYPE_ACTION) return slot <= uint32_t(ACTION_COUNT) ? FAST_OPS.by_action[slot] : FAST_NONE;
    if (source == TYPE_NATIVE) return slot <= uint32_t(natives::SLOT_COUNT) ? FAST_OPS.by_native[slot] : FAST_NONE;
    return FAST_NONE;
}

// An integer written as a whole cell in one store, where its cell is copied whole right after
// (an op's value passed to its caller's cell): a 16-byte load that spans several smaller stores
// waits for them to reach the cache instead of being forwarded from them. It takes two
// instructions more than set_integer, so the paths that no such copy follows keep that.
[[gnu::always_inline]] inline void store_integer(Cell* out, int32_t v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_setr_epi32(int(TYPE_INTEGER), 0, v, 0));
}

// A fast op on two integers, its result in out; false when the general path must decide
// (a zero divisor, the one overflowing quotient: it raises their errors).
[[gnu::always_inline]] inline bool fast_integers(FastOp k, int32_t x, int32_t y, Cell* out) {
    int32_t r;
    switch (k) {
        case FAST_ADD:
            if (__builtin_add_overflow(x, y, &r)) set_float(out, double(x) + double(y)); else set_integer(out, r);
            return true;
        case FAST_SUB:
            if (__builtin_sub_overflow(x, y, &r)) set_float(out, double(x) - double(y)); else set_integer(out, r);
            return true;
        case FAST_MUL:
            if (__builtin_mul_overflow(x, y, &r)) set_float(out, double(x) * double(y)); else set_integer(out, r);
            return true;
        case FAST_DIV:
        case FAST_REM:
            if (y == 0 || (y == -1 && x == INT32_MIN)) return false;
            if (k == FAST_REM) set_integer(out, x % y);
            else if (x % y == 0) set_integer(out, x / y);
            else set_float(out, double(x) / double(y));
            return true;
        case FAST_EQ: set_logic(out, x == y); return true;
        case FAST_NE: set_logic(out, x != y); return true;
        case FAST_LT: set_logic(out, x < y); return true;
        case FAST_GT: set_logic(out, x > y); return true;
        case FAST_LE: set_logic(out, x <= y); return true;
        case FAST_GE: set_logic(out, x >= y); return true;
        default: return false;
    }
}

// Computes a fast op on the two stack operands a and b (the result replaces a); false when
// the operand types need the general path.
[[gnu::always_inline]] inline bool fast_compute(FastOp k, Cell* a, const Cell* b) {
    uint32_t ta = type_of(a), tb = type_of(b);
    if (ta == TYPE_INTEGER && tb == TYPE_INTEGER) return fast_integers(k, int_value(a), int_value(b), a);
    if (ta == TYPE_FLOAT && tb == TYPE_FLOAT) {
        double x = float_value(a), y = float_value(b);
        switch (k) {
            case FAST_ADD: set_float(a, x + y); return true;
            case FAST_SUB: set_float(a, x - y); return true;
            case FAST_MUL: set_float(a, x * y); return true;
            default: return false;
        }
    }
    return false;
}

// The types that do not evaluate to themselves (words, paths, parens, callables), and those
// of a word's value that stop it being a plain operand; one bit per type id (all below 64),
// so each classification is a shift and a test.
constexpr uint64_t type_bit(uint32_t t) { return uint64_t(1) << t; }
// Whether type t is in a mask of type bits; false for a type byte beyond the table (a cell
// that holds no value, such as a stack cell above the top).
constexpr bool in_types(uint64_t mask, uint32_t t) { return t < 64 && ((mask >> t) & 1); }
constexpr uint64_t ACTIVE_TYPES =
    type_bit(TYPE_WORD) | type_bit(TYPE_SET_WORD) | type_bit(TYPE_LIT_WORD) | type_bit(TYPE_GET_WORD) |
    type_bit(TYPE_PAREN) | type_bit(TYPE_PATH) | type_bit(TYPE_GET_PATH) | type_bit(TYPE_LIT_PATH) |
    type_bit(TYPE_SET_PATH) | type_bit(TYPE_ISSUE) | type_bit(TYPE_NATIVE) | type_bit(TYPE_ACTION) |
    type_bit(TYPE_FUNCTION) | type_bit(TYPE_ROUTINE) | type_bit(TYPE_OP);
constexpr uint64_t NOT_PLAIN_VALUE_TYPES = type_bit(TYPE_UNSET) | type_bit(TYPE_OP) | type_bit(TYPE_NATIVE) |
                                           type_bit(TYPE_ACTION) | type_bit(TYPE_FUNCTION) | type_bit(TYPE_ROUTINE);
static_assert(TYPE_TABLE_SIZE <= 64, "type masks hold one bit per type id");

// True for the types that evaluate to themselves.
[[gnu::always_inline]] inline bool is_inert_type(uint32_t t) { return !((ACTIVE_TYPES >> t) & 1); }

// Pushes the local cells of a function: false for /local, then none for each local word
// (n counts /local itself; 0 when there are no locals).
inline void push_locals(int32_t n) {
    if (n <= 0) return;
    set_logic(stack::push(), false);
    for (int32_t k = 1; k < n; k++) stack::push_none();
}

// The value of a code cell that needs no evaluation: a literal, or a word holding a plain
// value (not unset, not a callable or op); nullptr otherwise.
[[gnu::always_inline]] inline const Cell* plain_value(const Cell* c) {
    if (type_of(c) == TYPE_WORD) {
        const Cell* v = word_value_or_null(c);
        if (v && ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1)) return nullptr;
        return v;
    }
    return is_inert_type(type_of(c)) ? c : nullptr;
}

// The refinement positions of a native call that uses none of its (at most 64) refinements.
constexpr auto UNUSED_REFINEMENTS = [] {
    std::array<int32_t, 64> refs{};
    refs.fill(-1);
    return refs;
}();

// Ends a block's evaluation: its result (at the block's base) goes to the caller's result
// slot (pass) or stays pushed as the caller's next value.
[[gnu::always_inline]] inline void end_block(Cell* caller_base, bool pass) {
    Cell* result = stack::base;
    stack::base = caller_base;
    if (pass) {
        *caller_base = *result;
        stack::top = caller_base + 1;
    } else {
        stack::top = result + 1;
    }
}

// if, unless and either: the commonest natives, with a condition and block arguments. Their
// arguments are gathered here without the general walk: a block literal is pushed as it is.
inline bool is_conditional_native(uint32_t slot) {
    return slot == natives::CORE_SLOT_IF || slot == natives::CORE_SLOT_UNLESS || slot == natives::CORE_SLOT_EITHER;
}

// ---- the walker's entries for compiled code (each may evaluate anything) ----

// One step of a block (an expression at the block's level) from pos; pushes its value and
// returns the position after it.
uint32_t walk_step(uint32_t node, uint32_t pos, uint32_t end);
// One whole expression from pos (its infix calls included); pushes its value.
uint32_t walk_expression(uint32_t node, uint32_t pos, uint32_t end);
// An op's right operand from pos (no infix calls after it); pushes its value.
uint32_t walk_operand(uint32_t node, uint32_t pos, uint32_t end);
// The infix calls that follow an expression whose value so far is at start.
uint32_t walk_more(uint32_t node, uint32_t pos, uint32_t end, Cell* start);
// The value of a paren (not a code cell: a local copy, guarded while the paren runs), pushed.
void walk_paren_value(const Cell* paren);
// Runs a callable with its arguments gathered in the current frame (natives, actions,
// routines, functions).
void run_callable(const Cell* fn, const int32_t* refs);
// Lands a return or exit that came as an exception in the call of fn (or rethrows).
void land_return(const Cell* fn);
// eval_block for a function's body (passes its value).
void eval_function_body(const Cell* body);

}  // namespace zel::interp
