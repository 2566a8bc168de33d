// Argument checks, checked word and slot access, and the switch lookup (see support.h).
#include "core/support.h"

#include "core/actions.h"
#include "core/callable.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/runtime_words.h"
#include "core/stack.h"
#include "core/typeset_bits.h"
#include "core/word.h"

namespace zel::support {

namespace {

// expect-arg for argument n of the innermost named call.
[[noreturn]] void raise_expect_arg(int32_t arg_number, uint32_t type) { error::raise_expect_arg_n(arg_number, type); }

// The word-list entry of a context's slot (its word, bound to the context), or nullptr.
Cell* slot_entry(uint32_t ctx, int32_t index) {
    // Tries the entry at position index first and only then scans every entry for one whose word
    // index is index; a negative index skips the first test. Example: index 3 in a context of 5
    // words checks entry 3, then entries 0 to 4, and gives nullptr when none matches.
    uint32_t n = context::word_count(ctx);
    if (index >= 0 && uint32_t(index) < n) {
        Cell* w = context::word_at(ctx, uint32_t(index));
        if (word_index(w) == index) return w;
    }
    for (uint32_t k = 0; k < n; k++) {
        Cell* w = context::word_at(ctx, k);
        if (word_index(w) == index) return w;
    }
    return nullptr;
}

// The slot's word as an error argument.
void slot_word(Cell* out, uint32_t ctx, int32_t index) {
    // The whole header is replaced by TYPE_WORD, so the error shows a plain word! whatever type
    // the entry carries; with no entry the argument is none.
    if (const Cell* w = slot_entry(ctx, index)) {
        *out = *w;
        out->header = TYPE_WORD;
    } else {
        set_none(out);
    }
}

// A context without value storage or a negative index raises not-defined, naming the slot's word.
// The index is not compared with the word count here.
Cell* checked_slot(uint32_t ctx, int32_t index) {
    Cell* values = context::values(ctx);
    if (!values || index < 0) {
        Cell w;
        slot_word(&w, ctx, index);
        error::raise(error::ERR_SCRIPT_NOT_DEFINED, &w);
    }
    return values + index;
}

// An unset value on top of the stack raises need-value before the slot is touched, so the slot
// keeps its old value. The stack top is left as it is.
void store_checked(uint32_t ctx, int32_t index) {
    Cell value = *stack::topmost();
    if (type_of(&value) == TYPE_UNSET) {
        Cell w;
        slot_word(&w, ctx, index);
        error::raise(error::ERR_SCRIPT_NEED_VALUE, &w);
    }
    *checked_slot(ctx, index) = value;
}

// The word is copied because word::set takes a writable cell. An unset value raises need-value
// naming the word, before anything is set.
void set_word(const Cell* word_in) {
    Cell w = *word_in;
    Cell value = *stack::topmost();
    if (type_of(&value) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NEED_VALUE, &w);
    word::set(&w, &value, true);
}

}  // namespace

// Returns the value so a call can wrap the expression it checks. A type outside the typeset raises
// expect-arg with the value's own type.
const Cell* check_value(const Cell* typeset, int32_t arg_number, const Cell* value) {
    if (!typeset_bits::has(typeset, type_of(value))) raise_expect_arg(arg_number, type_of(value));
    return value;
}

void check_arg_type(int32_t position, const Cell* typeset, int32_t arg_number) {
    // A negative position means there is no argument to check.
    if (position < 0) return;
    check_value(typeset, arg_number, stack::arg(position));
}

const Cell* check_arg_type_opt(const Cell* refinement, const Cell* typeset, int32_t arg_number,
                               const Cell* value) {
    // The value is checked only when the refinement is a logic! true. A refinement of any other
    // type leaves the value unchecked.
    if (type_of(refinement) == TYPE_LOGIC && logic_value(refinement)) check_value(typeset, arg_number, value);
    return value;
}

void check_not_unset(int32_t arg_number, const Cell* value) {
    if (type_of(value) == TYPE_UNSET) raise_expect_arg(arg_number, TYPE_UNSET);
}

// The error's first argument is the datatype as a datatype! cell and its second the spec.
void bad_make_arg(uint32_t type, const Cell* spec) {
    Cell dt;
    set_datatype(&dt, type);
    error::raise(error::ERR_SCRIPT_BAD_MAKE_ARG, &dt, spec);
}

// Same as set_word_value_keep, but then resets the stack top.
void set_word_value(const Cell* word) {
    set_word(word);
    stack::reset_top();
}

void set_word_value_keep(const Cell* word) { set_word(word); }

// Raises no-value when the word's value is unset. Otherwise it returns the value cell itself, not
// a copy.
Cell* word_value_checked(const Cell* word) {
    Cell* v = word::value_cell(word);
    if (type_of(v) == TYPE_UNSET) error::raise(error::ERR_SCRIPT_NO_VALUE, word);
    return v;
}

// Unlike set_slot_checked, an unset value is stored without an error. In an object context the
// slot's word entry is also marked changed.
void set_slot(uint32_t ctx, int32_t index) {
    Cell value = *stack::topmost();
    *checked_slot(ctx, index) = value;
    if (context::kind(ctx) == context::KIND_OBJECT)
        if (Cell* entry = slot_entry(ctx, index)) set_word_changed(entry, true);
    stack::reset_top();
}

void set_slot_checked(uint32_t ctx, int32_t index) { store_checked(ctx, index); }

void set_slot_reset(uint32_t ctx, int32_t index) {
    store_checked(ctx, index);
    stack::reset_top();
}

Cell* get_slot_checked(uint32_t ctx, int32_t index) { return checked_slot(ctx, index); }

// An integer part gives its own value. With positions, a series of the same type on the same node
// gives the distance between the heads, e.g. s at head 2 and part at head 7 gives 5, or -5 the
// other way round. Anything else raises invalid-refine on part.
int32_t part_count(const Cell* s, const Cell* part, bool positions) {
    if (type_of(part) == TYPE_INTEGER) return int_value(part);
    if (positions && type_of(part) == type_of(s) && series_node(part) == series_node(s))
        return series_head(part) - series_head(s);
    error::raise_invalid_refine(SYM_PART, part);
}

// Only the first case whose type and value equal the value counts, and a block value never
// matches. Example: cases [a 1 b 2], step 2, value b: a at 0 fails, b at 2 matches, and 3 (the 2)
// is returned. With skip_to_block it returns the first block after the match, or -1 while matched
// stays true.
int32_t switch_lookup(const Cell* value, const Cell* cases, uint32_t step, bool skip_to_block, bool* matched) {
    if (matched) *matched = false;
    if (type_of(value) == TYPE_BLOCK) return -1;
    uint32_t node = series_node(cases);
    int32_t head = series_head(cases);
    // A negative head scans from 0; with step 2 only every other cell is compared.
    for (uint32_t i = head < 0 ? 0 : uint32_t(head); i < memory::buf(node)->length(); i += step) {
        Cell c = memory::buf(node)->cells()[i];
        if (type_of(&c) != type_of(value) || !actions::compare(value, &c, actions::OP_EQUAL)) continue;
        if (matched) *matched = true;
        uint32_t len = memory::buf(node)->length();
        // A match in the last cell returns its own index, because no cell follows it.
        if (!skip_to_block) return int32_t(i + 1 < len ? i + 1 : i);
        for (uint32_t k = i + 1; k < len; k++)
            if (type_of(&memory::buf(node)->cells()[k]) == TYPE_BLOCK) return int32_t(k);
        return -1;
    }
    return -1;
}

// Argument 0 is the value and argument 1 the cases. Mode 1 compares every cell and pushes the
// answer; any other mode compares only every second cell (key/value pairs) and sets the result.
// With no match, or cases that are not a block type, the answer is none.
void block_access(int mode, bool skip_to_block) {
    Cell value = *stack::arg(0);
    Cell cases = *stack::arg(1);
    Cell answer;
    set_none(&answer);
    if (is_any_block_type(type_of(&cases))) {
        int32_t at = switch_lookup(&value, &cases, mode == 1 ? 1 : 2, skip_to_block);
        if (at >= 0) answer = memory::buf(series_node(&cases))->cells()[at];
    }
    if (mode == 1) {
        stack::push_copy(&answer);
    } else {
        stack::set_result(&answer);
    }
}

}  // namespace zel::support
