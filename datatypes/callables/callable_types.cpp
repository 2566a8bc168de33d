// The callable datatypes: native!, action!, op!, function! and routine!. This unit holds
// their action handlers (make, reflect, form, mold, compare); building callables, their
// argument caches and calling them are the core's (core/callable.h, core/interpreter.h).
#include <string_view>

#include "core/actions.h"
#include "core/block.h"
#include "core/callable.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/datatypes.h"
#include "core/native_table.h"

namespace zel::callable {

using memory::buf;

namespace {

// Wraps the callable's spec node in a temporary block cell so the generic mold writes it like any
// block. Like every mold helper here, it returns the budget left, which the next call takes as its
// limit.
int32_t mold_spec_block(const Cell* v, uint32_t buffer, bool all, bool flat, int32_t limit, int32_t indent) {
    Cell spec;
    set_series(&spec, TYPE_BLOCK, callable_spec(v));
    return actions::mold_into(&spec, buffer, false, all, flat, limit, indent);
}

// Form writes only a fixed placeholder word per callable type, never the spec or body, and is cut
// off within limit like any other text.
int32_t native_form(const Cell*, uint32_t b, const Cell*, int32_t limit) { return string::append_ascii_within(b, "?native?", limit); }
int32_t action_form(const Cell*, uint32_t b, const Cell*, int32_t limit) { return string::append_ascii_within(b, "?action?", limit); }
int32_t op_form(const Cell*, uint32_t b, const Cell*, int32_t limit) { return string::append_ascii_within(b, "?op?", limit); }
int32_t function_form(const Cell*, uint32_t b, const Cell*, int32_t limit) { return string::append_ascii_within(b, "?function?", limit); }
int32_t routine_form(const Cell*, uint32_t b, const Cell*, int32_t limit) { return string::append_ascii_within(b, "?routine?", limit); }

// The prefix opens a bracket that the final "]" closes around the molded spec. The slot number of
// the native or action is not written, so only the spec shows between the brackets.
int32_t native_like_mold(const char* prefix, const Cell* v, uint32_t b, bool all, bool flat, int32_t limit, int32_t indent) {
    limit = string::append_ascii_within(b, prefix, limit);
    limit = mold_spec_block(v, b, all, flat, limit, indent);
    return string::append_ascii_within(b, "]", limit);
}
int32_t native_mold(const Cell* v, uint32_t b, bool, bool all, bool flat, const Cell*, int32_t limit, int32_t indent) {
    return native_like_mold("make native! [", v, b, all, flat, limit, indent);
}
int32_t action_mold(const Cell* v, uint32_t b, bool, bool all, bool flat, const Cell*, int32_t limit, int32_t indent) {
    return native_like_mold("make action! [", v, b, all, flat, limit, indent);
}
// The body is read from the AUX_BODY cell of the callable's aux buffer. A none body is written as
// " none" with its own leading space; a block body follows the spec with no space, as in "func
// [a][a + 1]".
int32_t function_body_mold(const Cell* v, uint32_t b, bool all, bool flat, int32_t limit, int32_t indent) {
    Cell body = buf(callable_aux(v))->cells()[AUX_BODY];
    if (type_of(&body) == TYPE_NONE) return string::append_ascii_within(b, " none", limit);
    return actions::mold_into(&body, b, false, all, flat, limit, indent);
}
int32_t function_mold(const Cell* v, uint32_t b, bool, bool all, bool flat, const Cell*, int32_t limit, int32_t indent) {
    limit = string::append_ascii_within(b, "func ", limit);
    limit = mold_spec_block(v, b, all, flat, limit, indent);
    return function_body_mold(v, b, all, flat, limit, indent);
}
// A space goes between spec and body only when the body is not a block: a block body gives
// "routine [spec][...]", any other body gives "routine [spec] body".
int32_t routine_mold(const Cell* v, uint32_t b, bool, bool all, bool flat, const Cell*, int32_t limit, int32_t indent) {
    limit = string::append_ascii_within(b, "routine ", limit);
    limit = mold_spec_block(v, b, all, flat, limit, indent);
    Cell body = buf(callable_aux(v))->cells()[AUX_BODY];
    if (type_of(&body) != TYPE_BLOCK) limit = string::append_ascii_within(b, " ", limit);
    return actions::mold_into(&body, b, false, all, flat, limit, indent);
}
// An op made from a function molds as "make op! func [spec][body]". Ops from any other source show
// only their spec, inside an extra pair of brackets.
int32_t op_mold(const Cell* v, uint32_t b, bool, bool all, bool flat, const Cell*, int32_t limit, int32_t indent) {
    limit = string::append_ascii_within(b, "make op! ", limit);
    uint32_t source = op_source_type(v);
    if (source == TYPE_FUNCTION) {
        limit = string::append_ascii_within(b, "func ", limit);
        limit = mold_spec_block(v, b, all, flat, limit, indent);
        return function_body_mold(v, b, all, flat, limit, indent);
    }
    limit = string::append_ascii_within(b, "[", limit);
    limit = mold_spec_block(v, b, all, flat, limit, indent);
    return string::append_ascii_within(b, "]", limit);
}

// Orders two unsigned ids as -1, 0 or 1, so the compare handlers below order callables by the
// numbers that identify them.
int32_t three_way(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
// Only op codes up to 2 and the codes 7, 8, 9 and 12 are answered for callables. Every other code
// makes the compare handlers return -2, the result they also give for a different type.
bool identity_op(int32_t op) { return op <= 2 || op == 7 || op == 8 || op == 9 || op == 12; }

// Natives and actions of one type are ordered by their slot numbers, so two values holding the
// same slot compare equal whatever their specs say.
int32_t native_compare(const Cell* a, const Cell* b, int32_t op) {
    if (type_of(a) != type_of(b) || !identity_op(op)) return -2;
    return three_way(callable_slot(a), callable_slot(b));
}
// The source type is compared first. Ops from a function or routine are then ordered by their aux
// node, and those from a native or action by their slot.
int32_t op_compare(const Cell* a, const Cell* b, int32_t op) {
    if (type_of(a) != type_of(b) || !identity_op(op)) return -2;
    // Natives, actions and routines number their code separately: ops made from different
    // kinds of source are different operators even when those numbers meet.
    uint32_t sa = op_source_type(a), sb = op_source_type(b);
    if (sa != sb) return three_way(sa, sb);
    if (sa == TYPE_FUNCTION || sa == TYPE_ROUTINE) return three_way(callable_aux(a), callable_aux(b));
    return three_way(callable_slot(a), callable_slot(b));
}
// Functions, and routines, which register this handler too, are ordered by their aux node. Two
// callables made separately from identical source therefore differ, and only cells sharing one aux
// node compare equal.
int32_t function_compare(const Cell* a, const Cell* b, int32_t op) {
    if (type_of(a) != type_of(b) || !identity_op(op)) return -2;
    return three_way(callable_aux(a), callable_aux(b));
}

// The datatype cell is built first so that every bad-make-arg error names the type being made.
void native_make(Cell* out, Cell* proto, Cell* spec, uint32_t type) {
    Cell dt;
    set_datatype(&dt, type);
    // The spec must be a block of exactly two values: a spec block and a slot number.
    if (type_of(spec) != TYPE_BLOCK || block::length(spec) != 2) error::raise(error::ERR_SCRIPT_BAD_MAKE_ARG, &dt, spec);
    Cell s = block::head(spec)[0];
    Cell n = block::head(spec)[1];
    // The highest slot allowed depends on the type: natives::highest_slot for native!,
    // ACTION_COUNT for action!. For example, a slot of 0, or one above that limit, raises
    // bad-make-arg.
    int32_t max = type == TYPE_NATIVE ? natives::highest_slot : ACTION_COUNT;
    // Slot 1 is the lowest accepted. An action's slot must also pass actions::is_callable, not
    // just the range check.
    if (type_of(&s) != TYPE_BLOCK || type_of(&n) != TYPE_INTEGER || int_value(&n) < 1 || int_value(&n) > max ||
        (type == TYPE_ACTION && !actions::is_callable(int_value(&n))))
        error::raise(error::ERR_SCRIPT_BAD_MAKE_ARG, &dt, spec);
    make_native(out, type, &s, int_value(&n));
}
// All checking of the spec is left to make_op; proto and type are not read.
void op_make(Cell* out, Cell* proto, Cell* spec, uint32_t type) {
    make_op(out, spec);
}
void function_make(Cell* out, Cell* proto, Cell* spec, uint32_t type) {
    // The spec must start with two blocks; any values after the first two are ignored.
    if (type_of(spec) != TYPE_BLOCK || block::length(spec) < 2 || type_of(block::head(spec)) != TYPE_BLOCK ||
        type_of(block::head(spec) + 1) != TYPE_BLOCK)
        error::raise(error::ERR_SCRIPT_BAD_FUNC_DEF, spec);
    Cell s = block::head(spec)[0], body = block::head(spec)[1];
    // check_spec runs on the spec before the function is built, and the flags it returns are
    // handed to make_function.
    uint32_t flags = check_spec(&s);
    make_function(out, &s, &body, flags);
}

// A spec request gives a block over the callable's own spec node. A body request depends on
// callable_kind: a callable of function or routine kind gives its body cell, any other gives its
// slot number as an integer. Any other field raises internal not-done.
void native_reflect(Cell* out, Cell* v, uint32_t field) {
    if (symbol::same_canonical(field, sym(SYM_SPEC))) {
        set_series(out, TYPE_BLOCK, callable_spec(v));
        return;
    }
    if (symbol::same_canonical(field, sym(SYM_BODY_FIELD))) {
        uint32_t source = callable_kind(v);
        if (source == TYPE_FUNCTION || source == TYPE_ROUTINE) *out = buf(callable_aux(v))->cells()[AUX_BODY];
        else set_integer(out, int32_t(callable_slot(v)));
        return;
    }
    error::raise(error::ERR_INTERNAL_NOT_DONE);
}
void function_reflect(Cell* out, Cell* v, uint32_t field) {
    if (symbol::same_canonical(field, sym(SYM_SPEC))) { set_series(out, TYPE_BLOCK, callable_spec(v)); return; }
    if (symbol::same_canonical(field, sym(SYM_BODY_FIELD))) { *out = buf(callable_aux(v))->cells()[AUX_BODY]; return; }
    // A words request gives a new block holding the function context's words in context order,
    // sized to the word count before the loop appends them.
    if (symbol::same_canonical(field, sym(SYM_WORDS))) {
        uint32_t ctx = callable_ctx(v);
        uint32_t n = context::word_count(ctx);
        uint32_t node = memory::new_cell_series(n);
        set_series(out, TYPE_BLOCK, node);
        for (uint32_t i = 0; i < n; i++) {
            Cell w = *context::word_at(ctx, i);
            block::append(node, &w);
        }
        return;
    }
    error::raise(error::ERR_INTERNAL_NOT_DONE);
}

}  // namespace

}  // namespace zel::callable

namespace zel::datatypes {

namespace {

// A callable datatype handles the same five actions; make and reflect may be INHERIT (the
// parent's) or nullptr (none).
template <typename Make, typename Reflect>
void register_callable(uint32_t type, Make make, Reflect reflect, actions::FormFn form, actions::MoldFn mold,
                       actions::CompareFn compare) {
    // The spec starts with no handlers, so any action not put here has none for this type.
    actions::TypeSpec spec{type, {}};
    actions::put(spec, ACT_MAKE, make);
    actions::put(spec, ACT_REFLECT, reflect);
    actions::put(spec, ACT_FORM, form);
    actions::put(spec, ACT_MOLD, mold);
    actions::put(spec, ACT_COMPARE, compare);
    actions::register_type(spec);
}

}  // namespace

// native! and action! share native_make, which tells them apart by the type argument, and
// native_compare. routine! has no make handler and shares function_compare with function!.
void register_callables() {
    using namespace callable;
    using actions::INHERIT;
    register_callable(TYPE_NATIVE, native_make, native_reflect, native_form, native_mold, native_compare);
    register_callable(TYPE_ACTION, native_make, INHERIT, action_form, action_mold, native_compare);
    register_callable(TYPE_OP, op_make, INHERIT, op_form, op_mold, op_compare);
    register_callable(TYPE_FUNCTION, function_make, function_reflect, function_form, function_mold, function_compare);
    register_callable(TYPE_ROUTINE, nullptr, INHERIT, routine_form, routine_mold, function_compare);
}

}  // namespace zel::datatypes
