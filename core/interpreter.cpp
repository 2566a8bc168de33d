// The interpreter (see interpreter.h).
#include "core/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/actions.h"
#include "core/callable.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/routines.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/tracer.h"
#include "core/typeset_bits.h"
#include "core/word.h"
#include "core/conditionals.h"
#include "core/loop_rounds.h"
#include "core/native_table.h"

namespace zel::interp {

bool tracing = false;
uint64_t code_epoch = 1;

namespace {
bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}
}  // namespace

bool fast_paths = !env_flag("ZEL_NO_FAST_PATHS");
bool code_cache = !env_flag("ZEL_NO_CODE_CACHE");

using memory::buf;
using stack::FRAME_INTERPRETER;

namespace {

char* native_stack_floor = nullptr;   // below this address the guard raises stack-overflow

[[gnu::noinline, gnu::cold]] void raise_native_overflow() { error::raise(error::ERR_INTERNAL_STACK_OVERFLOW); }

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

// The value cell of a word, with the common cases inline.
inline Cell* word_value(const Cell* w) {
    uint32_t ctx = word_context(w);
    int32_t idx = word_index(w);
    if (ctx && idx >= 0) {
        const Cell* rec = buf(ctx)->cells();
        if (ctx_on_stack(rec)) {
            if (ctx_values(rec)) return stack::bottom + (ctx_values(rec) - 1) + idx;
        } else {
            return buf(ctx_values(rec))->cells() + idx;
        }
    }
    return word::value_cell(w);
}

inline Cell* word_value_or_null(const Cell* w) {
    uint32_t ctx = word_context(w);
    int32_t idx = word_index(w);
    if (ctx && idx >= 0) {
        const Cell* rec = buf(ctx)->cells();
        if (ctx_on_stack(rec)) return ctx_values(rec) ? stack::bottom + (ctx_values(rec) - 1) + idx : nullptr;
        return buf(ctx_values(rec))->cells() + idx;
    }
    return word::value_or_null(w);
}

struct CallSite {
    uint32_t node;        // the code block
    uint32_t end;
    uint32_t path_node;   // refinements named in a path (0: none)
    uint32_t path_index;  // first refinement element
    const Cell* path;     // the path value (errors)
};

// The evaluator comes in two instances, chosen once per block (eval_block, eval_next, apply):
// G false is the fast route (inline shortcuts for plain values, fast numeric ops, simple
// calls and the conditionals; no tracer tests); G true is the general route, which takes
// every value through eval_primary and the general argument walk and sends the tracer's
// events. The general route runs while a tracer is active, and always when the fast paths
// are switched off (ZEL_NO_FAST_PATHS=1), so the whole suite can prove both routes equal.
template <bool G> uint32_t eval_expr(uint32_t node, uint32_t pos, uint32_t end, bool sub);
// eval_block for a function's body (passes its value): compiled on its first call.
void eval_function_body(const Cell* body);
template <bool G> uint32_t eval_path(uint32_t node, uint32_t pos, uint32_t end, const Cell* path, int mode);
template <bool G> uint32_t dispatch_call(const Cell* fn, const Cell* name, const CallSite& site, uint32_t pos, Cell* left);

// True when the next block evaluated takes the general route.
inline bool general_route() { return tracer::active || !fast_paths; }

enum PathMode { PATH_EVAL = 0, PATH_GET = 1, PATH_SET = 2 };

[[noreturn]] void raise_arg_type(const Cell* fn, const Cell* name, int32_t arg_no, uint32_t type) {
    Cell arg_word;
    callable::argument_word(&arg_word, fn, arg_no);
    error::raise_expect_arg(name, type, &arg_word);
}

// The position in a function's spec cache of the refinement spelled as word (compared
// canonically); raises script/no-refine with the function's name when there is none.
uint32_t refinement_position(uint32_t cache, const Cell* name, const Cell* word) {
    uint32_t n = buf(cache)->cell_count();
    for (uint32_t k = 0; k < n; k++) {
        const Cell* c = code_at(cache, k);
        if (type_of(c) == TYPE_REFINEMENT && symbol::same_canonical(word_symbol(c), word_symbol(word))) return k;
    }
    error::raise(error::ERR_SCRIPT_NO_REFINE, name, word);
}

// The spec position (arguments and refinements counted) of the cache entry at index at.
int32_t spec_position(uint32_t cache, uint32_t at) {
    int32_t n = 0;
    for (uint32_t q = 0; q < at; q++) {
        const Cell* c = code_at(cache, q);
        uint32_t qt = type_of(c);
        if ((qt == TYPE_TYPESET && arg_kind(c) != callable::ARG_RETURN) ||
            qt == TYPE_REFINEMENT)
            n++;
    }
    return n;
}

// Pushes the value of a paren (evaluated under a native frame named by sym).
void eval_paren(const Cell* paren, uint32_t name_sym) {
    guard_native_stack();
    stack::open_frame(name_sym, 0, stack::FRAME_NATIVE, FRAME_INTERPRETER);
    eval_block(paren, true);
    stack::close_frame_keep();
}

// Pushes one argument of kind k taken from the code; returns the next position.
template <bool G>
uint32_t fetch_argument(uint32_t kind, const CallSite& site, uint32_t pos, bool infix_call,
                        const Cell* fn, const Cell* name, int32_t arg_no, const Cell* typeset) {
    if (pos >= site.end || pos >= buf(site.node)->cell_count()) {
        if (kind == callable::ARG_LIT && typeset_bits::has(typeset, TYPE_UNSET)) {
            stack::push_unset();
            return pos;
        }
        Cell arg_word;
        callable::argument_word(&arg_word, fn, arg_no);
        error::raise(error::ERR_SCRIPT_NO_ARG, name, &arg_word);
    }
    switch (kind) {
        case callable::ARG_GET:
            stack::push_copy(code_at(site.node, pos));
            return pos + 1;
        case callable::ARG_LIT: {
            Cell c = *code_at(site.node, pos);
            uint32_t t = type_of(&c);
            if (t == TYPE_PAREN) eval_paren(&c, sym(SYM_PAREN));
            else if (t == TYPE_GET_WORD) stack::push_copy(word_value(&c));
            else if (t == TYPE_GET_PATH) eval_path<G>(site.node, pos + 1, site.end, &c, PATH_GET);
            else stack::push_copy(&c);
            return pos + 1;
        }
        default:
            return eval_expr<G>(site.node, pos, site.end, infix_call);
    }
}

// A return or exit that a callback could not pass on as a status arrives as an exception
// (interp::call_with_args). Every function frame is a return target, and a nearer target
// (a traced do) catches it first, so the first function body it leaves is its target: it
// lands there as the status would. The frames above go (the topmost frame of fn's context is
// this call's: deeper calls of fn would have caught it), the arguments base is the call's own
// again. Any other unwinding goes on up.
[[gnu::noinline, gnu::cold]] void land_return(const Cell* fn) {
    if (stack::pending != stack::LEVEL_RETURN && stack::pending != stack::LEVEL_EXIT) throw;
    stack::Frame* self = stack::ftop - 1;
    while (self >= stack::fbottom && !(self->kind() == stack::FRAME_CALL && self->func_ctx == callable_ctx(fn))) self--;
    if (self < stack::fbottom) throw;
    stack::unwind_frames_to(self + 1);
    stack::base = stack::bottom + (ctx_values(context::record(callable_ctx(fn))) - 1);
    stack::top = stack::base + 1;
}

// The tracer's epilog event of a function body. The unwinding the body started (its level,
// value and name) waits while the tracer runs, which may unwind inside itself.
[[gnu::noinline]] void send_epilog(const Cell* fn) {
    uint32_t level = stack::pending;
    Cell value = stack::unwind_value, name = stack::unwind_name;
    collector::RootGuard keep_value(&value), keep_name(&name);
    stack::pending = stack::LEVEL_NONE;
    Cell f = *fn, w;
    stack::calling_word(&w);
    tracer::send(tracer::EV_EPILOG, nullptr, -1, &f, &w);
    stack::unwind_value = value;
    stack::unwind_name = name;
    stack::pending = level;
}

// Saves the tracing flag and puts it back when the scope ends, by any route.
struct TraceFlagScope {
    bool saved = tracer::active;
    TraceFlagScope() = default;
    TraceFlagScope(const TraceFlagScope&) = delete;
    TraceFlagScope& operator=(const TraceFlagScope&) = delete;
    ~TraceFlagScope() { tracer::active = saved; }
};

// Runs fn with arguments already gathered in the current frame.
[[gnu::always_inline]] inline void run_gathered(const Cell* fn, const int32_t* refs) {
    switch (type_of(fn)) {
        // A native may change any series: compiled code compares its cells again after it.
        case TYPE_NATIVE:
            code_epoch++;
            natives::table[callable_slot(fn)](false, refs);
            code_epoch++;
            break;
        case TYPE_ACTION:
            code_epoch++;
            actions::dispatchers[callable_slot(fn)](refs);
            code_epoch++;
            break;
        case TYPE_ROUTINE: {
            routines::RoutineFn code = routines::code(fn);
            if (!code) error::raise(error::ERR_INTERNAL_NOT_DONE);
            code_epoch++;
            code(stack::base);
            code_epoch++;
            stack::top = stack::base + 1;
            break;
        }
        case TYPE_FUNCTION: {
            stack::enter_function_context(callable_ctx(fn));
            (stack::ftop - 1)->header |= stack::FRAME_RETURN_TARGET;
            Cell body = buf(callable_aux(fn))->cells()[callable::AUX_BODY];
            bool traced = false;
            // The trace and no-trace attributes change the tracing flag for the body only:
            // restored however the body ends, an error or thrown unwinding included.
            TraceFlagScope trace_scope;
            if (fn->header & callable::ATTR_TRACE) tracer::active = tracer::installed();
            if (fn->header & callable::ATTR_NO_TRACE) tracer::active = false;
            // Library functions are not stepped into: their bodies report nothing.
            if (tracer::active && !(type_of(&body) == TYPE_BLOCK && tracer::is_library_code(series_node(&body)))) {
                Cell f = *fn, w;
                stack::calling_word(&w);
                tracer::send(tracer::EV_PROLOG, nullptr, -1, &f, &w);
                traced = true;
            }
            if (type_of(&body) == TYPE_BLOCK) {
                try {
                    eval_function_body(&body);
                } catch (stack::Unwind&) {
                    land_return(fn);
                }
            } else {
                stack::set_result(&body);
            }
            if (traced && tracer::active) send_epilog(fn);
            if (stack::pending == stack::LEVEL_RETURN || stack::pending == stack::LEVEL_EXIT) {
                if (stack::pending == stack::LEVEL_RETURN) *stack::base = stack::unwind_value;
                else set_unset(stack::base);
                stack::pending = stack::LEVEL_NONE;
                stack::top = stack::base + 1;
            }
            break;
        }
        default:
            error::raise(error::ERR_INTERNAL_NOT_DONE);
    }
}

// The built-in arithmetic and comparison ops on two integers (or two floats for add,
// subtract and multiply) are computed inline: the op's frame is still opened, so errors and
// stack traces name it, but argument gathering and action dispatch are skipped.
enum FastOp { FAST_NONE, FAST_ADD, FAST_SUB, FAST_MUL, FAST_DIV, FAST_REM, FAST_EQ, FAST_NE, FAST_LT, FAST_GT, FAST_LE, FAST_GE };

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

// Evaluates, without recursion, the longest head of an expression made only of plain operands
// joined by the fast numeric ops (like n - 1 or i < 10) and pushes its value. Returns the
// position after that head, or 0 with nothing pushed when even the first operand needs the
// general evaluator. *complete tells whether the expression ends there; when not, the
// position is that of an op word whose right operand or operand types need the infix loop,
// which takes over with the value so far in place (it would have computed the same head the
// same way). Fast route only.
[[gnu::always_inline]] inline uint32_t plain_expr(uint32_t node, uint32_t pos, uint32_t end, bool* complete) {
    SeriesBuf* b = buf(node);
    if (end > b->cell_count()) end = b->cell_count();
    if (pos >= end) return 0;
    const Cell* cells = b->cells();
    const Cell* v = plain_value(cells + pos);
    if (!v) return 0;
    Cell acc = *v;
    uint32_t p = pos + 1;
    *complete = false;
    while (p < end && type_of(cells + p) == TYPE_WORD) {
        const Cell* op = word_value_or_null(cells + p);
        if (!op || type_of(op) != TYPE_OP) break;   // the expression ends at a word that is no op
        FastOp k = fast_op_of(op);
        if (k == FAST_NONE || p + 1 >= end) {
            stack::push_copy(&acc);
            return p;
        }
        const Cell* r = plain_value(cells + p + 1);
        if (!r || !fast_compute(k, &acc, r)) {
            stack::push_copy(&acc);
            return p;
        }
        p += 2;
    }
    *complete = true;
    stack::push_copy(&acc);
    return p;
}

inline uint32_t eval_full_expr(uint32_t node, uint32_t pos, uint32_t end);

template <bool G>
uint32_t gather_general_and_run(const Cell* fn, const Cell* name, const CallSite& site, uint32_t pos, bool infix);

// The refinement positions of a native call that uses none of its (at most 64) refinements.
constexpr auto UNUSED_REFINEMENTS = [] {
    std::array<int32_t, 64> refs{};
    refs.fill(-1);
    return refs;
}();

// Gathers the arguments of a call into the new frame and runs it. base is the first argument.
template <bool G>
[[gnu::always_inline]] inline uint32_t gather_and_run(const Cell* fn, const Cell* name, const CallSite& site, uint32_t pos, bool infix) {
    if (G) return gather_general_and_run<G>(fn, name, site, pos, infix);
    uint32_t t = type_of(fn);
    bool is_function = (t == TYPE_FUNCTION || t == TYPE_ROUTINE);
    uint32_t info = callable::call_info(fn);
    if ((info & (callable::CALL_SIMPLE | callable::CALL_PLAIN_HEAD)) && !site.path_node) {
        // Plain evaluated arguments only (of a native or action: those before its first
        // refinement, every refinement unused): the common case, without the general walk.
        uint32_t nargs = callable::call_arity(info);
        int32_t locals = callable::call_locals(info);
        // The type check of argument i (the cache is read only when the types are limited).
        auto check = [&](uint32_t i, uint32_t vt) {
            if ((info & callable::CALL_UNTYPED) && vt != TYPE_UNSET) return;
            if (!typeset_bits::has(code_at(callable::args_cache(fn), i), vt)) raise_arg_type(fn, name, int32_t(i), vt);
        };
        for (uint32_t i = 0; i < nargs; i++) {
            if (infix && i == 0) {
                check(0, type_of(stack::base));
                continue;
            }
            if (pos >= site.end || pos >= buf(site.node)->cell_count()) {
                Cell ts = *code_at(callable::args_cache(fn), i);
                fetch_argument<G>(callable::ARG_NORMAL, site, pos, infix, fn, name, int32_t(i), &ts);   // raises no-arg
            }
            pos = infix ? eval_expr<G>(site.node, pos, site.end, true) : eval_full_expr(site.node, pos, site.end);
            if (stack::unwinding()) return pos;
            check(i, type_of(stack::top - 1));
        }
        if (is_function) push_locals(locals);
        run_gathered(fn, UNUSED_REFINEMENTS.data());
        return pos;
    }
    return gather_general_and_run<G>(fn, name, site, pos, infix);
}

// The general walk of the arguments cache: refinements (also named in a path), get-word and
// lit-word arguments, locals.
template <bool G>
[[gnu::noinline]] uint32_t gather_general_and_run(const Cell* fn, const Cell* name, const CallSite& site, uint32_t pos, bool infix) {
    uint32_t t = type_of(fn);
    bool is_function = (t == TYPE_FUNCTION || t == TYPE_ROUTINE);
    int32_t refs[64];
    int32_t nrefs = 0;
    uint32_t cache = callable::args_cache(fn);
    uint32_t count = buf(cache)->cell_count();
    if (!is_function) {
        const Cell* last = code_at(cache, count - 1);
        nrefs = int32_t(int_value(last));
        for (int32_t i = 0; i < nrefs && i < 64; i++) refs[i] = -1;
    }
    bool active = true;
    bool first = true;
    bool walked = callable::walk_args_cache(cache, [&](callable::CacheEntry entry, Cell& e, int32_t this_arg) {
        switch (entry) {
            case callable::CacheEntry::ARGUMENT:
                if (!active) {
                    if (is_function) stack::push_none();
                    return true;
                }
                if (infix && first) {
                    first = false;
                    if (!typeset_bits::has(&e, type_of(stack::base)))
                        raise_arg_type(fn, name, this_arg, type_of(stack::base));
                    return true;
                }
                first = false;
                pos = fetch_argument<G>(arg_kind(&e), site, pos, infix, fn, name, this_arg, &e);
                if (stack::unwinding()) return false;
                if (!typeset_bits::has(&e, type_of(stack::top - 1))) raise_arg_type(fn, name, this_arg, type_of(stack::top - 1));
                return true;
            case callable::CacheEntry::REFINEMENT:
                if (is_function) set_logic(stack::push(), false);
                active = false;
                return true;
            case callable::CacheEntry::COUNT:
                if (is_function) push_locals(int_value(&e));
                return true;
        }
        return true;
    });
    if (!walked) return pos;

    // Refinements named in a path, in the path's order.
    if (site.path_node) {
        uint32_t plen = buf(site.path_node)->cell_count();
        for (uint32_t pi = site.path_index; pi < plen; pi++) {
            Cell el = *code_at(site.path_node, pi);
            bool truth = true;
            if (type_of(&el) == TYPE_GET_WORD) {
                truth = !is_falsy(word_value(&el));
            } else if (type_of(&el) != TYPE_WORD) {
                error::raise(error::ERR_SCRIPT_BAD_REFINE, &el);
            }
            int32_t at = int32_t(refinement_position(cache, name, &el));
            Cell ref = *code_at(cache, uint32_t(at));
            int32_t slot = int32_t(cache_ref_slot(&ref));
            int32_t ordinal = cache_ref_ordinal(&ref);
            if (is_function) {
                Cell* flag = stack::base + slot;
                if (logic_value(flag)) error::raise(error::ERR_SCRIPT_DUP_REFINE, site.path);
                set_logic(flag, truth);
            } else {
                if (refs[ordinal - 1] != -1) error::raise(error::ERR_SCRIPT_DUP_REFINE, site.path);
                refs[ordinal - 1] = int32_t(stack::top - stack::base);
            }
            // Its arguments follow the refinement in the cache.
            int32_t ref_arg_no = spec_position(cache, uint32_t(at));
            bool fetched = callable::walk_refinement_args(cache, uint32_t(at), [&](Cell& e, int32_t k) {
                int32_t this_arg = ref_arg_no + k;
                pos = fetch_argument<G>(arg_kind(&e), site, pos, false, fn, name, this_arg, &e);
                if (stack::unwinding()) return false;
                Cell* v = stack::top - 1;
                if (!typeset_bits::has(&e, type_of(v))) raise_arg_type(fn, name, this_arg, type_of(v));
                if (is_function) {
                    Cell* dst = stack::base + slot + k;
                    if (truth) *dst = *v; else set_none(dst);
                    stack::top--;
                }
                return true;
            });
            if (!fetched) return pos;
            if (!is_function && !truth) {
                stack::top = stack::base + refs[ordinal - 1];
                refs[ordinal - 1] = -1;
            }
        }
    }

    if (G && tracer::active) tracer::send_at(tracer::EV_CALL, site.node, TYPE_BLOCK, int32_t(pos), fn, name);
    run_gathered(fn, refs);
    return pos;
}

// if, unless and either: the commonest natives, with a condition and block arguments. Their
// arguments are gathered here without the general walk: a block literal is pushed as it is.
inline bool is_conditional_native(uint32_t slot) {
    return slot == natives::CORE_SLOT_IF || slot == natives::CORE_SLOT_UNLESS || slot == natives::CORE_SLOT_EITHER;
}

[[gnu::always_inline]] inline uint32_t gather_conditional(const Cell* fn, const Cell* name, const CallSite& site, uint32_t pos) {
    uint32_t blocks = callable_slot(fn) == natives::CORE_SLOT_EITHER ? 2 : 1;
    for (uint32_t i = 0; i <= blocks; i++) {
        SeriesBuf* b = buf(site.node);
        uint32_t len = b->cell_count();
        if (pos >= site.end || pos >= len) {
            Cell ts = *code_at(callable::args_cache(fn), i);
            fetch_argument<false>(callable::ARG_NORMAL, site, pos, false, fn, name, int32_t(i), &ts);   // raises no-arg
        }
        const Cell* c = b->cells() + pos;
        bool literal = i > 0 && type_of(c) == TYPE_BLOCK &&
                       (pos + 1 >= site.end || pos + 1 >= len || type_of(c + 1) != TYPE_WORD);
        if (literal) {
            stack::push_copy(c);
            pos++;
            continue;
        }
        pos = eval_full_expr(site.node, pos, site.end);
        if (stack::unwinding()) return pos;
        if (i > 0 && type_of(stack::top - 1) != TYPE_BLOCK) raise_arg_type(fn, name, int32_t(i), type_of(stack::top - 1));
    }
    // The natives' own work, done here: one native frame less.
    natives::run_conditional(callable_slot(fn));
    return pos;
}

// Calls fn. name is the word that named it (or nullptr). left: for an infix call, the cell
// holding the left operand (the top value). Pushes the result; returns the next position.
template <bool G>
[[gnu::always_inline]] inline uint32_t dispatch_call_inline(const Cell* fn_in, const Cell* name, const CallSite& site, uint32_t pos, Cell* left) {
    Cell fn = *fn_in;
    if (type_of(&fn) == TYPE_OP) set_header(&fn, op_source_type(&fn));
    Cell name_word;
    uint32_t name_sym = sym(SYM_ANON), name_ctx = 0;
    if (name && type_of(name) == TYPE_WORD) {
        name_word = *name;
        name_sym = word_symbol(name);
        name_ctx = word_context(name);
    } else {
        word::make_global(&name_word, TYPE_WORD, name_sym);
    }
    if (G && tracer::active) tracer::send_at(tracer::EV_OPEN, site.node, TYPE_BLOCK, int32_t(pos), &name_word, nullptr);
    guard_native_stack();
    // The callable stays alive during the call without a copy on the stack: a function's
    // frame holds its context (whose owner cell is the function), and natives, actions and
    // routines are permanent.
    uint32_t t = type_of(&fn);
    if (t == TYPE_FUNCTION) stack::open_call_frame(name_sym, name_ctx, callable_ctx(&fn), FRAME_INTERPRETER);
    else stack::open_frame(name_sym, name_ctx, stack::FRAME_NATIVE, FRAME_INTERPRETER);
    if (left) stack::base = left;
    if (!G && t == TYPE_NATIVE && !left && !site.path_node && is_conditional_native(callable_slot(&fn)))
        pos = gather_conditional(&fn, &name_word, site, pos);
    else
        pos = gather_and_run<G>(&fn, &name_word, site, pos, left != nullptr);
    stack::close_frame_keep();
    if (G && tracer::active && !stack::unwinding())
        tracer::send_at(tracer::EV_RETURN, site.node, TYPE_BLOCK, int32_t(pos), stack::top - 1, &name_word);
    return pos;
}

template <bool G>
uint32_t dispatch_call(const Cell* fn, const Cell* name, const CallSite& site, uint32_t pos, Cell* left) {
    return dispatch_call_inline<G>(fn, name, site, pos, left);
}

template <bool G> uint32_t eval_primary_value(uint32_t node, uint32_t pos, uint32_t end);

// A word of the code (word: the code cell, read before anything can move it): its value is
// called when it is a native, action, function or routine (its arguments follow in the
// code), else pushed; unset raises no-value and an op (an operator with no left operand)
// no-op-arg. The one implementation of a word in code, for both routes and every position.
// Inline: the call is made from the caller's native frame.
template <bool G, bool Inline>
[[gnu::always_inline]] inline uint32_t eval_word(const Cell* word, uint32_t node, uint32_t pos, uint32_t end) {
    Cell* v = word_value(word);
    uint32_t vt = type_of(v);
    if (is_callable_type(vt)) {
        Cell name = *word;   // the code may move during the call
        if (Inline) return dispatch_call_inline<G>(v, &name, CallSite{node, end, 0, 0, nullptr}, pos + 1, nullptr);
        return dispatch_call<G>(v, &name, CallSite{node, end, 0, 0, nullptr}, pos + 1, nullptr);
    }
    if (vt == TYPE_UNSET) {
        Cell name = *word;
        error::raise(error::ERR_SCRIPT_NO_VALUE, &name);
    }
    if (vt == TYPE_OP) error::raise(error::ERR_SCRIPT_NO_OP_ARG);
    stack::push_copy(v);
    return pos + 1;
}

// A set-word and the expression after it: the value is set and pushed. Evaluated under a
// frame named by the set-word, so that errors inside name it.
template <bool G>
uint32_t eval_set_word(uint32_t node, uint32_t pos, uint32_t end) {
    Cell c = *code_at(node, pos);
    // The frame opens first: a set-word at the end of the code names itself as the error's where.
    stack::open_frame(word_symbol(&c), word_context(&c), stack::FRAME_NATIVE, FRAME_INTERPRETER);
    if (pos + 1 >= end) error::raise(error::ERR_SCRIPT_NEED_VALUE, &c);
    stack::push_copy(&c);
    pos = G ? eval_expr<G>(node, pos + 1, end, false) : eval_full_expr(node, pos + 1, end);
    if (stack::unwinding()) {
        stack::close_frame_keep();
        return pos;
    }
    Cell* v = stack::base + 1;
    if (type_of(v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NEED_VALUE, &c);
    if (G && tracer::active) tracer::send_at(tracer::EV_SET, node, TYPE_BLOCK, int32_t(pos), v, &c);
    // Words of the global context and of running functions take the value directly; object
    // fields go through word::set for their change flags and handlers (the general route
    // always does).
    const Cell* rec = word_context(&c) ? buf(word_context(&c))->cells() : nullptr;
    int32_t index = word_index(&c);
    if (!G && rec && index >= 0 && ctx_kind(rec) != context::KIND_OBJECT &&
        (!ctx_on_stack(rec) || ctx_values(rec))) {
        *context::value_at(word_context(&c), index) = *v;
    } else {
        word::set(&c, v);
    }
    *stack::base = *v;
    stack::close_frame_keep();
    return pos;
}

// A paren's expressions, evaluated where the paren stands; its last value is pushed. paren
// must not be a code cell: the code may move while the paren runs, so callers pass a copy.
template <bool G>
[[gnu::always_inline]] inline void eval_paren_inline(const Cell* paren) {
    guard_native_stack();
    uint32_t node = series_node(paren);
    int32_t head = series_head(paren);
    uint32_t pos = head < 0 ? 0 : uint32_t(head);
    uint32_t end = buf(node)->cell_count();
    Cell* start = stack::top;
    if (G || pos >= end) {
        eval_block(paren, false);
        return;
    }
    __m128i saved_position = error::saved_position();
    bool user_code = error::is_user_code(node);
    __m128i position = error::position_base(paren->header, node, series_extra(paren));
    while (pos < end) {
        stack::top = start;
        if (user_code) error::set_position_at(position, pos);
        pos = eval_expr<G>(node, pos, end, false);
        if (stack::unwinding()) return;
        uint32_t len = buf(node)->cell_count();
        if (len < end) end = len;
    }
    error::restore_position(saved_position);
    if (stack::top - 1 != start) {
        *start = *(stack::top - 1);
        stack::top = start + 1;
    }
}

template <bool G>
uint32_t eval_primary(uint32_t node, uint32_t pos, uint32_t end) {
    if (!G || !tracer::active) return eval_primary_value<G>(node, pos, end);
    Cell fetched = *code_at(node, pos);
    tracer::send_at(tracer::EV_FETCH, node, TYPE_BLOCK, int32_t(pos), &fetched, nullptr);
    pos = eval_primary_value<G>(node, pos, end);
    if (!stack::unwinding()) tracer::send_at(tracer::EV_PUSH, node, TYPE_BLOCK, int32_t(pos), stack::top - 1, nullptr);
    return pos;
}

template <bool G>
uint32_t eval_primary_value(uint32_t node, uint32_t pos, uint32_t end) {
    Cell c = *code_at(node, pos);
    uint32_t t = type_of(&c);
    switch (t) {
        case TYPE_WORD:
            return eval_word<G, false>(&c, node, pos, end);
        case TYPE_SET_WORD:
            return eval_set_word<G>(node, pos, end);
        case TYPE_LIT_WORD:
            retype(&c, TYPE_WORD);
            stack::push_copy(&c);
            return pos + 1;
        case TYPE_GET_WORD:
            stack::push_copy(word_value(&c));
            return pos + 1;
        case TYPE_PAREN:
            eval_paren_inline<G>(&c);
            return pos + 1;
        case TYPE_PATH:
            return eval_path<G>(node, pos + 1, end, &c, PATH_EVAL);
        case TYPE_GET_PATH:
            return eval_path<G>(node, pos + 1, end, &c, PATH_GET);
        case TYPE_LIT_PATH:
            retype(&c, TYPE_PATH);
            set_series_extra(&c, 0);
            stack::push_copy(&c);
            return pos + 1;
        case TYPE_SET_PATH: {
            if (pos + 1 >= end) error::raise(error::ERR_SCRIPT_NEED_VALUE, &c);
            stack::open_frame(sym(SYM_SET_PATH), 0, stack::FRAME_NATIVE, FRAME_INTERPRETER);
            collector::RootGuard keep_path(&c);
            pos = eval_expr<G>(node, pos + 1, end, false);
            if (!stack::unwinding()) {
                if (G && tracer::active) tracer::send_at(tracer::EV_SET, node, TYPE_BLOCK, int32_t(pos), stack::base, &c);
                eval_path<G>(node, pos, end, &c, PATH_SET);   // the value to set is at base[0]
                stack::top = stack::base + 1;
            }
            stack::close_frame_keep();
            return pos;
        }
        case TYPE_ISSUE:
            if (pos + 1 < end && type_of(code_at(node, pos + 1)) == TYPE_BLOCK &&
                (word_symbol(&c) == sym(SYM_SYSTEM) || word_symbol(&c) == sym(SYM_SYSTEM_GLOBAL)))
                error::raise(error::ERR_INTERNAL_ZEL_SYSTEM);
            stack::push_copy(&c);
            return pos + 1;
        case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
            return dispatch_call<G>(&c, nullptr, CallSite{node, end, 0, 0, nullptr}, pos + 1, nullptr);
        case TYPE_OP:
            error::raise(error::ERR_INTERNAL_NOT_DONE);
        default:
            stack::push_copy(&c);
            return pos + 1;
    }
}

// An infix call of a fast op whose left operand is at left; returns the next position.
[[gnu::noinline]] uint32_t fast_infix(FastOp k, const Cell* op_in, const Cell* name, uint32_t node, uint32_t pos, uint32_t end, Cell* left) {
    Cell fn = *op_in;
    set_header(&fn, op_source_type(&fn));
    stack::top = left + 1;
    stack::open_frame(word_symbol(name), word_context(name), stack::FRAME_NATIVE, FRAME_INTERPRETER);
    stack::base = left;
    // A paren operand is evaluated right here: one native frame less per level of a deep
    // recursion keeps more of the processor's return predictions.
    const Cell* right = code_at(node, pos);
    if (type_of(right) == TYPE_PAREN) {
        Cell paren = *right;
        eval_paren_inline<false>(&paren);
        pos++;
    } else {
        pos = eval_expr<false>(node, pos, end, true);
    }
    if (!stack::unwinding() && !fast_compute(k, left, left + 1)) {
        // Other operand types take the op's general path with both arguments in place.
        uint32_t cache = callable::args_cache(&fn);
        for (int32_t i = 0; i < 2; i++) {
            const Cell* ts = code_at(cache, uint32_t(i));
            if (!typeset_bits::has(ts, type_of(left + i))) raise_arg_type(&fn, name, i, type_of(left + i));
        }
        int32_t refs[1] = {-1};
        run_gathered(&fn, refs);
    }
    stack::close_frame_keep();
    return pos;
}


// Evaluates one expression and pushes its value; sub: no infix look-ahead.
// The infix look-ahead: while the next value is a word whose value is an op!, call it with
// the value at start as its left operand.
template <bool G>
[[gnu::always_inline]] inline uint32_t infix_loop(uint32_t node, uint32_t pos, uint32_t end, Cell* start) {
    while (!stack::unwinding()) {
        if (pos >= end || pos >= buf(node)->cell_count()) break;
        const Cell* next = code_at(node, pos);
        if (type_of(next) != TYPE_WORD) break;
        Cell* v = word_value_or_null(next);
        if (!v || type_of(v) != TYPE_OP) break;
        stack::top = start + 1;
        FastOp k = G ? FAST_NONE : fast_op_of(v);
        if (k != FAST_NONE && pos + 1 < end && pos + 1 < buf(node)->cell_count()) {
            // A right operand that needs no evaluation (a literal, or a word holding a plain
            // value) with numbers on both sides is computed in place: nothing can be raised
            // or evaluated, so the op's frame is not even opened.
            const Cell* rv = plain_value(code_at(node, pos + 1));
            if (rv && fast_compute(k, start, rv)) {
                pos += 2;
                continue;
            }
            Cell op = *v;
            Cell name = *next;
            pos = fast_infix(k, &op, &name, node, pos + 1, end, start);
            continue;
        }
        Cell op = *v;
        Cell name = *next;
        if (G && tracer::active) tracer::send_at(tracer::EV_FETCH, node, TYPE_BLOCK, int32_t(pos), &name, nullptr);
        pos = dispatch_call<G>(&op, &name, CallSite{node, end, 0, 0, nullptr}, pos + 1, start);
    }
    return pos;
}

// One whole expression on the fast route (infix calls included): its plain head without
// recursion, the rest by the general evaluator. Pushes the value; returns the next position.
[[gnu::always_inline]] inline uint32_t eval_full_expr(uint32_t node, uint32_t pos, uint32_t end) {
    Cell* start = stack::top;
    bool complete;
    uint32_t after = plain_expr(node, pos, end, &complete);
    if (!after) return eval_expr<false>(node, pos, end, false);
    if (complete) return after;
    return infix_loop<false>(node, after, end, start);
}

// The rest of an expression whose value so far is at start: the infix calls that follow.
template <bool G>
[[gnu::always_inline]] inline uint32_t continue_infix(uint32_t node, uint32_t pos, uint32_t end, Cell* start) {
    if (stack::unwinding() || pos >= end) return pos;
    SeriesBuf* b = buf(node);
    if (pos >= b->cell_count() || type_of(b->cells() + pos) != TYPE_WORD) return pos;
    return infix_loop<G>(node, pos, end, start);
}

template <bool G>
uint32_t eval_expr(uint32_t node, uint32_t pos, uint32_t end, bool sub) {
    Cell* start = stack::top;
    if (!G) {
        // The fast route: words, values that evaluate to themselves, parens and set-words
        // here; everything else through eval_primary.
        const Cell* c = code_at(node, pos);
        uint32_t t = type_of(c);
        if (t == TYPE_WORD) {
            // Inline here: one native frame less per call keeps deep recursion within the
            // processor's return prediction for longer.
            pos = eval_word<false, true>(c, node, pos, end);
        } else if (is_inert_type(t)) {
            stack::push_copy(c);
            pos++;
        } else if (t == TYPE_PAREN) {
            Cell paren = *c;
            eval_paren_inline<false>(&paren);
            pos++;
        } else if (t == TYPE_SET_WORD) {
            pos = eval_set_word<false>(node, pos, end);
        } else {
            pos = eval_primary<false>(node, pos, end);
        }
    } else {
        pos = eval_primary<true>(node, pos, end);
    }
    if (sub) return pos;
    return continue_infix<G>(node, pos, end, start);
}

// eval_expr for a block's top-level expressions: a word (the call it names included) and a
// paren are evaluated from the caller's native frame. Deep recursions run several such
// levels per call, and each native frame costs a return the processor may mispredict once
// the recursion is deeper than its return stack.
template <bool G>
[[gnu::always_inline]] inline uint32_t eval_top_expr(uint32_t node, uint32_t pos, uint32_t end) {
    if (G) return eval_expr<true>(node, pos, end, false);
    const Cell* c = code_at(node, pos);
    Cell* start = stack::top;
    if (type_of(c) == TYPE_WORD) {
        pos = eval_word<false, true>(c, node, pos, end);
    } else if (type_of(c) == TYPE_PAREN) {
        Cell paren = *c;
        eval_paren_inline<false>(&paren);
        pos++;
    } else {
        return eval_expr<false>(node, pos, end, false);
    }
    return continue_infix<false>(node, pos, end, start);
}

// Evaluates a path (the cell path, found just before pos in the code); pushes the value.
// In PATH_SET mode the value to set is the current result slot.
template <bool G>
uint32_t eval_path(uint32_t node, uint32_t pos, uint32_t end, const Cell* path_in, int mode) {
    code_epoch++;   // a set-path changes a series without a native
    Cell path = *path_in;
    collector::RootGuard keep_path(&path);
    uint32_t pnode = series_node(&path);
    uint32_t head = uint32_t(series_head(&path) < 0 ? 0 : series_head(&path));
    uint32_t plen = buf(pnode)->cell_count();
    if (head >= plen) error::raise(error::ERR_SCRIPT_EMPTY_PATH);
    Cell first = *code_at(pnode, head);
    if (type_of(&first) != TYPE_WORD) error::raise(error::ERR_SCRIPT_WORD_FIRST, &path);
    Cell set_value;
    if (mode == PATH_SET) set_value = *stack::base; else set_unset(&set_value);
    collector::RootGuard keep_value(&set_value);
    Cell* v = word_value(&first);
    if (type_of(v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_UNSET_PATH, &path, &first);
    if (is_callable_type(type_of(v))) {
        if (mode == PATH_SET) error::raise(error::ERR_SCRIPT_INVALID_PATH_SET, &path);
        if (mode == PATH_GET) error::raise(error::ERR_SCRIPT_INVALID_PATH_GET, &path);
        return dispatch_call<G>(v, &first, CallSite{node, end, pnode, head + 1, &path}, pos, nullptr);
    }
    Cell* cur = stack::push_copy(v);
    Cell* grand = stack::push_none();
    Cell* prev = stack::push_none();   // the element that reached cur (scalar fields write back through it)
    Cell* elem = stack::push_none();
    Cell* step_out = stack::push_none();   // what each step reaches (none of the cells above)
    for (uint32_t i = head + 1; i < plen; i++) {
        *elem = *code_at(pnode, i);
        if (type_of(elem) == TYPE_GET_WORD) {
            *elem = *word_value(elem);
        } else if (type_of(elem) == TYPE_PAREN) {
            Cell paren = *elem;
            eval_paren(&paren, sym(SYM_BODY));
            if (stack::unwinding()) return pos;
            *elem = *(stack::top - 1);
            stack::top--;
        }
        if (type_of(elem) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_INVALID_PATH, &path, elem);
        bool last = (i + 1 == plen);
        actions::PathStep step;
        step.path = &path;
        step.grand_parent = grand;
        step.previous = prev;
        step.index = int32_t(i - head);
        step.miss_error = true;
        step.last = last;
        actions::eval_path(step_out, cur, elem, (mode == PATH_SET && last) ? &set_value : nullptr, step);
        *grand = *cur;
        *cur = *step_out;
        *prev = *elem;
        if (mode == PATH_EVAL && !last && is_callable_type(type_of(cur))) {
            // A function reached inside the path takes the remaining elements as refinements.
            Cell fn = *cur;
            stack::top = cur;
            Cell name = *code_at(pnode, i);
            if (type_of(&name) != TYPE_WORD) set_none(&name);
            return dispatch_call<G>(&fn, type_of(&name) == TYPE_WORD ? &name : nullptr,
                                 CallSite{node, end, pnode, i + 1, &path}, pos, nullptr);
        }
        if (mode == PATH_EVAL && last && is_callable_type(type_of(cur))) {
            Cell fn = *cur;
            stack::top = cur;
            Cell name = *code_at(pnode, i);
            return dispatch_call<G>(&fn, type_of(&name) == TYPE_WORD ? &name : nullptr,
                                    CallSite{node, end, 0, 0, &path}, pos, nullptr);
        }
    }
    stack::top = cur + 1;
    if (mode == PATH_SET) *cur = set_value;
    return pos;
}

}  // namespace

void check_native_stack() {
    // The floor leaves a margin below it: raising and reporting the error fits there.
    guard_native_stack();
}

void set_native_stack_base(void* base, size_t usable) {
    native_stack_floor = static_cast<char*>(base) - usable;
}

namespace {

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

// The expressions of a block from pos, by one route (see eval_expr).
template <bool G>
[[gnu::always_inline]] inline void run_block(const Cell& block, uint32_t node, uint32_t pos, uint32_t end, bool pass) {
    __m128i saved_position = error::saved_position();
    bool user_code = error::is_user_code(node);   // library code never becomes error `near`
    __m128i position = error::position_base(block.header, node, series_extra(&block));
    // The block's values are evaluated above the current top; no frame is needed, since
    // nothing searches for a block evaluation (catch sites restore the base they saved).
    Cell* caller_base = stack::base;
    stack::base = stack::top;
    if (G && tracer::active) tracer::send(tracer::EV_ENTER, &block, int32_t(pos), nullptr, nullptr);
    if (pos >= end) {
        stack::push_unset();
    } else {
        while (pos < end) {
            stack::top = stack::base;
            collector::safe_point();
            if (user_code) error::set_position_at(position, pos);
            pos = eval_top_expr<G>(node, pos, end);
            if (stack::unwinding()) break;
            if (G && tracer::active) tracer::send(tracer::EV_EXPR, &block, int32_t(pos), stack::top - 1, nullptr);
            uint32_t len = buf(node)->cell_count();
            if (len < end) end = len;
        }
    }
    error::restore_position(saved_position);
    if (G && tracer::active && !stack::unwinding())
        tracer::send(tracer::EV_EXIT, &block, int32_t(memory::buf(node)->cell_count()), stack::top - 1, nullptr);
    end_block(caller_base, pass);
}

[[gnu::noinline]] void run_block_general(const Cell& block, uint32_t node, uint32_t pos, uint32_t end, bool pass) {
    run_block<true>(block, node, pos, end, pass);
}

// The fast route's walk of a block, out of line: the callers' own path to compiled code stays
// small.
[[gnu::noinline]] void run_block_walked(const Cell& block, uint32_t node, uint32_t pos, uint32_t end, bool pass) {
    run_block<false>(block, node, pos, end, pass);
}

// ---- compiled blocks ----
//
// A block evaluated again and again (a loop body, a function body, a branch) is compiled on
// its second evaluation into a table of the expressions it can run without the walker:
//   - a plain expression: a chain of operands (literals, words holding plain values, parens
//     made of such chains) joined by the fast numeric ops, optionally set into a word. It
//     raises nothing, calls nothing and allocates nothing, so the per-expression protocol
//     (safe point, `near` position, the set-word's frame, the stack moves) is left out;
//   - an expression holding calls: operands may also be calls of functions with a fixed
//     number of evaluated arguments (each argument an expression of the code) and parens
//     holding such expressions. It runs the walker's protocol (frames, `near`, safe point)
//     with the decoding done: callables resolved, arguments written into the new frame;
//   - either/if/unless with a plain condition and literal blocks, whose blocks are compiled
//     into the same code (a branch then runs without a look-up or a check of its own);
//   - return with a plain value: the return's target is found as the return native finds it,
//     and the unwinding starts without the native's frame.
// Everything else runs through the walker's own step, at the same position, with the same
// stack.
//
// The code is keyed by the block's node. It keeps a copy of every cell it was made from (the
// block's, those of the parens it inlined and of its branches) and runs only while those
// cells are still the same. They are compared when the block is entered from a native or
// from the walker, and before the code goes on after anything that may have changed a
// series ran: a walker step, a native, a collection. Every such event moves `code_epoch`
// on; a code compared at the current epoch is still valid, which is how a compiled call
// enters its function's code, and a compiled expression goes on after a compiled call,
// without comparing again. Natives bump the epoch when they start and end (run_gathered),
// a block entered through eval_block bumps it (its caller may have changed anything), and so
// do paths and the C++ entries (call_with_args, apply, eval_next); only the loops, which
// change nothing between two rounds but their words, enter their bodies again without it.
//
// It holds no buffer address and resolves every word where the walker would look at it: an
// op word must still hold its op, a called word the same function (its identity, the cell),
// an operand word a plain value, the word after a chain must not hold an op. When a check
// fails before anything of the expression was done, the walker takes the expression from its
// start; when it fails later (after a call), the walker finishes the expression from that
// point, in the state it would be in there. The functions a code calls are kept alive by the
// code (a root marker), so an identity check cannot match a recycled node.

// Where a word's value is found, worked out when the code is made from the word's binding
// (a context's values node and whether they live on the stack never change).
enum CodeWhere : uint8_t {
    WHERE_VALUES,   // a: the context's values node, b: the index
    WHERE_STACK,    // a: the function context, b: the index (its values on the stack while it runs)
    WHERE_LOOKUP,   // anything else: the general look-up
};

struct CodeItem {
    enum Kind : uint8_t { LIT, WORD, PAREN, OP, CALL };
    Cell cell;         // the literal, the operand word, the op word or the called word
    Cell op;           // OP: the op value the code was made for; CALL: the function
    uint32_t a, b;     // WORD, OP, CALL: see CodeWhere; PAREN: a is its entry in Code::parens
    uint32_t pos;      // PAREN, CALL: its position in its code
    uint32_t node;     // CALL: the code it stands in, and that code's end
    uint32_t end;
    uint32_t args;     // CALL: its first argument expression in Code::args
    uint32_t info;     // CALL: the function's call info (arity, locals, types)
    const struct CodeExpr* const* argp;   // CALL: its argument expressions (Code::flat_args)
    const struct CodeExpr* inner;         // PAREN of one expression: that expression
    Kind kind;
    CodeWhere where;   // WORD, OP, CALL
    uint8_t fast;      // OP: its FastOp
};

// One expression: [set-word] operand (op operand)*; tail: the cell after it is a word that
// must not hold an op.
struct CodeExpr {
    uint32_t items;      // first item in Code::items
    uint32_t count;      // items (operands and ops)
    uint32_t next;       // the position after the expression
    uint32_t node;       // the code it stands in, its position there and the code's end
    uint32_t start;
    uint32_t end;
    bool has_target;
    bool has_tail;
    bool tail_folded;    // the tail's word is checked with the code's cells (Code::guards)
    bool flat;           // no paren and no call among the operands
    bool pure;           // no call among the operands, in parens neither: a plain expression
    CodeWhere target_where;   // the set-word's value cell (WHERE_VALUES or WHERE_STACK)
    uint32_t ta, tb;
    Cell target;         // the set-word
    Cell tail;           // the word after the expression
    // A plain expression of a common shape: its own evaluator and items (see chain_one).
    bool (*eval)(const struct Code*, const CodeExpr&, Cell*) = nullptr;
    const CodeItem* itemp = nullptr;
};

// A conditional: either, if or unless with a plain condition and literal blocks, in the
// shape the walker gathers them in place (gather_conditional).
struct CodeCond {
    CodeItem word;       // the word naming the native (its value must still be that native)
    uint32_t cond;       // the condition's expression
    uint32_t blocks;     // 1 or 2 literal blocks, right after the condition
    uint32_t next;       // the position after the last block
    Cell block[2];
    int32_t branch[2];   // each block's sequence in Code::seqs, or -1 (evaluated as a block)
    bool has_tail;       // the last block is followed by a word, which must not hold an op
    bool tail_folded;    // that word is checked with the code's cells (Code::guards)
    Cell tail;
    // Set when the program is made, for its running: the condition, whether the native's
    // word or the tail need checking at each run, and each branch's shape.
    const struct CodeExpr* condp;
    uint8_t native;      // CORE_SLOT_IF, _UNLESS or _EITHER
    bool word_checked;
    bool tail_checked;
    struct Branch {
        uint8_t alone;   // CodeSeq::Alone, ALONE_NONE when not compiled
        bool compiled;
        const struct CodeExpr* plain;     // ALONE_PLAIN: the expression
        const struct CodeReturn* ret;     // ALONE_RETURN: the return
    } br[2];
};

// return with a plain value.
struct CodeReturn {
    const struct CodeExpr* valuep;   // its value's expression, once the program is made
    CodeItem word;       // the word naming the native
    uint32_t value;      // the value's expression
};

// A paren among the operands: its expressions, in order.
struct CodeParen {
    __m128i position;    // its error position with the index lane zero
    Cell paren;
    uint32_t node, head, end;
    bool pure;
    bool user_code;      // its positions become errors' `near` (error::is_user_code)
    std::vector<uint32_t> exprs;
};

// What stands at a position of a compiled block.
// loop, repeat, while or until with literal blocks (and a plain count), run in place: the
// native's frame and arguments and its loop frame as the native makes them, its blocks
// compiled into the code and entered again at each round.
struct CodeLoop {
    CodeItem word;       // the word naming the native (its value must still be that native)
    uint32_t slot;       // the native's slot
    int32_t count;       // loop, repeat: the count's expression
    Cell counter;        // repeat: the word it sets
    uint32_t args;       // the native's arguments: the counter, the count, the blocks
    uint32_t blocks;     // while: its condition and body; the others: the body
    Cell block[2];
    int32_t seq[2];      // each block's sequence
    uint32_t next;       // the position after the last block
    bool has_tail;       // the last block is followed by a word, which must not hold an op
    bool tail_folded;
    Cell tail;
};

struct CodeEntry {
    enum Kind : uint8_t { NONE, EXPR, COND, RETURN, LOOP };
    Kind kind;
    uint32_t index;
};

// A compiled block: the evaluated block itself (seqs[0]) or a branch.
struct CodeSeq {
    Cell block;
    uint32_t node, head, end;
    bool user_code;                 // its positions become errors' `near` (error::is_user_code)
    // A block that needs no frame around it when a conditional chooses it: one plain
    // expression (plain[0]), or one return with a plain value (at[0]).
    enum Alone : uint8_t { ALONE_NONE, ALONE_PLAIN, ALONE_RETURN };
    Alone alone = ALONE_NONE;
    std::vector<CodeEntry> at;      // per position from head
    std::vector<uint32_t> plain;    // when every expression is plain: them, in order
};

// The cells a code was made from: node's cells [head, len) are code.snap[snap...].
struct CodeSpan {
    uint32_t node, head, len, snap;
};

// ---- flat programs ----
//
// A compiled block runs as one flat program: the steps of the block and those of the branches
// and parens compiled into it, each instruction one piece of the walker's work with the
// decoding done (words resolved to where their values live, callables and ops to the values
// they must still hold, stack cells to fixed offsets from the block's base: every expression
// leaves exactly one value, so the walker would use the same cells). The protocol is the
// walker's: the frames of calls, conditionals, ops and set-words, the error position of
// blocks and parens, safe points at block entry and before each step that may raise.
//
// Every instruction inside an expression names the innermost construct it stands in (its
// level: an infix chain, an op's frame, a paren, a call's argument, a set-word), each level
// naming the one around it up to the block's step. When a check fails (a word holds other
// than what the code was made for, or something that ran changed the code's cells), or an
// unwinding comes out of a call, flat_resume hands the rest to the walker from that point:
// it finishes each construct the walker's way, innermost first, up to the step, and the
// program goes on at the step where the walker stopped. A failure before a construct did
// anything lets the walker start that construct itself (its operand, argument or expression).
//
// Nothing is kept in C++ locals across a step but the positions the blocks and parens saved
// and the value stack's base, which does not move.

enum FlatOp : uint8_t {
    F_ENTER,           // a block's entry: its base, a safe point, the error position saved
    F_EXIT,            // a block's end: the position restored, the value passed or kept
    F_WALK,            // one walker step at the position in FlatState::pos
    F_NEXT,            // the step after a compiled one: the walker's when the position has none
    F_STEP_PURE,       // a plain expression (set into its word)
    F_STEP_EXPR,       // an expression with calls: its step's protocol, then its instructions
    F_STEP_SET,        // the same, set into a word under the set-word's frame
    F_SET_END,
    F_STEP_COND,       // either/if/unless: without the native's frame when the chosen block is plain
    F_COND_FRAMED,     // the native's frame and arguments, the chosen block
    F_COND_CLOSE,
    F_STEP_RETURN,     // return with a plain value
    F_PUSH_OPERAND,    // a literal or a word holding a plain value
    F_PUSH_PURE_PAREN, // a paren of plain expressions
    F_OP_INLINE,       // a fast op whose right operand is a literal or plain word: computed in place
    F_OP_OPEN,         // a fast op whose right operand needs evaluating: the op's frame
    F_OP_CLOSE,
    F_EXPR_END,        // the end of an expression with calls: no op may follow
    F_PAREN_OPEN,
    F_PAREN_EXPR,      // the start of a paren's expression: its position
    F_PAREN_PURE,      // a plain expression of a paren
    F_PAREN_CLOSE,
    F_CALL_OPEN,       // a call: its function checked, its frame
    F_ARG_PURE,        // a plain argument, written into the frame
    F_ARG_START,       // an argument with calls: the cells must still be those compiled
    F_ARG_CHECK,       // its type
    F_CALL_RUN,        // locals, the body, the frame closed
    F_CALL_PURE,       // a call whose arguments are all plain: CALL_OPEN, ARG_PURE..., CALL_RUN
    F_PAREN1_OPEN,     // a paren of one expression: PAREN_OPEN and PAREN_EXPR
    F_PAREN1_CLOSE,    // its EXPR_END and PAREN_CLOSE
    F_STEP_END,        // a step's EXPR_END and NEXT
    F_STEP_LOOP,       // loop, repeat, while or until: the native's frame, arguments, loop frame
    F_LOOP_ROUND,      // repeat: its word set to the round's number
    F_LOOP_ROUND_AFTER,   // repeat: a break or continue from setting the word
    F_LOOP_COND_AFTER, // while: after its condition block
    F_LOOP_AFTER,      // after the body: the next round or the end
    F_LOOP_FINISH,     // the loop frame closed, its value the native's
    F_LOOP_CLOSE,      // the native's frame closed: the rest of the step
};

struct FlatIns {
    FlatOp op;
    uint8_t depth;     // ENTER, EXIT, WALK, PAREN_OPEN/CLOSE: the slot of the saved position
    uint16_t level;    // the innermost construct (flat_resume)
    uint32_t a;        // the block, expression, item, paren, conditional or return
    uint32_t b;        // a position, or an argument's number
    uint32_t c;        // ARG_*: the argument's expression
    uint32_t off;      // the stack cell the construct works at, from the top block's base
    uint32_t next;     // a jump target
    const void* p;     // what a names: its CodeItem, CodeExpr, CodeParen, CodeCond,
                       // CodeReturn or FlatBlock, set once the program is complete
    const struct FlatBlock* blk;   // the block whose step it stands in
};

enum FlatLevelKind : uint8_t { LV_STEP, LV_INFIX, LV_OPFRAME, LV_PAREN, LV_CALL, LV_SET };

struct FlatLevel {
    FlatLevelKind kind;
    uint8_t depth;     // LV_PAREN: its saved position's slot
    uint16_t parent;
    uint32_t a;        // STEP: the block; INFIX, SET: the expression; OPFRAME: the op item;
                       // PAREN: the paren; CALL: the call item
    uint32_t b;        // OPFRAME: the right operand's item; PAREN: its position; CALL: the argument
    uint32_t off;      // the construct's cell: the expression's value, the op's left operand, the
                       // paren's value, the call's frame base, the set-word's frame base
};

struct FlatBlock {
    __m128i position;  // the block's error position with its index lane zero (a branch's: the
                       // top block's comes from the cell it was entered with)
    const struct CodeSeq* sq;
    uint32_t seq;
    uint32_t walk;     // its F_WALK and F_EXIT
    uint32_t exit;
    uint8_t depth;
    std::vector<uint32_t> label;   // per position from the head: its step, or NO_LABEL
};

struct FlatCond {
    uint32_t enter[2];   // the F_ENTER of each compiled branch
    uint32_t close;
};

// The instructions of a loop run in place.
struct FlatLoop {
    uint32_t round, round_after, cond, cond_after, body, after, finish, close;
};

constexpr uint32_t NO_LABEL = UINT32_MAX;
constexpr uint32_t FLAT_DEPTH = 24;   // nested blocks and parens of one program
constexpr uint16_t NO_LEVEL = 0xFFFF;

// A word of the global context or of an object that the code calls or applies, or that must
// not hold an op: checked with the code's cells (code_valid) instead of at each use, since its
// value changes only where the epoch moves (note_word_change).
struct CodeGuard {
    uint32_t values;     // the context's values node and the word's index
    uint32_t index;
    Cell expected;       // identity: the value it must still hold
    bool identity;       // else: it must not hold an op
};

struct Code {
    uint32_t head = 0;
    std::vector<CodeSpan> spans;       // the block first, then parens and branches, each after its holder
    std::vector<Cell> snap;
    std::vector<CodeItem> items;
    std::vector<CodeExpr> exprs;
    std::vector<CodeParen> parens;
    std::vector<CodeCond> conds;
    std::vector<CodeReturn> returns;
    std::vector<CodeLoop> loops;
    std::vector<uint32_t> args;
    std::vector<CodeSeq> seqs;
    std::vector<FlatIns> flat;         // the program (see "flat programs")
    std::vector<FlatLevel> levels;
    std::vector<FlatBlock> blocks;
    std::vector<FlatCond> flat_conds;  // per conditional
    std::vector<FlatLoop> flat_loops;  // per loop
    std::vector<const CodeExpr*> flat_args;   // the calls' argument expressions, in order
    std::vector<CodeGuard> guards;
    uint32_t depth = 0;                // the program's nesting depth: its runs' slots
    uint64_t valid_epoch = 0;          // the epoch at which its cells were last found unchanged
    uint32_t runs = 0;                 // runs so far, and how many steps of them the code took
    uint32_t hits = 0;
    uint32_t walks = 0;                // and how many the walker took
    uint32_t running = 0;              // runs under way (a code replaced meanwhile waits for them)
    bool dropped = false;              // replaced or found stale: deleted when no run is left
};

// The codes that call functions, in a slot or still running (their callables stay marked).
std::vector<Code*> calling_codes;

inline bool calls_functions(const Code* code) {
    return std::any_of(code->items.begin(), code->items.end(), [](const CodeItem& it) { return it.kind == CodeItem::CALL; });
}

[[gnu::noinline, gnu::cold]] void delete_code(Code* code) {
    auto at = std::find(calling_codes.begin(), calling_codes.end(), code);
    if (at != calling_codes.end()) calling_codes.erase(at);
    delete code;
}

// Deletes a code no slot holds any more once no run of it is under way.
inline void release_code(Code* code) {
    if (code->running) code->dropped = true;
    else delete_code(code);
}

// Counts a run of a code for the time it is under way, however it ends.
struct CodeRun {
    Code* code;
    explicit CodeRun(Code* c) : code(c) { code->running++; }
    CodeRun(const CodeRun&) = delete;
    CodeRun& operator=(const CodeRun&) = delete;
    ~CodeRun() {
        if (--code->running == 0 && code->dropped) delete_code(code);
    }
};

// The table slot of a node: its code, or how often it was evaluated without one.
struct CodeSlot {
    Code* code = nullptr;
    uint16_t seen = 0;
    uint16_t failures = 0;
};
CodeSlot* code_table = nullptr;   // indexed by node
uint32_t code_table_size = 0;

constexpr uint16_t CODE_NEVER = 0xFFFF;      // `seen` of a block not worth compiling
constexpr uint32_t CODE_MAX_CELLS = 1024;    // the largest code kept (block, parens, branches)
constexpr uint32_t CODE_MAX_DEPTH = 8;       // paren and branch nesting inlined
constexpr uint16_t CODE_MAX_FAILURES = 4;    // changes after which a block stays walked
constexpr uint32_t CODE_TRIAL_RUNS = 16;     // runs after which a code must have earned its keep
constexpr uint32_t NOT_TAKEN = UINT32_MAX;   // a compiled step that did nothing: the walker's turn

// Marks the functions the codes call (collector root marker).
void mark_code_callables() {
    for (const Code* code : calling_codes)
        for (const CodeItem& it : code->items)
            if (it.kind == CodeItem::CALL) collector::mark_cell(&it.op);
}

inline bool same_cell(const Cell* a, const Cell* b) {
    uint64_t x[2], y[2];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// True while the cells the code was made from are unchanged. The block's span comes first
// and each paren's and branch's after the cell that holds it, so no node is read before a
// cell that still names it has been compared.
inline bool code_valid(const Code* code) {
    for (const CodeSpan& s : code->spans) {
        const SeriesBuf* b = buf(s.node);
        if (b->cell_count() != s.len) return false;
        const __m128i* x = reinterpret_cast<const __m128i*>(b->data()) + s.head;
        const __m128i* y = reinterpret_cast<const __m128i*>(code->snap.data() + s.snap);
        __m128i diff = _mm_setzero_si128();
        for (uint32_t i = 0, n = s.len - s.head; i < n; i++)
            diff = _mm_or_si128(diff, _mm_xor_si128(_mm_load_si128(x + i), _mm_loadu_si128(y + i)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return false;
    }
    for (const CodeGuard& g : code->guards) {
        const SeriesBuf* b = buf(g.values);
        if (g.index >= b->cell_count()) return false;
        const Cell* v = reinterpret_cast<const Cell*>(b->data()) + g.index;
        if (g.identity ? !same_cell(v, &g.expected) : type_of(v) == TYPE_OP) return false;
    }
    return true;
}

// True while the code may go on: nothing that may change a series ran since its cells were
// last compared, or they are still the same.
[[gnu::always_inline]] inline bool code_current(Code* code) {
    if (code->valid_epoch == code_epoch) return true;
    if (!code_valid(code)) return false;
    code->valid_epoch = code_epoch;
    return true;
}

// A safe point of compiled code: a collection moves the epoch on.
[[gnu::always_inline]] inline void code_safe_point() {
    if (memory::collection_wanted || collector::state.stress) {
        collector::collect_at_safe_point();
        code_epoch++;
    }
}

inline bool is_return_native(const Cell* v) {
    return type_of(v) == TYPE_NATIVE && callable_slot(v) == natives::CORE_SLOT_RETURN;
}

// A function a code may call directly: a fixed number of evaluated arguments, no tracing
// attribute.
inline bool is_compiled_callee(const Cell* v) {
    if (type_of(v) != TYPE_FUNCTION || (v->header & (callable::ATTR_TRACE | callable::ATTR_NO_TRACE))) return false;
    return (callable::call_info(v) & callable::CALL_SIMPLE) != 0;
}

class CodeBuilder {
public:
    explicit CodeBuilder(Code* c) : code(c) {}

    // Records the cells of node from head as a span; false when the code would grow too big.
    bool add_span(uint32_t node, uint32_t head) {
        uint32_t len = buf(node)->cell_count();
        if (head > len || code->snap.size() + (len - head) > CODE_MAX_CELLS) return false;
        code->spans.push_back(CodeSpan{node, head, len, uint32_t(code->snap.size())});
        const Cell* cells = buf(node)->cells();
        code->snap.insert(code->snap.end(), cells + head, cells + len);
        return true;
    }

    // Compiles the block at node from head (its span already added) into a new sequence;
    // returns its index, or -1 when nothing in it compiled (the sequence is then dropped).
    int32_t sequence(const Cell& block, uint32_t node, uint32_t head, uint32_t depth, bool force = false) {
        uint32_t end = buf(node)->cell_count();
        uint32_t me = uint32_t(code->seqs.size());
        code->seqs.push_back(CodeSeq{});
        std::vector<CodeEntry> at(end - head, CodeEntry{CodeEntry::NONE, 0});
        bool any = false;
        for (uint32_t pos = head; pos < end;) {
            const Cell* c = buf(node)->cells() + pos;
            if (type_of(c) == TYPE_WORD) {
                int32_t k = conditional(node, pos, end, depth);
                if (k >= 0) {
                    at[pos - head] = CodeEntry{CodeEntry::COND, uint32_t(k)};
                    any = true;
                    pos = code->conds[size_t(k)].next;
                    continue;
                }
                k = return_(node, pos, end);
                if (k >= 0) {
                    at[pos - head] = CodeEntry{CodeEntry::RETURN, uint32_t(k)};
                    any = true;
                    pos = code->exprs[code->returns[size_t(k)].value].next;
                    continue;
                }
                k = loop_(node, pos, end, depth);
                if (k >= 0) {
                    at[pos - head] = CodeEntry{CodeEntry::LOOP, uint32_t(k)};
                    any = true;
                    pos = code->loops[size_t(k)].next;
                    continue;
                }
            }
            int32_t k = expression(node, pos, end, true, depth);
            if (k < 0) {
                pos++;
                continue;
            }
            at[pos - head] = CodeEntry{CodeEntry::EXPR, uint32_t(k)};
            any = true;
            pos = code->exprs[size_t(k)].next;
        }
        if (!any && !force) {
            code->seqs.resize(me);
            return -1;
        }
        CodeSeq& s = code->seqs[me];
        s.block = block;
        s.node = node;
        s.head = head;
        s.end = end;
        s.user_code = error::is_user_code(node);   // the library's flag never changes after loading
        s.at = std::move(at);
        for (uint32_t pos = head; pos < end;) {
            const CodeEntry& e = s.at[pos - head];
            if (e.kind != CodeEntry::EXPR || !code->exprs[e.index].pure) {
                s.plain.clear();
                break;
            }
            s.plain.push_back(e.index);
            pos = code->exprs[e.index].next;
        }
        const CodeEntry& first = s.at[0];
        if (s.plain.size() == 1) s.alone = CodeSeq::ALONE_PLAIN;
        else if (first.kind == CodeEntry::RETURN && code->exprs[code->returns[first.index].value].next == end)
            s.alone = CodeSeq::ALONE_RETURN;
        return int32_t(me);
    }

    // An expression at pos of node's cells [0, end); appends it and returns its index, or -1
    // (with nothing appended).
    int32_t expression(uint32_t node, uint32_t pos, uint32_t end, bool allow_set, uint32_t depth) {
        Mark mark = here();
        int32_t k = try_expression(node, pos, end, allow_set, depth);
        if (k < 0) back_to(mark);
        return k;
    }

private:
    Code* code;

    struct Mark {
        size_t spans, snap, items, exprs, parens, conds, returns, args, seqs, loops;
    };
    Mark here() const {
        return Mark{code->spans.size(), code->snap.size(), code->items.size(), code->exprs.size(),
                    code->parens.size(), code->conds.size(), code->returns.size(), code->args.size(),
                    code->seqs.size(), code->loops.size()};
    }
    void back_to(const Mark& m) {
        code->spans.resize(m.spans);
        code->snap.resize(m.snap);
        code->items.resize(m.items);
        code->exprs.resize(m.exprs);
        code->parens.resize(m.parens);
        code->conds.resize(m.conds);
        code->returns.resize(m.returns);
        code->args.resize(m.args);
        code->seqs.resize(m.seqs);
        code->loops.resize(m.loops);
    }

    // A conditional at pos (the word naming it); appends it and returns its entry, or -1.
    int32_t conditional(uint32_t node, uint32_t pos, uint32_t end, uint32_t depth) {
        Cell w = buf(node)->cells()[pos];
        const Cell* v = word_value_or_null(&w);
        if (!v || type_of(v) != TYPE_NATIVE || !is_conditional_native(callable_slot(v)) || pos + 1 >= end) return -1;
        Mark mark = here();
        int32_t k = try_expression(node, pos + 1, end, false, depth);
        if (k < 0 || !code->exprs[size_t(k)].pure) {
            back_to(mark);
            return -1;
        }
        CodeCond cond{};
        cond.word = word_item(w, CodeItem::OP, v);   // an op item: the value it must keep
        cond.cond = uint32_t(k);
        cond.blocks = callable_slot(v) == natives::CORE_SLOT_EITHER ? 2 : 1;
        uint32_t p = code->exprs[size_t(k)].next;
        for (uint32_t i = 0; i < cond.blocks; i++, p++) {
            const Cell* c = buf(node)->cells() + p;
            // A block followed by a word is the value of an expression that ends there
            // while the word holds no op: only the last one may be.
            bool last = i + 1 == cond.blocks;
            if (p >= end || type_of(c) != TYPE_BLOCK || (!last && p + 1 < end && type_of(c + 1) == TYPE_WORD)) {
                back_to(mark);
                return -1;
            }
            cond.block[i] = *c;
            cond.branch[i] = -1;
            if (last && p + 1 < end && type_of(c + 1) == TYPE_WORD) {
                cond.has_tail = true;
                cond.tail = c[1];
            }
        }
        cond.next = p;
        // The blocks join the code when they compile.
        for (uint32_t i = 0; i < cond.blocks; i++) {
            const Cell& b = cond.block[i];
            uint32_t bnode = series_node(&b);
            int32_t h = series_head(&b);
            uint32_t bhead = h < 0 ? 0 : uint32_t(h);
            if (depth >= CODE_MAX_DEPTH || bhead >= buf(bnode)->cell_count()) continue;
            Mark before = here();
            if (!add_span(bnode, bhead)) continue;
            int32_t s = sequence(b, bnode, bhead, depth + 1);
            if (s < 0) back_to(before);
            cond.branch[i] = s;
        }
        code->conds.push_back(cond);
        return int32_t(code->conds.size() - 1);
    }

    // loop, repeat, while or until at pos (the word naming it), with literal blocks that are
    // not empty and, for loop and repeat, a plain count; repeat's counter is a word as the
    // code writes it. Appends it and returns its entry, or -1.
    int32_t loop_(uint32_t node, uint32_t pos, uint32_t end, uint32_t depth) {
        Cell w = buf(node)->cells()[pos];
        const Cell* v = word_value_or_null(&w);
        if (!v || type_of(v) != TYPE_NATIVE || depth >= CODE_MAX_DEPTH) return -1;
        uint32_t slot = callable_slot(v);
        if (slot != natives::CORE_SLOT_LOOP && slot != natives::CORE_SLOT_REPEAT && slot != natives::CORE_SLOT_WHILE &&
            slot != natives::CORE_SLOT_UNTIL)
            return -1;
        Mark mark = here();
        CodeLoop loop{};
        loop.word = word_item(w, CodeItem::OP, v);
        loop.slot = slot;
        loop.count = -1;
        uint32_t p = pos + 1;
        if (slot == natives::CORE_SLOT_REPEAT) {
            if (p >= end || type_of(buf(node)->cells() + p) != TYPE_WORD) return -1;
            loop.counter = buf(node)->cells()[p++];
            loop.args++;
        }
        if (slot == natives::CORE_SLOT_LOOP || slot == natives::CORE_SLOT_REPEAT) {
            if (p >= end) return -1;
            int32_t k = try_expression(node, p, end, false, depth);
            if (k < 0 || !code->exprs[size_t(k)].pure) {
                back_to(mark);
                return -1;
            }
            loop.count = k;
            loop.args++;
            p = code->exprs[size_t(k)].next;
        }
        loop.blocks = slot == natives::CORE_SLOT_WHILE ? 2 : 1;
        loop.args += loop.blocks;
        for (uint32_t i = 0; i < loop.blocks; i++, p++) {
            const Cell* c = buf(node)->cells() + p;
            bool last = i + 1 == loop.blocks;
            if (p >= end || type_of(c) != TYPE_BLOCK || (!last && p + 1 < end && type_of(c + 1) == TYPE_WORD)) {
                back_to(mark);
                return -1;
            }
            loop.block[i] = *c;
            if (last && p + 1 < end && type_of(c + 1) == TYPE_WORD) {
                loop.has_tail = true;
                loop.tail = c[1];
            }
        }
        loop.next = p;
        for (uint32_t i = 0; i < loop.blocks; i++) {
            const Cell& b = loop.block[i];
            uint32_t bnode = series_node(&b);
            int32_t h = series_head(&b);
            uint32_t bhead = h < 0 ? 0 : uint32_t(h);
            if (bhead >= buf(bnode)->cell_count() || !add_span(bnode, bhead)) {
                back_to(mark);
                return -1;
            }
            loop.seq[i] = sequence(b, bnode, bhead, depth + 1, true);
        }
        code->loops.push_back(loop);
        return int32_t(code->loops.size() - 1);
    }

    // return followed by a plain expression; appends it and returns its entry, or -1.
    int32_t return_(uint32_t node, uint32_t pos, uint32_t end) {
        Cell w = buf(node)->cells()[pos];
        const Cell* v = word_value_or_null(&w);
        if (!v || !is_return_native(v) || pos + 1 >= end) return -1;
        Mark mark = here();
        int32_t k = try_expression(node, pos + 1, end, false, 0);
        if (k < 0 || !code->exprs[size_t(k)].pure) {
            back_to(mark);
            return -1;
        }
        CodeReturn r{};
        r.word = word_item(w, CodeItem::OP, v);
        r.value = uint32_t(k);
        code->returns.push_back(r);
        return int32_t(code->returns.size() - 1);
    }

    int32_t try_expression(uint32_t node, uint32_t pos, uint32_t end, bool allow_set, uint32_t depth) {
        CodeExpr e{};
        e.node = node;
        e.start = pos;
        e.end = end;
        std::vector<CodeItem> mine;
        const Cell* c = buf(node)->cells() + pos;
        if (type_of(c) == TYPE_SET_WORD) {
            // Only words the walker sets directly: global and function words (object fields
            // have change flags and handlers).
            if (!allow_set || pos + 1 >= end) return -1;
            uint32_t ctx = word_context(c);
            int32_t idx = word_index(c);
            if (!ctx || idx < 0) return -1;
            const Cell* rec = buf(ctx)->cells();
            if (ctx_kind(rec) == context::KIND_OBJECT) return -1;
            e.has_target = true;
            e.target = *c;
            e.target_where = ctx_on_stack(rec) ? WHERE_STACK : WHERE_VALUES;
            e.ta = ctx_on_stack(rec) ? ctx : ctx_values(rec);
            e.tb = uint32_t(idx);
            pos++;
        }
        pos = operand(node, pos, end, depth, mine);
        if (!pos) return -1;
        while (pos < end) {
            Cell w = buf(node)->cells()[pos];
            if (type_of(&w) != TYPE_WORD) break;
            const Cell* v = word_value_or_null(&w);
            if (!v || type_of(v) != TYPE_OP) break;   // the expression ends here as things stand
            if (fast_op_of(v) == FAST_NONE || pos + 1 >= end) return -1;
            mine.push_back(word_item(w, CodeItem::OP, v));
            mine.back().pos = pos;
            pos = operand(node, pos + 1, end, depth, mine);
            if (!pos) return -1;
        }
        if (pos < end && type_of(buf(node)->cells() + pos) == TYPE_WORD) {
            e.has_tail = true;
            e.tail = buf(node)->cells()[pos];
        }
        e.items = uint32_t(code->items.size());
        e.count = uint32_t(mine.size());
        e.flat = std::none_of(mine.begin(), mine.end(), [](const CodeItem& i) {
            return i.kind == CodeItem::PAREN || i.kind == CodeItem::CALL;
        });
        e.pure = std::none_of(mine.begin(), mine.end(), [this](const CodeItem& i) {
            return i.kind == CodeItem::CALL || (i.kind == CodeItem::PAREN && !code->parens[i.a].pure);
        });
        // A plain expression sets its word directly (run_code_top); one with calls sets it
        // under the set-word's frame, as the walker does (x_set).
        e.next = pos;
        code->items.insert(code->items.end(), mine.begin(), mine.end());
        code->exprs.push_back(e);
        return int32_t(code->exprs.size() - 1);
    }

    // One operand at pos; appends its item to mine and returns the position after it, or 0.
    uint32_t operand(uint32_t node, uint32_t pos, uint32_t end, uint32_t depth, std::vector<CodeItem>& mine) {
        Cell c = buf(node)->cells()[pos];
        uint32_t t = type_of(&c);
        if (t == TYPE_WORD) {
            const Cell* v = word_value_or_null(&c);
            if (!v) return 0;
            if (is_compiled_callee(v)) return call(c, v, node, pos, end, depth, mine);
            if ((NOT_PLAIN_VALUE_TYPES >> type_of(v)) & 1) return 0;
            mine.push_back(word_item(c, CodeItem::WORD, v));
            mine.back().pos = pos;
            return pos + 1;
        }
        if (t == TYPE_PAREN) {
            int32_t p = paren(c, depth + 1);
            if (p < 0) return 0;
            CodeItem it{};
            it.kind = CodeItem::PAREN;
            it.a = uint32_t(p);
            it.pos = pos;
            it.cell = c;
            mine.push_back(it);
            return pos + 1;
        }
        if (!is_inert_type(t) || t == TYPE_UNSET) return 0;
        CodeItem it{};
        it.kind = CodeItem::LIT;
        it.cell = c;
        it.pos = pos;
        mine.push_back(it);
        return pos + 1;
    }

    // A call of the function v named by the word w at pos, with its arguments.
    uint32_t call(const Cell& w, const Cell* v, uint32_t node, uint32_t pos, uint32_t end, uint32_t depth,
                  std::vector<CodeItem>& mine) {
        if (depth > CODE_MAX_DEPTH) return 0;
        CodeItem it = word_item(w, CodeItem::CALL, v);
        it.info = callable::call_info(v);
        it.pos = pos;
        it.node = node;
        it.end = end;
        uint32_t n = callable::call_arity(it.info);
        std::vector<uint32_t> args;
        uint32_t p = pos + 1;
        for (uint32_t i = 0; i < n; i++) {
            if (p >= end) return 0;
            int32_t k = try_expression(node, p, end, false, depth + 1);
            if (k < 0) return 0;
            args.push_back(uint32_t(k));
            p = code->exprs[size_t(k)].next;
        }
        it.args = uint32_t(code->args.size());
        code->args.insert(code->args.end(), args.begin(), args.end());
        mine.push_back(it);
        return p;
    }

    // The item of a word (an operand, an op or a native holding value v, a called word).
    static CodeItem word_item(const Cell& w, CodeItem::Kind kind, const Cell* v) {
        CodeItem it{};
        it.kind = kind;
        it.cell = w;
        it.where = WHERE_LOOKUP;
        uint32_t ctx = word_context(&w);
        int32_t idx = word_index(&w);
        if (ctx && idx >= 0) {
            const Cell* rec = buf(ctx)->cells();
            it.where = ctx_on_stack(rec) ? WHERE_STACK : WHERE_VALUES;
            it.a = ctx_on_stack(rec) ? ctx : ctx_values(rec);
            it.b = uint32_t(idx);
        }
        if (kind == CodeItem::OP || kind == CodeItem::CALL) {
            it.op = *v;
            if (kind == CodeItem::OP && type_of(v) == TYPE_OP) it.fast = uint8_t(fast_op_of(v));
        }
        return it;
    }

    // A paren whose every expression compiles, without set-words (nothing may be stored
    // before the whole expression is known to run without the walker); its entry, or -1.
    int32_t paren(const Cell& p, uint32_t depth) {
        if (depth > CODE_MAX_DEPTH) return -1;
        uint32_t node = series_node(&p);
        int32_t h = series_head(&p);
        uint32_t head = h < 0 ? 0 : uint32_t(h);
        uint32_t end = buf(node)->cell_count();
        if (head >= end || !add_span(node, head)) return -1;
        CodeParen mine;
        mine.paren = p;
        mine.node = node;
        mine.head = head;
        mine.end = end;
        mine.pure = true;
        mine.user_code = error::is_user_code(node);
        mine.position = error::position_base(p.header, node, series_extra(&p));
        for (uint32_t pos = head; pos < end;) {
            int32_t k = try_expression(node, pos, end, false, depth);
            if (k < 0) return -1;
            mine.exprs.push_back(uint32_t(k));
            mine.pure = mine.pure && code->exprs[size_t(k)].pure;
            pos = code->exprs[size_t(k)].next;
        }
        code->parens.push_back(std::move(mine));
        return int32_t(code->parens.size() - 1);
    }
};

bool (*chain_evaluator(const Code* code, const CodeExpr& e))(const Code*, const CodeExpr&, Cell*);

// Lowers a code's sequences into its flat program (Code::flat). Every sequence the builder
// made is reached from the block's (seqs[0]) through the conditionals' branches.
class FlatLowering {
public:
    explicit FlatLowering(Code* c) : code(c) {}

    // False when the program would nest deeper than the saved positions allow.
    bool lower() {
        code->flat_conds.resize(code->conds.size());
        code->flat_loops.resize(code->loops.size());
        block(0, 0, 0, 0, true);
        for (const Fixup& f : fixups) resolve(f);
        // Direct pointers, now that no table grows any more.
        for (CodeItem& it : code->items) {
            if (it.kind != CodeItem::CALL) continue;
            it.argp = reinterpret_cast<const CodeExpr* const*>(code->flat_args.size());
            for (uint32_t i = 0; i < callable::call_arity(it.info); i++)
                code->flat_args.push_back(&code->exprs[code->args[it.args + i]]);
        }
        for (CodeItem& it : code->items)
            if (it.kind == CodeItem::CALL)
                it.argp = code->flat_args.data() + reinterpret_cast<uintptr_t>(it.argp);
        for (FlatIns& ins : code->flat) {
            ins.p = target_of(ins);
            uint16_t lv = ins.level;
            while (code->levels[lv].kind != LV_STEP) lv = code->levels[lv].parent;
            ins.blk = &code->blocks[code->levels[lv].a];
        }
        fold_guards();
        for (CodeItem& it : code->items) {
            it.inner = nullptr;
            if (it.kind == CodeItem::PAREN && code->parens[it.a].exprs.size() == 1)
                it.inner = &code->exprs[code->parens[it.a].exprs[0]];
        }
        // A paren's expression is made before the expression holding it: its evaluator is
        // known when the holder's is chosen.
        for (CodeExpr& e : code->exprs) e.itemp = code->items.data() + e.items;
        for (CodeReturn& r : code->returns) r.valuep = &code->exprs[r.value];
        for (CodeCond& c : code->conds) {
            c.condp = &code->exprs[c.cond];
            c.native = uint8_t(callable_slot(&c.word.op));
            c.word_checked = c.word.where != WHERE_VALUES;
            c.tail_checked = c.has_tail && !c.tail_folded;
            for (uint32_t k = 0; k < c.blocks; k++) {
                CodeCond::Branch& br = c.br[k];
                br = CodeCond::Branch{CodeSeq::ALONE_NONE, c.branch[k] >= 0, nullptr, nullptr};
                if (c.branch[k] < 0) continue;
                const CodeSeq& seq = code->seqs[size_t(c.branch[k])];
                br.alone = seq.alone;
                if (seq.alone == CodeSeq::ALONE_PLAIN) br.plain = &code->exprs[seq.plain[0]];
                if (seq.alone == CodeSeq::ALONE_RETURN) br.ret = &code->returns[seq.at[0].index];
            }
        }
        for (CodeExpr& e : code->exprs) e.eval = chain_evaluator(code, e);
        for (FlatBlock& b : code->blocks) {
            const CodeSeq& seq = code->seqs[b.seq];
            b.sq = &seq;
            b.position = error::position_base(seq.block.header, seq.node, series_extra(&seq.block));
        }
        code->depth = deepest + 1;
        return deepest < FLAT_DEPTH;
    }

private:
    Code* code;
    uint32_t deepest = 0;
    // A jump to the step at position pos of a block, resolved once every label is known.
    struct Fixup {
        uint32_t ins, block, pos;
    };
    std::vector<Fixup> fixups;

    uint32_t emit(FlatOp op, uint16_t level, uint32_t a = 0, uint32_t b = 0, uint32_t off = 0, uint8_t depth = 0) {
        code->flat.push_back(FlatIns{op, depth, level, a, b, 0, off, 0, nullptr, nullptr});
        return uint32_t(code->flat.size() - 1);
    }
    uint16_t level(FlatLevelKind kind, uint16_t parent, uint32_t a, uint32_t b, uint32_t off, uint8_t depth = 0) {
        code->levels.push_back(FlatLevel{kind, depth, parent, a, b, off});
        return uint16_t(code->levels.size() - 1);
    }
    void jump_to_step(uint32_t ins, uint32_t block, uint32_t pos) { fixups.push_back(Fixup{ins, block, pos}); }

    // The words of series-held contexts that the code calls or applies, and the words after
    // its expressions that must not hold an op, join the checks of its cells (Code::guards).
    void fold_guards() {
        auto fold = [&](const CodeItem& it) {
            if (it.where == WHERE_VALUES) code->guards.push_back(CodeGuard{it.a, it.b, it.op, true});
        };
        for (const CodeItem& it : code->items)
            if (it.kind == CodeItem::OP || it.kind == CodeItem::CALL) fold(it);
        for (const CodeCond& c : code->conds) fold(c.word);
        for (const CodeReturn& r : code->returns) fold(r.word);
        for (const CodeLoop& l : code->loops) fold(l.word);
        auto fold_tail = [&](const Cell& w) {
            uint32_t ctx = word_context(&w);
            int32_t idx = word_index(&w);
            if (!ctx || idx < 0) return false;
            const Cell* rec = buf(ctx)->cells();
            if (ctx_on_stack(rec)) return false;
            Cell none;
            set_none(&none);
            code->guards.push_back(CodeGuard{ctx_values(rec), uint32_t(idx), none, false});
            return true;
        };
        for (CodeExpr& e : code->exprs)
            if (e.has_tail) e.tail_folded = fold_tail(e.tail);
        for (CodeCond& c : code->conds)
            if (c.has_tail) c.tail_folded = fold_tail(c.tail);
        for (CodeLoop& l : code->loops)
            if (l.has_tail) l.tail_folded = fold_tail(l.tail);
    }

    // What an instruction's a names.
    const void* target_of(const FlatIns& ins) const {
        switch (ins.op) {
            case F_ENTER: case F_EXIT: case F_WALK:
                return &code->blocks[ins.a];
            case F_STEP_PURE: case F_STEP_EXPR: case F_STEP_SET: case F_SET_END: case F_STEP_END:
            case F_EXPR_END: case F_PAREN_PURE:
                return &code->exprs[ins.a];
            case F_STEP_LOOP: case F_LOOP_ROUND: case F_LOOP_ROUND_AFTER: case F_LOOP_COND_AFTER: case F_LOOP_AFTER:
            case F_LOOP_FINISH: case F_LOOP_CLOSE:
                return &code->loops[ins.a];
            case F_STEP_COND: case F_COND_FRAMED: case F_COND_CLOSE:
                return &code->conds[ins.a];
            case F_STEP_RETURN:
                return &code->returns[ins.a];
            case F_PAREN_OPEN: case F_PAREN_EXPR: case F_PAREN_CLOSE: case F_PAREN1_OPEN: case F_PAREN1_CLOSE:
                return &code->parens[ins.a];
            case F_PUSH_OPERAND: case F_PUSH_PURE_PAREN: case F_OP_INLINE: case F_OP_OPEN: case F_OP_CLOSE:
            case F_CALL_OPEN: case F_ARG_PURE: case F_ARG_START: case F_ARG_CHECK: case F_CALL_RUN: case F_CALL_PURE:
                return &code->items[ins.a];
            case F_NEXT:
                return nullptr;
        }
        return nullptr;
    }

    // The step at pos: its label, or the block's walker step (which reads the position from the
    // state: F_NEXT sets it), or the block's end.
    void resolve(const Fixup& f) {
        const FlatBlock& b = code->blocks[f.block];
        const CodeSeq& seq = code->seqs[b.seq];
        FlatIns& ins = code->flat[f.ins];
        ins.c = f.pos;
        if (f.pos >= seq.end) ins.next = b.exit;
        else if (b.label[f.pos - seq.head] != NO_LABEL) ins.next = b.label[f.pos - seq.head];
        else ins.next = b.walk;
    }

    // The block of sequence si, its base at off; a branch's caller base is its conditional's
    // frame base, at caller_off.
    uint32_t block(uint32_t si, uint32_t off, uint32_t caller_off, uint32_t depth, bool top) {
        deepest = std::max(deepest, depth);
        uint32_t bi = uint32_t(code->blocks.size());
        code->blocks.push_back(FlatBlock{});
        const CodeSeq& seq = code->seqs[si];
        std::vector<uint32_t> label(seq.end - seq.head, NO_LABEL);
        uint16_t step = level(LV_STEP, NO_LEVEL, bi, 0, off);
        jump_to_step(emit(F_ENTER, step, bi, top ? 1 : 0, off, uint8_t(depth)), bi, seq.head);
        for (uint32_t pos = seq.head; pos < seq.end;) {
            const CodeEntry& en = seq.at[pos - seq.head];
            switch (en.kind) {
                case CodeEntry::NONE:
                    pos++;
                    continue;
                case CodeEntry::EXPR: {
                    const CodeExpr& e = code->exprs[en.index];
                    if (e.pure) {
                        label[pos - seq.head] = emit(F_STEP_PURE, step, en.index, pos, off, uint8_t(depth));
                        jump_to_step(label[pos - seq.head], bi, e.next);
                    } else if (e.has_target) {
                        label[pos - seq.head] = emit(F_STEP_SET, step, en.index, pos, off, uint8_t(depth));
                        uint16_t set = level(LV_SET, step, en.index, 0, off);
                        uint16_t infix = expression(en.index, set, off + 1, depth, false);
                        jump_to_step(emit(F_SET_END, infix, en.index, 0, off), bi, e.next);
                    } else {
                        label[pos - seq.head] = emit(F_STEP_EXPR, step, en.index, pos, off, uint8_t(depth));
                        uint16_t infix = expression(en.index, step, off, depth, false);
                        jump_to_step(emit(F_STEP_END, infix, en.index, 0, off), bi, e.next);
                    }
                    pos = e.next;
                    continue;
                }
                case CodeEntry::COND: {
                    const CodeCond& cond = code->conds[en.index];
                    uint32_t at = emit(F_STEP_COND, step, en.index, pos, off, uint8_t(depth));
                    label[pos - seq.head] = at;
                    jump_to_step(at, bi, cond.next);
                    emit(F_COND_FRAMED, step, en.index, pos, off, uint8_t(depth));
                    uint32_t exits[2] = {NO_LABEL, NO_LABEL};
                    for (uint32_t k = 0; k < cond.blocks; k++) {
                        code->flat_conds[en.index].enter[k] = NO_LABEL;
                        if (cond.branch[k] < 0) continue;
                        code->flat_conds[en.index].enter[k] = uint32_t(code->flat.size());
                        uint32_t inner = block(uint32_t(cond.branch[k]), off + 1 + cond.blocks, off, depth + 1, false);
                        exits[k] = code->blocks[inner].exit;
                    }
                    uint32_t close = emit(F_COND_CLOSE, step, en.index, pos, off, uint8_t(depth));
                    code->flat_conds[en.index].close = close;
                    for (uint32_t x : exits)
                        if (x != NO_LABEL) code->flat[x].next = close;
                    jump_to_step(close, bi, cond.next);
                    pos = cond.next;
                    continue;
                }
                case CodeEntry::RETURN: {
                    label[pos - seq.head] = emit(F_STEP_RETURN, step, en.index, pos, off, uint8_t(depth));
                    pos = code->exprs[code->returns[en.index].value].next;
                    continue;
                }
                case CodeEntry::LOOP: {
                    label[pos - seq.head] = loop_steps(en.index, step, bi, pos, off, depth);
                    pos = code->loops[en.index].next;
                    continue;
                }
            }
        }
        uint32_t walk = emit(F_WALK, step, bi, 0, off, uint8_t(depth));
        uint32_t exit = emit(F_EXIT, step, bi, top ? 1 : 0, caller_off, uint8_t(depth));
        FlatBlock& b = code->blocks[bi];
        b.seq = si;
        b.walk = walk;
        b.exit = exit;
        b.depth = uint8_t(depth);
        b.label = std::move(label);
        return bi;
    }

    // A loop at pos of block bi, its native's frame at off; returns its first instruction.
    // The loop's state and its blocks take the next depth; the loop frame's base (its
    // result) comes after the native's arguments, and each block's base after it.
    uint32_t loop_steps(uint32_t li, uint16_t step, uint32_t bi, uint32_t pos, uint32_t off, uint32_t depth) {
        const CodeLoop& loop = code->loops[li];
        uint32_t d = depth + 1;
        uint32_t frame = off + loop.args;
        FlatLoop fl{NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL, NO_LABEL};
        uint32_t first = emit(F_STEP_LOOP, step, li, pos, off, uint8_t(depth));
        if (loop.slot == natives::CORE_SLOT_REPEAT) {
            fl.round = emit(F_LOOP_ROUND, step, li, 0, frame, uint8_t(d));
            fl.round_after = emit(F_LOOP_ROUND_AFTER, step, li, 0, frame, uint8_t(d));
        }
        uint32_t cond_exit = NO_LABEL;
        if (loop.slot == natives::CORE_SLOT_WHILE) {
            fl.cond = uint32_t(code->flat.size());
            cond_exit = code->blocks[block(uint32_t(loop.seq[0]), frame + 1, frame, d, false)].exit;
            fl.cond_after = emit(F_LOOP_COND_AFTER, step, li, 0, frame, uint8_t(d));
        }
        fl.body = uint32_t(code->flat.size());
        uint32_t body_exit = code->blocks[block(uint32_t(loop.seq[loop.blocks - 1]), frame + 1, frame, d, false)].exit;
        fl.after = emit(F_LOOP_AFTER, step, li, 0, frame, uint8_t(d));
        fl.finish = emit(F_LOOP_FINISH, step, li, 0, frame, uint8_t(d));
        fl.close = emit(F_LOOP_CLOSE, step, li, pos, off, uint8_t(depth));
        jump_to_step(fl.close, bi, loop.next);
        if (cond_exit != NO_LABEL) code->flat[cond_exit].next = fl.cond_after;
        code->flat[body_exit].next = fl.after;
        code->flat_loops[li] = fl;
        return first;
    }

    // An expression with calls, its value pushed at off; its end is checked by F_EXPR_END
    // unless the caller's next instruction checks it (with_end false). Returns its level.
    uint16_t expression(uint32_t ei, uint16_t parent, uint32_t off, uint32_t depth, bool with_end = true) {
        const CodeExpr& e = code->exprs[ei];
        uint16_t infix = level(LV_INFIX, parent, ei, 0, off);
        operand(e.items, infix, off, depth);
        for (uint32_t i = 1; i < e.count; i += 2) {
            uint32_t op = e.items + i, right = op + 1;
            CodeItem::Kind rk = code->items[right].kind;
            if (rk == CodeItem::LIT || rk == CodeItem::WORD) {
                emit(F_OP_INLINE, infix, op, 0, off);
                continue;
            }
            emit(F_OP_OPEN, infix, op, 0, off);
            uint16_t frame = level(LV_OPFRAME, infix, op, right, off);
            operand(right, frame, off + 1, depth);
            emit(F_OP_CLOSE, frame, op, 0, off);
        }
        if (with_end) emit(F_EXPR_END, infix, ei, 0, off);
        return infix;
    }

    // One operand (item ii), its value pushed at off.
    void operand(uint32_t ii, uint16_t lv, uint32_t off, uint32_t depth) {
        const CodeItem& it = code->items[ii];
        switch (it.kind) {
            case CodeItem::LIT:
            case CodeItem::WORD:
                emit(F_PUSH_OPERAND, lv, ii, it.pos, off);
                return;
            case CodeItem::PAREN: {
                const CodeParen& p = code->parens[it.a];
                if (p.pure) {
                    emit(F_PUSH_PURE_PAREN, lv, ii, it.pos, off);
                    return;
                }
                uint32_t d = depth + 1;
                deepest = std::max(deepest, d);
                uint16_t pl = level(LV_PAREN, lv, it.a, it.pos, off, uint8_t(d));
                if (p.exprs.size() == 1 && !code->exprs[p.exprs[0]].pure) {
                    emit(F_PAREN1_OPEN, pl, it.a, it.pos, off, uint8_t(d));
                    uint16_t infix = expression(p.exprs[0], pl, off, d, false);
                    code->flat[emit(F_PAREN1_CLOSE, infix, it.a, it.pos, off, uint8_t(d))].c = p.exprs[0];
                    return;
                }
                emit(F_PAREN_OPEN, lv, it.a, it.pos, off, uint8_t(d));
                for (uint32_t k = 0; k < p.exprs.size(); k++) {
                    uint32_t ei = p.exprs[k];
                    emit(F_PAREN_EXPR, pl, it.a, k, off);
                    if (code->exprs[ei].pure) emit(F_PAREN_PURE, pl, ei, code->exprs[ei].start, off);
                    else expression(ei, pl, off, d);
                }
                emit(F_PAREN_CLOSE, lv, it.a, it.pos, off, uint8_t(d));
                return;
            }
            case CodeItem::CALL: {
                uint32_t n = callable::call_arity(it.info);
                bool plain = true;
                for (uint32_t i = 0; i < n; i++) plain = plain && code->exprs[code->args[it.args + i]].pure;
                if (plain) {
                    // One level per argument, in order: the instruction hands argument i over
                    // at its first level + i.
                    uint16_t first = uint16_t(code->levels.size());
                    for (uint32_t i = 0; i < n; i++) level(LV_CALL, lv, ii, i, off);
                    uint32_t end = n ? code->exprs[code->args[it.args + n - 1]].next : it.pos + 1;
                    code->flat[emit(F_CALL_PURE, lv, ii, end, off)].c = first;
                    return;
                }
                emit(F_CALL_OPEN, lv, ii, it.pos, off);
                uint32_t end = it.pos + 1;
                for (uint32_t i = 0; i < n; i++) {
                    uint32_t ei = code->args[it.args + i];
                    const CodeExpr& e = code->exprs[ei];
                    uint16_t arg = level(LV_CALL, lv, ii, i, off);
                    if (e.pure) {
                        code->flat[emit(F_ARG_PURE, arg, ii, i, off)].c = ei;
                    } else {
                        code->flat[emit(F_ARG_START, arg, ii, i, off)].c = ei;
                        expression(ei, arg, off + i, depth);
                        emit(F_ARG_CHECK, arg, ii, i, off);
                    }
                    end = e.next;
                }
                emit(F_CALL_RUN, lv, ii, end, off);
                return;
            }
            default:
                return;
        }
    }
};

bool run_code_expr(const Code* code, const CodeExpr& e, Cell* out);

// The value cell of a word item, as word_value_or_null finds it.
[[gnu::always_inline]] inline const Cell* code_word_value(const CodeItem& it) {
    if (it.where == WHERE_VALUES) return buf(it.a)->cells() + it.b;
    if (it.where == WHERE_STACK) {
        uint32_t v = ctx_values(buf(it.a)->cells());
        return v ? stack::bottom + (v - 1) + it.b : nullptr;
    }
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

[[gnu::always_inline]] inline const Cell* run_code_operand(const Code* code, const CodeItem& it, Cell* scratch) {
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

// True when the word after an expression holds an op now (the expression would go on).
[[gnu::always_inline]] inline bool tail_blocked(const CodeExpr& e) {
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
        if (!fast_compute(FastOp(it[i].fast), &acc, r)) return false;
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
        return buf(it.a)->cells() + it.b;
    } else if constexpr (A == AT_STACK) {
        uint32_t v = ctx_values(buf(it.a)->cells());
        return v ? stack::bottom + (v - 1) + it.b : nullptr;
    } else {
        const CodeExpr& inner = *it.inner;
        return (inner.eval ? inner.eval(code, inner, scratch) : run_code_expr(code, inner, scratch)) ? scratch : nullptr;
    }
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
    Cell sa, sb;
    const Cell* a = operand_at<A>(code, it[0], &sa);
    const Cell* b = operand_at<B>(code, it[2], &sb);
    if (a && b && type_of(a) == TYPE_INTEGER && type_of(b) == TYPE_INTEGER)
        return fast_integers(K, int_value(a), int_value(b), out);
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

// The evaluator of a plain expression of a common shape, or nullptr.
ChainEval chain_evaluator(const Code* code, const CodeExpr& e) {
    if (!e.pure || (e.count != 1 && e.count != 3) || (e.has_tail && !e.tail_folded)) return nullptr;
    const CodeItem* it = code->items.data() + e.items;
    auto at = [](const CodeItem& x) {
        if (x.kind == CodeItem::LIT) return int(AT_LITERAL);
        if (x.kind == CodeItem::PAREN) return x.inner ? int(AT_PAREN) : -1;
        if (x.kind != CodeItem::WORD) return -1;
        if (x.where == WHERE_STACK) return int(AT_STACK);
        if (x.where == WHERE_VALUES) return int(AT_VALUES);
        return -1;
    };
    int a = at(it[0]);
    if (a < 0) return nullptr;
    if (e.count == 1) {
        static constexpr ChainEval ones[] = {&chain_one<AT_LITERAL>, &chain_one<AT_STACK>, &chain_one<AT_VALUES>,
                                             &chain_one<AT_PAREN>};
        return ones[a];
    }
    int b = at(it[2]);
    if (b < 0 || it[1].where != WHERE_VALUES || it[1].fast == FAST_NONE) return nullptr;
    constexpr int OPS = FAST_GE + 1;
    using Ops = std::make_integer_sequence<int, OPS>;
    static constexpr std::array<ChainEval, AT_KINDS * OPS> rows[] = {
        chain_two_row<AT_LITERAL>(Ops{}), chain_two_row<AT_STACK>(Ops{}), chain_two_row<AT_VALUES>(Ops{}),
        chain_two_row<AT_PAREN>(Ops{})};
    return rows[a][size_t(b) * OPS + it[1].fast];
}

// run_code_expr with the common shapes and the flat case inline.
[[gnu::always_inline]] bool run_code_expr_inline(const Code* code, const CodeExpr& e, Cell* out) {
    if (e.eval) return e.eval(code, e, out);
    if (e.flat && e.count <= 3) return run_code_short(code, e, out);
    return e.flat ? run_code_chain<true>(code, e, out) : run_code_expr(code, e, out);
}

// A top-level plain expression of a block: its value at the arguments base (set into its
// word first). False, with nothing done, when the walker must take it.
[[gnu::always_inline]] inline bool run_code_top(const Code* code, const CodeExpr& e) {
    Cell v;
    if (!run_code_expr_inline(code, e, &v)) return false;
    if (e.has_target) {
        // Set as the walker sets it, directly (a function's word only while it runs).
        Cell* slot;
        if (e.target_where == WHERE_VALUES) {
            slot = buf(e.ta)->cells() + e.tb;
        } else {
            uint32_t values = ctx_values(buf(e.ta)->cells());
            if (!values) return false;
            slot = stack::bottom + (values - 1) + e.tb;
        }
        note_word_change(type_of(slot), type_of(&v));
        *slot = v;
    }
    *stack::base = v;
    stack::top = stack::base + 1;
    return true;
}

// Room the walker would use on the stacks for one plain expression at most: below it, the
// walker runs every expression and raises any overflow exactly where it would.
constexpr uint32_t CODE_VALUE_ROOM = 64;
constexpr uint32_t CODE_FRAME_ROOM = 32;
constexpr size_t CODE_NATIVE_ROOM = 64 * 1024;

inline bool code_has_room() {
    return stack::top + CODE_VALUE_ROOM < stack::limit && stack::ftop + CODE_FRAME_ROOM < stack::flimit &&
           native_stack_pointer() > native_stack_floor + CODE_NATIVE_ROOM;
}

// ---- handing over to the walker ----

bool kept_after_trial(Code* code, uint32_t node);

// The rest of an expression whose value so far is at start, by the walker, from pos.
[[gnu::noinline]] uint32_t walk_infix(uint32_t node, uint32_t pos, uint32_t end, Cell* start) {
    stack::top = start + 1;
    pos = continue_infix<false>(node, pos, end, start);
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
        pos = eval_expr<false>(p.node, pos, end, false);
        code_epoch++;
        if (stack::unwinding()) return false;
        len = buf(p.node)->cell_count();
        if (len < end) end = len;
    }
    return true;
}

// The arguments from i on of a call whose frame is open, by the walker (gather_and_run).
[[gnu::noinline]] uint32_t walk_arguments(const Cell* fn, const Cell* name, const CodeItem& it, uint32_t i, uint32_t pos) {
    CallSite site{it.node, it.end, 0, 0, nullptr};
    for (uint32_t n = callable::call_arity(it.info); i < n; i++) {
        if (pos >= site.end || pos >= buf(site.node)->cell_count()) {
            Cell ts = *code_at(callable::args_cache(fn), i);
            fetch_argument<false>(callable::ARG_NORMAL, site, pos, false, fn, name, int32_t(i), &ts);   // raises no-arg
        }
        pos = eval_full_expr(site.node, pos, site.end);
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
// native would find its target; else the walker takes it (and raises).
[[gnu::always_inline]] inline bool x_return(Code* code, const CodeReturn& r) {
    if (!guard_holds(r.word)) return false;
    Cell v;
    if (!run_code_expr_inline(code, *r.valuep, &v)) return false;
    for (stack::Frame* f = stack::ftop - 1; f >= stack::fbottom; f--) {
        if (f->header & stack::FRAME_RETURN_TARGET) {
            guard_native_stack();
            *stack::base = v;
            stack::top = stack::base + 1;
            stack::unwind_value = v;
            stack::pending = stack::LEVEL_RETURN;
            return true;
        }
        if (f->kind() == stack::FRAME_TRY_ALL) break;
    }
    return false;
}

// A conditional whose condition and chosen block are plain (a block of one plain
// expression): nothing in it can raise, call or be seen on the stacks, so it runs without
// the native's frame and the block's protocol; its value is left at the arguments base.
// False, with nothing done, when it does not run so.
// COND_DONE: run; COND_FRAMED: the condition is in *v and the chosen block needs the
// native's frame (x_cond); COND_WALK: nothing done.
enum CondPlain { COND_DONE, COND_FRAMED, COND_WALK };
[[gnu::always_inline]] inline CondPlain x_cond_plain(Code* code, const CodeCond& cond, Cell* v) {
    if (cond.word_checked && !guard_holds(cond.word)) return COND_WALK;
    if (cond.tail_checked && holds_op_word(cond.tail)) return COND_WALK;
    if (!run_code_expr_inline(code, *cond.condp, v)) return COND_WALK;
    bool truthy = !is_falsy(v);
    int32_t chosen;
    if (cond.native == natives::CORE_SLOT_EITHER) chosen = truthy ? 0 : 1;
    else if (truthy != (cond.native == natives::CORE_SLOT_UNLESS)) chosen = 0;
    else {
        set_none(stack::base);
        stack::top = stack::base + 1;
        return COND_DONE;
    }
    const CodeCond::Branch& br = cond.br[chosen];
    if (br.alone == CodeSeq::ALONE_PLAIN) return run_code_top(code, *br.plain) ? COND_DONE : COND_FRAMED;
    // A block that is one return with a plain value: the return finds the same target
    // without the conditional's frame, which only a return target could stop.
    if (br.alone == CodeSeq::ALONE_RETURN) return x_return(code, *br.ret) ? COND_DONE : COND_FRAMED;
    return COND_FRAMED;
}

// ---- running flat programs ----

// The state of one block or paren level of a running program, and of a loop run in place
// (in the slot of its blocks' depth).
struct FlatSlot {
    __m128i saved;        // the error position the block or paren found
    uint32_t end;         // a block's end, lowered as the walker lowers it
    bool posed;           // whether the block saved the position it found yet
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
    const FlatIns* ins;   // the program
    const FlatIns* ret;   // the call instruction of the caller's run, or nullptr (the outermost)
    FlatSlot* slot;       // one per nesting depth of the program
    Cell* b0;             // the top block's base: every construct's cell is at an offset from it
    Cell* caller_base;    // the top block's caller's base
    FlatState* parent;    // the caller's run
    Cell block;           // the top block's cell (its error position)
    bool pass;
    uint32_t pos;         // the position of the next walker step (F_WALK)
    Cell cond_value;      // a conditional's condition, between F_STEP_COND and F_COND_FRAMED
    __m128i position0;    // the top block's own position (its index lane zero)
    int32_t loop;         // the depth of the innermost loop run in place, or -1
};

// The runs under way, as a stack: run_flat pushes its own and those of the calls it makes
// and pops them as they end (a nested run_flat, from a native, pushes above them and pops
// before it returns). When there is no room left a call runs in a nested run_flat.
constexpr uint32_t FLAT_RUNS = 16384;
constexpr uint32_t FLAT_SLOTS = 32768;
FlatState flat_runs[FLAT_RUNS];
FlatSlot flat_slots[FLAT_SLOTS];
uint32_t flat_run_top = 0;
uint32_t flat_slot_top = 0;

// Makes the step at pos of the block at depth the errors' near position. The position the
// block found is saved first, once per run of the block: steps of plain expressions, which
// cannot raise, leave the position alone, and a block made only of them saves nothing.
[[gnu::always_inline]] inline void flat_position(FlatState& s, const FlatBlock& b, uint32_t depth, uint32_t pos) {
    if (!s.slot[depth].posed) {
        s.slot[depth].posed = true;
        s.slot[depth].saved = error::saved_position();
        if (depth == 0) s.position0 = error::position_base(s.block.header, b.sq->node, series_extra(&s.block));
    }
    if (b.sq->user_code) error::set_position_at(depth == 0 ? s.position0 : b.position, pos);
}

constexpr uint32_t FROM_HEAD = UINT32_MAX;
void run_flat(Code* code, const Cell& block, bool pass, uint32_t from = FROM_HEAD);
inline void run_function(const Cell* fn);

inline const FlatBlock& step_block(const Code* code, const FlatIns& ins) { return code->blocks[code->levels[ins.level].a]; }
inline const CodeSeq& step_seq(const Code* code, const FlatIns& ins) { return code->seqs[step_block(code, ins).seq]; }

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
    if (pos != seq.head) code_safe_point();
    flat_position(s, b, b.depth, pos);
    code->walks++;
    pos = eval_top_expr<false>(seq.node, pos, end);
    code_epoch++;
    return flat_goto(s, ins.a, pos);
}

[[gnu::always_inline]] inline void check_call_arg(const CodeItem& it, uint32_t i, const Cell* v) {
    uint32_t vt = type_of(v);
    if (!((it.info & callable::CALL_UNTYPED) && vt != TYPE_UNSET) &&
        !typeset_bits::has(code_at(callable::args_cache(&it.op), i), vt))
        raise_arg_type(&it.op, &it.cell, int32_t(i), vt);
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
    run_gathered(&fn, refs);
}

// A set-word's value, at its frame's second cell, set into its word (eval_set_word): words of
// the global context and of running functions directly, others through word::set.
void flat_set(const CodeExpr& e) {
    const Cell& c = e.target;
    Cell* v = stack::base + 1;
    if (type_of(v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NEED_VALUE, &c);
    if (e.target_where == WHERE_VALUES) {
        Cell* slot = buf(e.ta)->cells() + e.tb;
        note_word_change(type_of(slot), type_of(v));
        *slot = *v;
    } else if (uint32_t values = ctx_values(buf(e.ta)->cells())) {
        Cell* slot = stack::bottom + (values - 1) + e.tb;
        note_word_change(type_of(slot), type_of(v));
        *slot = *v;
    } else {
        word::set(&c, v);
    }
    *stack::base = *v;
    stack::close_frame_keep();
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
                    pos = eval_top_expr<false>(seq.node, pos, s.slot[b.depth].end);
                    code_epoch++;
                }
                *block = L.a;
                return pos;
            }
            case LV_INFIX: {
                const CodeExpr& e = code->exprs[L.a];
                if (!started) {
                    stack::top = cell;
                    pos = eval_full_expr(e.node, pos, e.end);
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
                        eval_paren_inline<false>(&paren);
                        pos = right.pos + 1;
                    } else {
                        pos = eval_expr<false>(e.node, pos, e.end, true);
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
                        error::restore_position(s.slot[L.depth].saved);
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
                    pos = eval_full_expr(it.node, pos, it.end);
                    code_epoch++;
                }
                if (!stack::unwinding()) {
                    check_call_arg(it, i, stack::top - 1);
                    pos = walk_arguments(&it.op, &it.cell, it, i + 1, pos);
                }
                if (!stack::unwinding()) {
                    push_locals(callable::call_locals(it.info));
                    if (general_route()) run_gathered(&it.op, UNUSED_REFINEMENTS.data());
                    else run_function(&it.op);
                }
                stack::close_frame_keep();
                break;
            }
            case LV_SET: {
                const CodeExpr& e = code->exprs[L.a];
                if (!started) {
                    stack::top = cell + 1;
                    pos = eval_full_expr(e.node, pos, e.end);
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

// The walker takes over from level lv (see flat_resume); returns where the program goes on in
// the step's block.
[[gnu::noinline]] uint32_t flat_hand_over_at(FlatState& s, uint16_t lv, uint32_t pos, bool started) {
    uint32_t block = 0;
    pos = flat_resume(s, lv, pos, started, &block);
    return flat_goto(s, block, pos);
}

// The walker takes over from an instruction's level.
inline uint32_t flat_hand_over(FlatState& s, const FlatIns& ins, uint32_t pos, bool started) {
    return flat_hand_over_at(s, ins.level, pos, started);
}

// The rest of a conditional's expression after its block ran (x_cond): the ops that follow,
// by the walker, when the cells changed or the word after the blocks now holds an op.
[[gnu::noinline]] uint32_t flat_cond_rest(FlatState& s, const FlatIns& ins) {
    const CodeCond& cond = s.code->conds[ins.a];
    const FlatBlock& b = step_block(s.code, ins);
    const CodeSeq& seq = s.code->seqs[b.seq];
    uint32_t pos = continue_infix<false>(seq.node, cond.next, s.slot[b.depth].end, s.b0 + ins.off);
    code_epoch++;
    return flat_goto(s, s.code->levels[ins.level].a, pos);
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
            if (code && code->head == head && code->valid_epoch == code_epoch && code_has_room() &&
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

// Sets a word as word::set does: words of the global context and of running functions
// directly, others (object fields, with their change flags and handlers) through it.
void flat_set_word(const Cell& w, const Cell* v) {
    uint32_t ctx = word_context(&w);
    int32_t idx = word_index(&w);
    if (ctx && idx >= 0) {
        const Cell* rec = buf(ctx)->cells();
        if (ctx_kind(rec) != context::KIND_OBJECT) {
            Cell* slot = nullptr;
            if (!ctx_on_stack(rec)) slot = buf(ctx_values(rec))->cells() + idx;
            else if (ctx_values(rec)) slot = stack::bottom + (ctx_values(rec) - 1) + idx;
            if (slot) {
                note_word_change(type_of(slot), type_of(v));
                *slot = *v;
                return;
            }
        }
    }
    word::set(&w, v);
}

// A loop's start (the native's work up to its first round): the native's frame and
// arguments (the count computed into s.cond_value), its count, its loop frame. Returns the
// instruction of the first round, or the close when it has none.
[[gnu::noinline]] uint32_t flat_loop_open(FlatState& s, const FlatIns& ins) {
    const CodeLoop& loop = *static_cast<const CodeLoop*>(ins.p);
    const FlatLoop& fl = s.code->flat_loops[ins.a];
    bool repeat = loop.slot == natives::CORE_SLOT_REPEAT;
    guard_native_stack();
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
        default:
            return natives::arg_true(stack::base) ? fl.finish : fl.body;
    }
}

// The rest of a loop's expression after its native's frame closed (x_cond's): the ops that
// follow, by the walker, when the cells changed or the word after the blocks holds an op.
[[gnu::noinline]] uint32_t flat_loop_rest(FlatState& s, const FlatIns& ins) {
    const CodeLoop& loop = *static_cast<const CodeLoop*>(ins.p);
    const FlatBlock& b = *ins.blk;
    uint32_t pos = continue_infix<false>(b.sq->node, loop.next, s.slot[b.depth].end, s.b0 + ins.off);
    code_epoch++;
    return flat_goto(s, uint32_t(&b - s.code->blocks.data()), pos);
}

// Pushes the run of a compiled call's body; nullptr when the stacks of runs are full (the
// call then runs in a nested run_flat).
FlatState* flat_push(Code* callee, const Cell& body, const FlatIns* call, FlatState* caller) {
    if (flat_run_top >= FLAT_RUNS || flat_slot_top + callee->depth > FLAT_SLOTS) return nullptr;
    FlatState* run = &flat_runs[flat_run_top++];
    run->code = callee;
    run->ins = callee->flat.data();
    run->ret = call;
    run->parent = caller;
    run->slot = &flat_slots[flat_slot_top];
    flat_slot_top += callee->depth;
    run->block = body;
    run->pass = true;
    run->loop = -1;
    callee->running++;
    return run;
}

// Pops a compiled call's run; returns its caller's.
FlatState* flat_pop(FlatState* run) {
    Code* code = run->code;
    flat_slot_top -= code->depth;
    flat_run_top--;
    FlatState* caller = run->parent;
    if (--code->running == 0 && code->dropped) delete_code(code);
    return caller;
}

// Runs a compiled block made only of plain expressions (each set into its word or not): one
// after the other, with nothing else around them (none can change the code, raise or evaluate
// anything). From the first one the code cannot take, its program goes on, in the state the
// walker would be in there.
void run_plain(Code* code, const Cell& block, bool pass) {
    const CodeSeq& seq = code->seqs[0];
    Cell* caller_base = stack::base;
    Cell* block_base = stack::top;
    stack::base = block_base;
    code_safe_point();
    uint32_t pos = seq.head;
    for (uint32_t k : seq.plain) {
        stack::top = block_base;
        const CodeExpr& e = code->exprs[k];
        if (!code_current(code) || !run_code_top(code, e)) {
            stack::base = caller_base;
            stack::top = block_base;
            run_flat(code, block, pass, pos);
            return;
        }
        pos = e.next;
    }
    code->hits++;
    end_block(caller_base, pass);
}

// Runs a compiled block's program (run_block on the fast route). Dispatch is threaded: each
// instruction jumps to the next one's handler through a table of label addresses. A call of a
// function whose body is compiled runs that body's program in the same loop, as a run of its
// own (FlatState), so that deep recursions take no native frames.
void run_flat(Code* code, const Cell& block, bool pass, uint32_t from) {
    FlatSlot own_slots[FLAT_DEPTH];
    FlatState own;
    own.code = code;
    own.ins = code->flat.data();
    own.ret = nullptr;
    own.parent = nullptr;
    own.slot = own_slots;
    own.block = block;
    own.pass = pass;
    own.loop = -1;
    FlatState* s = &own;
    const FlatIns* ins = own.ins;
    const FlatIns* pc = ins;
    const CodeItem* call = nullptr;   // the call being made, from its instruction to call_enter
    bool landing = false;             // a return landed by the handler below: the call goes on
    static const void* const handlers[] = {
        &&f_enter, &&f_exit, &&f_walk, &&f_next, &&f_step_pure, &&f_step_expr, &&f_step_set, &&f_set_end,
        &&f_step_cond, &&f_cond_framed, &&f_cond_close, &&f_step_return, &&f_push_operand, &&f_push_pure_paren,
        &&f_op_inline, &&f_op_open, &&f_op_close, &&f_expr_end, &&f_paren_open, &&f_paren_expr, &&f_paren_pure,
        &&f_paren_close, &&f_call_open, &&f_arg_pure, &&f_arg_start, &&f_arg_check, &&f_call_run, &&f_call_pure,
        &&f_paren1_open, &&f_paren1_close, &&f_step_end, &&f_step_loop, &&f_loop_round, &&f_loop_round_after,
        &&f_loop_cond_after, &&f_loop_after, &&f_loop_finish, &&f_loop_close,
    };
    static_assert(sizeof handlers / sizeof handlers[0] == F_LOOP_CLOSE + 1, "one handler per instruction");
#define FLAT_DISPATCH() goto* handlers[pc->op]
#define FLAT_JUMP(target)    \
    do {                     \
        pc = ins + (target); \
        FLAT_DISPATCH();     \
    } while (0)
#define FLAT_NEXT()      \
    do {                 \
        pc++;            \
        FLAT_DISPATCH(); \
    } while (0)
#define FLAT_HAND_OVER(pos, started) FLAT_JUMP(flat_hand_over(*s, *pc, (pos), (started)))
    if (from != FROM_HEAD) {
        // A plain block that run_plain could not finish goes on here from the step at from
        // (F_ENTER's work, then that step).
        own.caller_base = stack::base;
        own.b0 = stack::top;
        stack::base = stack::top;
        code_safe_point();
        own_slots[0].posed = false;
        own_slots[0].end = code->seqs[0].end;
        pc = ins + flat_goto(own, 0, from);
    }
    for (;;) {
        try {
            if (landing) {
                landing = false;
                goto call_landed;
            }
            FLAT_DISPATCH();

f_enter: {
    const FlatBlock& b = *static_cast<const FlatBlock*>(pc->p);
    if (pc->b) {
        s->caller_base = stack::base;
        s->b0 = stack::top;
    }
    stack::base = stack::top;
    code_safe_point();
    s->slot[pc->depth].posed = false;
    s->slot[pc->depth].end = b.sq->end;
    s->pos = pc->c;
    FLAT_JUMP(pc->next);
}
f_exit:
    if (s->slot[pc->depth].posed) error::restore_position(s->slot[pc->depth].saved);
    if (pc->b) {
        end_block(s->caller_base, s->pass);
        if (!s->ret) return;
        // A compiled call's body ends: its caller's run goes on after the call (call_landed,
        // done here).
        pc = s->ret;
        s = flat_pop(s);
        code = s->code;
        ins = s->ins;
        if (stack::pending == stack::LEVEL_NONE) {
            stack::close_frame_keep();
            FLAT_NEXT();
        }
        goto call_landed;
    }
    end_block(s->b0 + pc->off, true);
    FLAT_JUMP(pc->next);
f_walk:
    FLAT_JUMP(flat_walk(*s, *pc));
f_next:
    s->pos = pc->c;
    FLAT_JUMP(pc->next);
f_step_pure:
    stack::top = stack::base;
    if (code_current(code) && run_code_top(code, *static_cast<const CodeExpr*>(pc->p))) {
        code->hits++;
        s->pos = pc->c;
        FLAT_JUMP(pc->next);
    }
    FLAT_JUMP(walk_here(*s, *pc));
f_step_expr:
f_step_set: {
    stack::top = stack::base;
    if (!code_current(code)) FLAT_JUMP(walk_here(*s, *pc));
    if (pc->b != pc->blk->sq->head) code_safe_point();
    flat_position(*s, *pc->blk, pc->depth, pc->b);
    code->hits++;
    if (pc->op == F_STEP_SET) {
        const Cell& c = static_cast<const CodeExpr*>(pc->p)->target;
        stack::open_frame(word_symbol(&c), word_context(&c), stack::FRAME_NATIVE, FRAME_INTERPRETER);
        stack::push_copy(&c);
    }
    FLAT_NEXT();
}
f_set_end: {
    const CodeExpr& e = *static_cast<const CodeExpr*>(pc->p);
    if (!code_current(code) || tail_blocked(e)) FLAT_HAND_OVER(e.next, true);
    flat_set(e);
    s->pos = pc->c;
    FLAT_JUMP(pc->next);
}
f_step_end: {
    const CodeExpr& e = *static_cast<const CodeExpr*>(pc->p);
    if (!code_current(code) || tail_blocked(e)) FLAT_HAND_OVER(e.next, true);
    s->pos = pc->c;
    FLAT_JUMP(pc->next);
}
f_step_cond: {
    stack::top = stack::base;
    CondPlain r = code_current(code) ? x_cond_plain(code, *static_cast<const CodeCond*>(pc->p), &s->cond_value) : COND_WALK;
    if (r == COND_FRAMED) FLAT_NEXT();
    if (r == COND_WALK) FLAT_JUMP(walk_here(*s, *pc));
    code->hits++;
    if (stack::unwinding()) FLAT_JUMP(pc->blk->exit);
    s->pos = pc->c;
    FLAT_JUMP(pc->next);
}
f_cond_framed: {
    // The native's frame and arguments, then the chosen block: compiled in, evaluated, or none.
    const CodeCond& cond = *static_cast<const CodeCond*>(pc->p);
    if (pc->b != pc->blk->sq->head) code_safe_point();
    flat_position(*s, *pc->blk, pc->depth, pc->b);
    code->hits++;
    guard_native_stack();
    stack::open_frame(word_symbol(&cond.word.cell), word_context(&cond.word.cell), stack::FRAME_NATIVE, FRAME_INTERPRETER);
    Cell* args = stack::top;
    stack::push_copy(&s->cond_value);
    for (uint32_t i = 0; i < cond.blocks; i++) stack::push_copy(&cond.block[i]);
    uint32_t slot = callable_slot(&cond.word.op);
    int32_t chosen = -1;
    if (slot == natives::CORE_SLOT_EITHER) {
        if (type_of(args) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NO_RETURN);
        chosen = !is_falsy(args) ? 0 : 1;
    } else if (is_falsy(args) == (slot == natives::CORE_SLOT_UNLESS)) {
        chosen = 0;
    }
    const FlatCond& fc = code->flat_conds[pc->a];
    if (chosen < 0) {
        stack::keep_result_slot();
        set_none(stack::base);
        FLAT_JUMP(fc.close);
    }
    if (cond.branch[chosen] >= 0 && !general_route() && code_has_room()) FLAT_JUMP(fc.enter[chosen]);
    eval_block(args + 1 + chosen, true);
    FLAT_JUMP(fc.close);
}
f_cond_close: {
    stack::close_frame_keep();
    const CodeCond& cond = *static_cast<const CodeCond*>(pc->p);
    if (stack::unwinding()) FLAT_JUMP(pc->blk->exit);
    if (code_current(code) && !(cond.has_tail && !cond.tail_folded && holds_op_word(cond.tail))) {
        s->pos = pc->c;
        FLAT_JUMP(pc->next);
    }
    FLAT_JUMP(flat_cond_rest(*s, *pc));
}
f_step_return:
    stack::top = stack::base;
    if (code_current(code) && x_return(code, *static_cast<const CodeReturn*>(pc->p))) {
        code->hits++;
        FLAT_JUMP(pc->blk->exit);
    }
    FLAT_JUMP(walk_here(*s, *pc));
f_push_operand: {
    const Cell* v = flat_operand(*static_cast<const CodeItem*>(pc->p));
    if (!v) FLAT_HAND_OVER(pc->b, false);
    stack::push_copy(v);
    FLAT_NEXT();
}
f_push_pure_paren: {
    Cell v;
    for (uint32_t k : code->parens[static_cast<const CodeItem*>(pc->p)->a].exprs)
        if (!run_code_expr(code, code->exprs[k], &v)) FLAT_HAND_OVER(pc->b, false);
    stack::push_copy(&v);
    FLAT_NEXT();
}
f_op_inline: {
    const CodeItem& op = *static_cast<const CodeItem*>(pc->p);
    Cell* start = s->b0 + pc->off;
    if (!code_current(code) || !guard_holds(op)) FLAT_HAND_OVER(op.pos, true);
    stack::top = start + 1;
    const Cell* r = flat_operand((&op)[1]);
    if (!r || !fast_compute(FastOp(op.fast), start, r)) FLAT_HAND_OVER(op.pos, true);
    FLAT_NEXT();
}
f_op_open: {
    const CodeItem& op = *static_cast<const CodeItem*>(pc->p);
    Cell* start = s->b0 + pc->off;
    if (!code_current(code) || !guard_holds(op)) FLAT_HAND_OVER(op.pos, true);
    stack::top = start + 1;
    stack::open_frame(word_symbol(&op.cell), word_context(&op.cell), stack::FRAME_NATIVE, FRAME_INTERPRETER);
    stack::base = start;
    FLAT_NEXT();
}
f_op_close: {
    const CodeItem& op = *static_cast<const CodeItem*>(pc->p);
    Cell* start = s->b0 + pc->off;
    if (!fast_compute(FastOp(op.fast), start, start + 1)) flat_op_general(op, start);
    stack::close_frame_keep();
    FLAT_NEXT();
}
f_expr_end: {
    const CodeExpr& e = *static_cast<const CodeExpr*>(pc->p);
    if (!code_current(code) || tail_blocked(e)) FLAT_HAND_OVER(e.next, true);
    FLAT_NEXT();
}
f_paren_open:
    guard_native_stack();
    s->slot[pc->depth].saved = error::saved_position();
    FLAT_NEXT();
f_paren_expr: {
    const CodeParen& p = *static_cast<const CodeParen*>(pc->p);
    const CodeExpr& e = code->exprs[p.exprs[pc->b]];
    stack::top = s->b0 + pc->off;
    if (pc->b > 0 && !code_current(code)) FLAT_HAND_OVER(e.start, false);
    if (p.user_code) error::set_position_at(error::position_base(p.paren.header, p.node, series_extra(&p.paren)), e.start);
    FLAT_NEXT();
}
f_paren_pure: {
    Cell v;
    if (!run_code_expr_inline(code, *static_cast<const CodeExpr*>(pc->p), &v)) FLAT_HAND_OVER(pc->b, false);
    stack::push_copy(&v);
    FLAT_NEXT();
}
f_paren_close: {
    error::restore_position(s->slot[pc->depth].saved);
    Cell* start = s->b0 + pc->off;
    if (stack::top - 1 != start) {
        *start = *(stack::top - 1);
        stack::top = start + 1;
    }
    FLAT_NEXT();
}
f_paren1_open: {
    const CodeParen& p = *static_cast<const CodeParen*>(pc->p);
    guard_native_stack();
    s->slot[pc->depth].saved = error::saved_position();
    if (p.user_code) error::set_position_at(p.position, p.head);
    FLAT_NEXT();
}
f_paren1_close: {
    const CodeExpr& e = code->exprs[pc->c];
    if (!code_current(code) || tail_blocked(e)) FLAT_HAND_OVER(e.next, true);
    error::restore_position(s->slot[pc->depth].saved);
    Cell* start = s->b0 + pc->off;
    if (stack::top - 1 != start) {
        *start = *(stack::top - 1);
        stack::top = start + 1;
    }
    FLAT_NEXT();
}
f_call_open: {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if (!code_current(code) || !guard_holds(it)) FLAT_HAND_OVER(it.pos, false);
    guard_native_stack();
    stack::open_call_frame(word_symbol(&it.cell), word_context(&it.cell), callable_ctx(&it.op), FRAME_INTERPRETER);
    FLAT_NEXT();
}
f_arg_pure: {
    const CodeExpr& e = code->exprs[pc->c];
    Cell* slot = stack::push();
    if (!code_current(code) || !run_code_expr_inline(code, e, slot)) {
        stack::top = slot;
        FLAT_HAND_OVER(e.start, false);
    }
    check_call_arg(*static_cast<const CodeItem*>(pc->p), pc->b, slot);
    FLAT_NEXT();
}
f_arg_start:
    if (!code_current(code)) FLAT_HAND_OVER(code->exprs[pc->c].start, false);
    FLAT_NEXT();
f_arg_check:
    check_call_arg(*static_cast<const CodeItem*>(pc->p), pc->b, stack::top - 1);
    FLAT_NEXT();
f_call_run:
    call = static_cast<const CodeItem*>(pc->p);
    push_locals(callable::call_locals(call->info));
    goto call_enter;
f_call_pure: {
    const CodeItem& it = *static_cast<const CodeItem*>(pc->p);
    if (!code_current(code) || !guard_holds(it)) FLAT_HAND_OVER(it.pos, false);
    guard_native_stack();
    stack::open_call_frame(word_symbol(&it.cell), word_context(&it.cell), callable_ctx(&it.op), FRAME_INTERPRETER);
    uint32_t n = callable::call_arity(it.info);
    for (uint32_t i = 0; i < n; i++) {
        const CodeExpr& e = *it.argp[i];
        Cell* slot = stack::push();
        if (!code_current(code) || !run_code_expr_inline(code, e, slot)) {
            stack::top = slot;
            FLAT_JUMP(flat_hand_over_at(*s, uint16_t(pc->c + i), e.start, false));
        }
        check_call_arg(it, i, slot);
    }
    push_locals(callable::call_locals(it.info));
    call = &it;
    goto call_enter;
}

f_step_loop: {
    const CodeLoop& loop = *static_cast<const CodeLoop*>(pc->p);
    stack::top = stack::base;
    if (!code_current(code) || !guard_holds(loop.word) || (loop.has_tail && !loop.tail_folded && holds_op_word(loop.tail)))
        FLAT_JUMP(walk_here(*s, *pc));
    if (loop.count >= 0) {
        // A count the native does not take goes to the walker, which raises expect-arg.
        if (!run_code_expr_inline(code, code->exprs[uint32_t(loop.count)], &s->cond_value)) FLAT_JUMP(walk_here(*s, *pc));
        uint32_t t = type_of(&s->cond_value);
        if (t != TYPE_INTEGER && t != TYPE_FLOAT) FLAT_JUMP(walk_here(*s, *pc));
    }
    if (pc->b != pc->blk->sq->head) code_safe_point();
    flat_position(*s, *pc->blk, pc->depth, pc->b);
    code->hits++;
    FLAT_JUMP(flat_loop_open(*s, *pc));
}
f_loop_round: {
    FlatSlot& ls = s->slot[pc->depth];
    Cell n;
    set_integer(&n, ls.round);
    flat_set_word(static_cast<const CodeLoop*>(pc->p)->counter, &n);
    const FlatLoop& fl = code->flat_loops[pc->a];
    ls.resume = fl.after;
    FLAT_JUMP(fl.body);
}
f_loop_round_after: {
    // A break or continue from setting the word (a handler's): repeat's guard settles it.
    const FlatLoop& fl = code->flat_loops[pc->a];
    if (stack::pending == stack::LEVEL_BREAK) {
        stack::pending = stack::LEVEL_NONE;
        stack::set_result(&stack::unwind_value);
        FLAT_JUMP(fl.finish);
    }
    if (stack::pending == stack::LEVEL_CONTINUE) {
        stack::pending = stack::LEVEL_NONE;
        stack::keep_result_slot();
        set_unset(stack::base);
    }
    if (stack::unwinding()) FLAT_JUMP(fl.finish);
    s->slot[pc->depth].resume = fl.after;
    FLAT_JUMP(fl.body);
}
f_loop_cond_after: {
    // while's condition ended (run_condition): a break or continue in it is an error.
    const FlatLoop& fl = code->flat_loops[pc->a];
    if (stack::pending == stack::LEVEL_BREAK || stack::pending == stack::LEVEL_CONTINUE) {
        stack::pending = stack::LEVEL_NONE;
        set_unset(&stack::unwind_value);
        error::raise(error::ERR_THROW_WHILE_COND);
    }
    if (stack::unwinding()) FLAT_JUMP(fl.finish);
    if (!natives::arg_true(stack::base)) {
        set_unset(stack::base);
        FLAT_JUMP(fl.finish);
    }
    s->slot[pc->depth].resume = fl.after;
    FLAT_JUMP(fl.body);
}
f_loop_after:
    FLAT_JUMP(flat_loop_after(*s, *pc));
f_loop_finish:
    s->loop = s->slot[pc->depth].outer;
    stack::close_frame_pass();
    FLAT_NEXT();
f_loop_close: {
    stack::close_frame_keep();
    const CodeLoop& loop = *static_cast<const CodeLoop*>(pc->p);
    if (stack::unwinding()) FLAT_JUMP(pc->blk->exit);
    if (code_current(code) && !(loop.has_tail && !loop.tail_folded && holds_op_word(loop.tail))) {
        s->pos = pc->c;
        FLAT_JUMP(pc->next);
    }
    FLAT_JUMP(flat_loop_rest(*s, *pc));
}

// A call whose frame holds its arguments and locals (run_gathered, run_function): a function
// whose body is compiled and current runs it in this loop as a run of its own; others run
// their own way. pc stays at the call instruction until the call has landed.
call_enter: {
    const CodeItem& it = *call;
    if (general_route()) {
        run_gathered(&it.op, UNUSED_REFINEMENTS.data());
        goto call_done;
    }
    stack::enter_function_context(callable_ctx(&it.op));
    (stack::ftop - 1)->header |= stack::FRAME_RETURN_TARGET;
    const Cell* body = buf(callable_aux(&it.op))->cells() + callable::AUX_BODY;
    if (type_of(body) != TYPE_BLOCK) {
        stack::set_result(body);
        goto call_landed;
    }
    uint32_t node = series_node(body);
    uint32_t head = series_head(body) < 0 ? 0 : uint32_t(series_head(body));
    Code* callee = node < code_table_size ? code_table[node].code : nullptr;
    // The body's code is compared with its cells when the epoch moved since it was last
    // found current (a body that calls natives always moves it), as eval_block_as would. The
    // trial's end is decided here too: the call takes the same native path then.
    if (callee && callee->head == head && code_has_room() && code_current(callee) &&
        (callee->runs != CODE_TRIAL_RUNS || kept_after_trial(callee, node))) {
        if (!callee->seqs[0].plain.empty()) {
            // A body of plain expressions needs no run of its own.
            Cell block = *body;
            CodeRun plain(callee);
            callee->runs++;
            try {
                run_plain(callee, block, true);
            } catch (stack::Unwind&) {
                land_return(&it.op);
            }
            goto call_landed;
        }
        if (FlatState* run = flat_push(callee, *body, pc, s)) {
            // The body's entry (its program's first instruction, F_ENTER of its top block),
            // done here.
            callee->runs++;
            s = run;
            code = callee;
            ins = run->ins;
            run->caller_base = stack::base;
            run->b0 = stack::top;
            stack::base = stack::top;
            code_safe_point();
            run->slot[0].posed = false;
            run->slot[0].end = code->seqs[0].end;
            run->pos = ins->c;
            FLAT_JUMP(ins->next);
        }
        Cell block = *body;
        CodeRun nested(callee);
        callee->runs++;
        try {
            run_flat(callee, block, true);
        } catch (stack::Unwind&) {
            land_return(&it.op);
        }
        goto call_landed;
    }
    {
        Cell block = *body;
        try {
            eval_function_body(&block);
        } catch (stack::Unwind&) {
            land_return(&it.op);
        }
    }
}
call_landed:
    // The function's body ended: a return or exit aimed at it lands (run_function).
    if (stack::pending == stack::LEVEL_RETURN || stack::pending == stack::LEVEL_EXIT) {
        if (stack::pending == stack::LEVEL_RETURN) *stack::base = stack::unwind_value;
        else set_unset(stack::base);
        stack::pending = stack::LEVEL_NONE;
        stack::top = stack::base + 1;
    }
call_done:
    stack::close_frame_keep();
    if (stack::unwinding()) FLAT_HAND_OVER(pc->b, true);
    FLAT_NEXT();
        } catch (stack::Unwind&) {
            // A break or continue that came as an exception (from a callback) stops at the
            // innermost loop run in place, in this run or in a caller's the unwinding goes
            // out to (LoopFrame::guard).
            if (stack::pending == stack::LEVEL_BREAK || stack::pending == stack::LEVEL_CONTINUE) {
                while (s->loop < 0 && s != &own) s = flat_pop(s);
                if (s->loop >= 0) {
                    FlatSlot& ls = s->slot[s->loop];
                    ls.loop_state().restore();
                    code = s->code;
                    ins = s->ins;
                    pc = ins + ls.resume;
                    continue;
                }
                throw;
            }
            // A return or exit that came as an exception (from a callback) lands in the
            // innermost compiled call of this loop, whose body it leaves first; any other
            // unwinding leaves every run of the loop.
            if (s != &own && (stack::pending == stack::LEVEL_RETURN || stack::pending == stack::LEVEL_EXIT)) {
                land_return(&static_cast<const CodeItem*>(s->ret->p)->op);
                pc = s->ret;
                s = flat_pop(s);
                code = s->code;
                ins = s->ins;
                landing = true;
                continue;
            }
            while (s != &own) s = flat_pop(s);
            throw;
        }
    }
#undef FLAT_HAND_OVER
#undef FLAT_NEXT
#undef FLAT_JUMP
#undef FLAT_DISPATCH
}

// Compiles the block at node from head; nullptr when nothing in it compiles.
Code* compile_block(const Cell& block, uint32_t node, uint32_t head) {
    auto* code = new Code;
    code->head = head;
    CodeBuilder builder(code);
    if (!builder.add_span(node, head) || builder.sequence(block, node, head, 0) != 0 || !FlatLowering(code).lower()) {
        delete code;
        return nullptr;
    }
    code->valid_epoch = code_epoch;
    if (calls_functions(code)) calling_codes.push_back(code);
    return code;
}

// After its trial runs: false when the code was dropped, its compiled steps being seldom
// reached (they sit behind a branch) or few among the walked ones, so that checking the code
// costs more than it saves.
bool kept_after_trial(Code* code, uint32_t node) {
    if (code->runs != CODE_TRIAL_RUNS || (code->hits >= code->runs && code->hits >= 2 * code->walks)) return true;
    release_code(code);
    code_table[node].code = nullptr;
    code_table[node].seen = CODE_NEVER;
    buf(node)->flags |= F_NO_CODE;
    return false;
}

// The code of the block at node from head when it is valid; compiles on the second
// evaluation. nullptr: walk (and the block is marked F_NO_CODE when not worth compiling).
[[gnu::noinline]] Code* code_lookup(const Cell& block, uint32_t node, uint32_t head, bool body) {
    // Start-up evaluates most of the library once: nothing is compiled while it loads.
    if (memory::library_loading) return nullptr;
    if (node >= code_table_size) {
        if (!code_table) collector::add_root_marker(mark_code_callables);
        uint32_t size = std::max(node + 1, code_table_size * 2);
        auto* table = new CodeSlot[size];
        std::copy(code_table, code_table + code_table_size, table);
        delete[] code_table;
        code_table = table;
        code_table_size = size;
    }
    CodeSlot& slot = code_table[node];
    if (Code* code = slot.code) {
        if (!kept_after_trial(code, node)) return nullptr;
        if (code->head == head && code_valid(code)) {
            code->valid_epoch = code_epoch;
            return code;
        }
        if (code->head == head) {
            // Changed since it was compiled: made again, until it changes too often.
            release_code(code);
            slot.code = nullptr;
            if (++slot.failures >= CODE_MAX_FAILURES) {
                slot.seen = CODE_NEVER;
                buf(node)->flags |= F_NO_CODE;
                return nullptr;
            }
            slot.seen = 1;
        }
        return nullptr;
    }
    if (slot.seen == CODE_NEVER) {
        // A new block at a node whose former block was not worth compiling.
        slot.seen = 0;
        slot.failures = 0;
    }
    // A function's body is compiled on its first call: every level of a recursion then runs
    // alike, the first included (a native stack overflow comes at the same depth each time).
    if (++slot.seen < (body ? 1 : 2)) return nullptr;
    Code* code = compile_block(block, node, head);
    if (!code) {
        slot.seen = CODE_NEVER;
        buf(node)->flags |= F_NO_CODE;
    }
    slot.code = code;
    return code;
}

// code_lookup with the common case inline: a code still on trial or kept, valid (compared
// now, or at the current epoch when the caller changed nothing since: again).
[[gnu::always_inline]] inline Code* code_for(const Cell& block, uint32_t node, uint32_t head, bool again, bool body) {
    Code* code = node < code_table_size ? code_table[node].code : nullptr;
    if (code && code->head == head && code->runs != CODE_TRIAL_RUNS) {
        if (again && code->valid_epoch == code_epoch) return code;
        if (code_valid(code)) {
            code->valid_epoch = code_epoch;
            return code;
        }
    }
    return code_lookup(block, node, head, body);
}

// eval_block; again: the caller changed nothing since the last evaluation but loop words.
[[gnu::always_inline]] inline void eval_block_as(const Cell* block_in, bool pass, bool again, bool body = false) {
    // Field by field: the block cell was usually just pushed, and a 16-byte load of it
    // would wait for those stores to retire (volatile keeps the loads apart).
    const volatile Cell* fields = block_in;
    Cell block;
    block.header = fields->header;
    block.d1 = fields->d1;
    block.d2 = fields->d2;
    block.d3 = fields->d3;
    uint32_t node = series_node(&block);
    int32_t head = series_head(&block);
    uint32_t end = buf(node)->cell_count();
    uint32_t pos = head < 0 ? 0 : uint32_t(head);
    // The route is chosen once for the whole block.
    if (general_route()) {
        run_block_general(block, node, pos, end, pass);
        return;
    }
    // A block holding one literal (like [n] or [1]) needs no evaluation machinery.
    if (pos + 1 == end) {
        if (const Cell* v = plain_value(buf(node)->cells() + pos)) {
            if (pass) stack::set_result(v);
            else stack::push_copy(v);
            return;
        }
    }
    if (code_cache && pos < end && !(buf(node)->flags & F_NO_CODE)) {
        if (Code* code = code_for(block, node, pos, again, body)) {
            if (code_has_room()) {
                CodeRun run(code);
                code->runs++;
                if (code->seqs[0].plain.empty()) run_flat(code, block, pass);
                else run_plain(code, block, pass);
                return;
            }
        }
    }
    run_block_walked(block, node, pos, end, pass);
}

}  // namespace

void eval_block(const Cell* block, bool pass) {
    code_epoch++;
    eval_block_as(block, pass, false);
}

void eval_block_again(const Cell* block, bool pass) { eval_block_as(block, pass, true); }

namespace {
void eval_function_body(const Cell* body) {
    // A body of one plain value (a getter's [x]) changes nothing, so compiled callers need
    // not compare their cells again after it.
    uint32_t node = series_node(body);
    int32_t head = series_head(body);
    uint32_t pos = head < 0 ? 0 : uint32_t(head);
    if (pos + 1 == buf(node)->cell_count() && !general_route()) {
        if (const Cell* v = plain_value(buf(node)->cells() + pos)) {
            stack::set_result(v);
            return;
        }
    }
    code_epoch++;
    eval_block_as(body, true, false, true);
}
}  // namespace

uint32_t eval_next(const Cell* block_in, uint32_t index, bool keep) {
    Cell block = *block_in;
    uint32_t node = series_node(&block);
    uint32_t end = buf(node)->cell_count();
    if (index >= end) {
        if (keep) stack::push_unset();
        else { set_unset(stack::base); stack::top = stack::base + 1; }
        return index;
    }
    code_epoch++;
    stack::open_frame(sym(SYM_BODY), 0, stack::FRAME_NATIVE, FRAME_INTERPRETER);
    Cell saved_position = error::current_position;
    if (error::is_user_code(node)) {
        error::current_position = block;
        set_series_head(&error::current_position, int32_t(index));
    }
    index = general_route() ? eval_expr<true>(node, index, end, false) : eval_expr<false>(node, index, end, false);
    error::current_position = saved_position;
    code_epoch++;
    if (keep) stack::close_frame_keep();
    else stack::close_frame_pass();
    return index;
}

void eval_value(const Cell* value) {
    // A one-value block gives the value the same evaluation as inside code.
    uint32_t node = memory::new_cell_series(1);
    Cell* c = memory::append_cell(node);
    *c = *value;
    Cell block;
    set_series(&block, TYPE_BLOCK, node);
    collector::RootGuard keep(&block);
    eval_next(&block, 0, true);
}

void call_with_args(const Cell* fn, uint32_t name_symbol, const Cell* args, int32_t argc) {
    call_with_args_status(fn, name_symbol, args, argc);
    stack::raise_pending();
}

void call_with_args_status(const Cell* fn_in, uint32_t name_symbol, const Cell* args, int32_t argc) {
    Cell fn = *fn_in;
    if (type_of(&fn) == TYPE_OP) set_header(&fn, op_source_type(&fn));
    guard_native_stack();
    code_epoch++;   // the C++ caller may have changed any series, and may again after
    collector::RootGuard keep(&fn);
    Cell* slot = stack::push_copy(&fn);
    uint32_t t = type_of(&fn);
    if (t == TYPE_FUNCTION) stack::open_call_frame(name_symbol, 0, callable_ctx(&fn), 0);
    else stack::open_frame(name_symbol, 0, stack::FRAME_NATIVE, 0);
    // Arguments are pushed directly; refinements and locals as unused.
    bool is_function = t == TYPE_FUNCTION || t == TYPE_ROUTINE;
    int32_t given = 0;
    bool active = true;
    int32_t refs[64];
    for (int i = 0; i < 64; i++) refs[i] = -1;
    callable::walk_args_cache(callable::args_cache(&fn), [&](callable::CacheEntry entry, Cell& e, int32_t) {
        switch (entry) {
            case callable::CacheEntry::ARGUMENT:
                if (active && given < argc) stack::push_copy(&args[given++]);
                else if (is_function || active) stack::push_none();
                break;
            case callable::CacheEntry::REFINEMENT:
                active = false;
                if (is_function) set_logic(stack::push(), false);
                break;
            case callable::CacheEntry::COUNT:
                if (is_function) push_locals(int_value(&e));
                break;
        }
        return true;
    });
    run_gathered(&fn, refs);
    stack::close_frame_keep();
    code_epoch++;
    *slot = *(slot + 1);
    stack::top = slot + 1;
}

namespace {

// One argument from an apply block: an evaluated expression, or exactly one cell evaluated
// alone when safer. Pushes it; returns the next position.
uint32_t apply_value(uint32_t node, uint32_t pos, uint32_t end, bool safer) {
    bool general = general_route();
    if (safer) {
        if (general) eval_expr<true>(node, pos, pos + 1, true);
        else eval_expr<false>(node, pos, pos + 1, true);
        return pos + 1;
    }
    return general ? eval_expr<true>(node, pos, end, false) : eval_expr<false>(node, pos, end, false);
}

// The state of one apply gathering: the function, the block read as code and the position.
struct ApplySite {
    const Cell* fn;
    const Cell* name;
    uint32_t cache;
    uint32_t node;   // the args block
    uint32_t pos;
    bool safer;
    bool is_function;
    int32_t* refs;
    uint32_t end() const { return buf(node)->cell_count(); }
};

// Marks the refinement at cache index at as used (truth) or not, and gathers its arguments
// from the block: checked and stored when used; evaluated and dropped when not, or skipped
// without evaluation in safer mode. A refinement already set raises dup-refine with culprit.
void apply_refinement(ApplySite& a, uint32_t at, bool truth, const Cell* culprit) {
    Cell ref = *code_at(a.cache, at);
    int32_t slot = int32_t(cache_ref_slot(&ref));
    int32_t ordinal = cache_ref_ordinal(&ref);
    if (a.is_function) {
        Cell* flag = stack::base + slot;
        if (truth && logic_value(flag)) error::raise(error::ERR_SCRIPT_DUP_REFINE, culprit);
        set_logic(flag, truth);
    } else {
        if (truth && a.refs[ordinal - 1] != -1) error::raise(error::ERR_SCRIPT_DUP_REFINE, culprit);
        a.refs[ordinal - 1] = truth ? int32_t(stack::top - stack::base) : -1;
    }
    int32_t arg_no = spec_position(a.cache, at);
    callable::walk_refinement_args(a.cache, at, [&](Cell& e, int32_t k) {
        if (!truth && a.safer) {
            if (a.pos < a.end()) a.pos++;
            return true;
        }
        if (a.pos >= a.end()) stack::push_none();
        else {
            a.pos = apply_value(a.node, a.pos, a.end(), a.safer);
            if (stack::unwinding()) return false;
        }
        if (truth && !typeset_bits::has(&e, type_of(stack::top - 1))) raise_arg_type(a.fn, a.name, arg_no + k, type_of(stack::top - 1));
        if (a.is_function) {
            Cell* dst = stack::base + slot + k;
            if (truth) *dst = *(stack::top - 1); else set_none(dst);
            stack::top--;
        } else if (!truth) {
            stack::top--;
        }
        return true;
    });
}

// The truth of a refinement named by a path element: a word! names it used, a get-word! by
// its value's truth; anything else raises bad-refine.
bool path_refinement_truth(const Cell* el) {
    if (type_of(el) == TYPE_GET_WORD) return !is_falsy(word_value(el));
    if (type_of(el) != TYPE_WORD) error::raise(error::ERR_SCRIPT_BAD_REFINE, el);
    return true;
}

// Gathers the arguments of fn from an apply block. all_mode: the block gives every argument
// of the spec in order, refinements as truth values; otherwise the mandatory arguments come
// first, then the refinements named by the path (elements from path_index on), then
// refinement! values each followed by an expression whose truth decides. With all_mode a
// refinement the path names is used whatever the block's value for it.
void apply_gather(const Cell* fn, const Cell* name, const Cell* block, const Cell* path, uint32_t path_index,
                  bool all_mode, bool safer, int32_t* refs) {
    uint32_t t = type_of(fn);
    ApplySite a{fn, name, callable::args_cache(fn), series_node(block),
                uint32_t(series_head(block) < 0 ? 0 : series_head(block)), safer,
                t == TYPE_FUNCTION || t == TYPE_ROUTINE, refs};
    uint32_t path_len = path ? buf(series_node(path))->cell_count() : 0;
    // Whether the path names the refinement with this symbol (its truth in *truth).
    auto named_in_path = [&](uint32_t symbol, bool* truth) {
        for (uint32_t pi = path_index; pi < path_len; pi++) {
            Cell el = *code_at(series_node(path), pi);
            bool is_word = type_of(&el) == TYPE_WORD || type_of(&el) == TYPE_GET_WORD;
            if (is_word && symbol::same_canonical(word_symbol(&el), symbol)) {
                *truth = path_refinement_truth(&el);
                return true;
            }
        }
        return false;
    };
    if (all_mode) {
        for (uint32_t pi = path_index; pi < path_len; pi++) {
            Cell el = *code_at(series_node(path), pi);
            path_refinement_truth(&el);
            refinement_position(a.cache, name, &el);   // raises no-refine for an unknown one
        }
    }
    bool active = true;
    bool walked = callable::walk_args_cache(a.cache, [&](callable::CacheEntry entry, Cell& e, int32_t this_arg) {
        switch (entry) {
            case callable::CacheEntry::ARGUMENT:
                if (active) {
                    if (a.pos >= a.end()) stack::push_none();
                    else {
                        a.pos = apply_value(a.node, a.pos, a.end(), safer);
                        if (stack::unwinding()) return false;
                    }
                    if (!typeset_bits::has(&e, type_of(stack::top - 1))) raise_arg_type(fn, name, this_arg, type_of(stack::top - 1));
                } else {
                    if (all_mode && a.pos < a.end()) {
                        if (safer) a.pos++;
                        else {
                            a.pos = apply_value(a.node, a.pos, a.end(), false);
                            if (stack::unwinding()) return false;
                            stack::top--;
                        }
                    }
                    if (a.is_function) stack::push_none();
                }
                return true;
            case callable::CacheEntry::REFINEMENT: {
                bool truth = false;
                if (all_mode && a.pos < a.end()) {
                    a.pos = apply_value(a.node, a.pos, a.end(), safer);
                    if (stack::unwinding()) return false;
                    truth = !is_falsy(stack::top - 1);
                    stack::top--;
                }
                bool path_truth = false;
                if (all_mode && named_in_path(word_symbol(&e), &path_truth)) truth = truth || path_truth;
                if (a.is_function) set_logic(stack::push(), truth);
                else refs[cache_ref_ordinal(&e) - 1] = truth ? int32_t(stack::top - stack::base) : -1;
                active = all_mode && truth;
                return true;
            }
            case callable::CacheEntry::COUNT:
                if (a.is_function) push_locals(int_value(&e));
                return true;
        }
        return true;
    });
    if (!walked) return;
    if (all_mode) return;
    // Refinements named by the path, in the path's order.
    for (uint32_t pi = path_index; pi < path_len; pi++) {
        Cell el = *code_at(series_node(path), pi);
        bool truth = path_refinement_truth(&el);
        uint32_t at = refinement_position(a.cache, name, &el);
        apply_refinement(a, at, truth, path);
        if (stack::unwinding()) return;
    }
    // Refinement! values, each followed by its truth expression and its arguments.
    while (a.pos < a.end()) {
        Cell r = *code_at(a.node, a.pos);
        if (type_of(&r) != TYPE_REFINEMENT) break;
        a.pos++;
        bool truth = false;
        if (a.pos < a.end()) {
            a.pos = apply_value(a.node, a.pos, a.end(), safer);
            if (stack::unwinding()) return;
            truth = !is_falsy(stack::top - 1);
            stack::top--;
        }
        uint32_t at = refinement_position(a.cache, name, &r);
        apply_refinement(a, at, truth, &r);
        if (stack::unwinding()) return;
    }
}

}  // namespace

void apply(const Cell* fn_in, const Cell* args_block, bool all_mode, bool safer, const Cell* name_in,
           const Cell* path_in) {
    Cell fn = *fn_in;
    if (type_of(&fn) == TYPE_OP) set_header(&fn, op_source_type(&fn));
    Cell block = *args_block;
    Cell name;
    if (name_in && type_of(name_in) == TYPE_WORD) name = *name_in;
    else word::make_global(&name, TYPE_WORD, sym(SYM_APPLIED));
    Cell path;
    if (path_in) path = *path_in; else set_none(&path);
    guard_native_stack();
    code_epoch++;
    collector::RootGuard g1(&fn), g2(&block), g3(&name), g4(&path);
    Cell* slot = stack::push_copy(&fn);
    if (type_of(&fn) == TYPE_FUNCTION) stack::open_call_frame(word_symbol(&name), word_context(&name), callable_ctx(&fn), FRAME_INTERPRETER);
    else stack::open_frame(word_symbol(&name), word_context(&name), stack::FRAME_NATIVE, FRAME_INTERPRETER);
    int32_t refs[64];
    for (int32_t& r : refs) r = -1;
    const Cell* refinements = path_in ? &path : nullptr;
    uint32_t first = path_in ? uint32_t(series_head(&path) < 0 ? 0 : series_head(&path)) + 1 : 0;
    apply_gather(&fn, &name, &block, refinements, first, all_mode, safer, refs);
    if (!stack::unwinding()) run_gathered(&fn, refs);
    code_epoch++;
    stack::close_frame_keep();
    *slot = *(slot + 1);
    stack::top = slot + 1;
}

}  // namespace zel::interp
