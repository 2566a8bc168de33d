// Where a word's value lives: the one decoder of a binding, which the walker (interpreter.cpp)
// and compiled blocks (code_build.cpp, code_run.cpp) both read slots through.
//
// A word bound to a context with a slot index finds its value in one of two places: the
// context's values series (the global context, objects), or the value stack, for a function's
// context while a call of it runs (the record's values word is then the value-stack index + 1
// of the call's first argument, 0 while no call runs). Which of the two, and the values node,
// never change for a context, so compiled code decodes a binding once (slot_ref) and finds the
// cell at each use (slot_at); the walker does both at once (word_slot). Any other word (unbound,
// `self`) takes the general look-up of core/word.h.
//
// None of these allocates, evaluates or raises; a Cell* they return is valid until the next
// call that can evaluate.
#pragma once
#include <cstdint>

#include "core/cell.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/stack.h"

namespace zel::context {

// The value cell at index of a values series.
[[gnu::always_inline]] inline Cell* values_slot(uint32_t values, uint32_t index) {
    return memory::buf(values)->cells() + index;
}
// Where the value cell at index of the function context whose record is rec would be, and
// whether a call of it runs (only then may the cell be read). Hot paths test both at once:
// the address costs nothing to form, where a nullptr for "not running" costs a branch more.
struct StackSlot {
    Cell* cell;
    bool running;
};
[[gnu::always_inline]] inline StackSlot stack_slot_parts(const Cell* rec, uint32_t index) {
    uint32_t v = ctx_values(rec);
    return {stack::bottom + (v - 1) + index, v != 0};
}
// The value cell at index of the function context whose record is rec: on the stack while a
// call of it runs, else nullptr.
[[gnu::always_inline]] inline Cell* stack_slot(const Cell* rec, uint32_t index) {
    StackSlot s = stack_slot_parts(rec, index);
    return s.running ? s.cell : nullptr;
}
// The value cell at index of any context (record rec); nullptr for a function not running.
[[gnu::always_inline]] inline Cell* slot(const Cell* rec, uint32_t index) {
    return ctx_on_stack(rec) ? stack_slot(rec, index) : values_slot(ctx_values(rec), index);
}

// True when the word's binding names a slot (a context and an index); the others take the
// general look-up.
[[gnu::always_inline]] inline bool has_slot(const Cell* w) { return word_context(w) && word_index(w) >= 0; }
// The value cell of a word whose binding names a slot; nullptr for a function not running.
[[gnu::always_inline]] inline Cell* bound_slot(const Cell* w) {
    return slot(record(word_context(w)), uint32_t(word_index(w)));
}
// The value cell of a word, or nullptr when it has none here (see has_slot, bound_slot).
[[gnu::always_inline]] inline Cell* word_slot(const Cell* w) { return has_slot(w) ? bound_slot(w) : nullptr; }
// The value cell a set-word writes directly: a word of the global context or of a running
// function; nullptr for an object field (its change flags and handlers need word::set) and
// for any word without a slot here.
[[gnu::always_inline]] inline Cell* direct_set_slot(const Cell* w) {
    if (!has_slot(w)) return nullptr;
    const Cell* rec = record(word_context(w));
    return ctx_kind(rec) == KIND_OBJECT ? nullptr : slot(rec, uint32_t(word_index(w)));
}

// A binding decoded once, for code that finds the cell again and again.
enum SlotWhere : uint8_t {
    WHERE_VALUES,   // `a` is the context's values node
    WHERE_STACK,    // `a` is the function context (its values on the stack while it runs)
    WHERE_LOOKUP,   // no slot: the general look-up
};
struct SlotRef {
    SlotWhere where = WHERE_LOOKUP;
    Kind kind = KIND_GLOBAL;   // the context's kind (WHERE_VALUES, WHERE_STACK)
    uint32_t a = 0;
    uint32_t index = 0;
};
inline SlotRef slot_ref(const Cell* w) {
    SlotRef r;
    if (!has_slot(w)) return r;
    uint32_t ctx = word_context(w);
    const Cell* rec = record(ctx);
    r.where = ctx_on_stack(rec) ? WHERE_STACK : WHERE_VALUES;
    r.kind = Kind(ctx_kind(rec));
    r.a = r.where == WHERE_STACK ? ctx : ctx_values(rec);
    r.index = uint32_t(word_index(w));
    return r;
}
// The value cell of a decoded binding (where and a as slot_ref gave them); nullptr for
// WHERE_LOOKUP and for a function not running.
[[gnu::always_inline]] inline Cell* slot_at(SlotWhere where, uint32_t a, uint32_t index) {
    if (where == WHERE_VALUES) return values_slot(a, index);
    if (where == WHERE_STACK) return stack_slot(record(a), index);
    return nullptr;
}
// slot_at for a binding known to name a slot (WHERE_VALUES or WHERE_STACK).
[[gnu::always_inline]] inline Cell* slot_named(SlotWhere where, uint32_t a, uint32_t index) {
    return where == WHERE_VALUES ? values_slot(a, index) : stack_slot(record(a), index);
}

}  // namespace zel::context
