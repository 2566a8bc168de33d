// typeset! (see typeset.h).
#include "datatypes/scalar/typeset.h"

#include <string_view>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/typeset_bits.h"
#include "core/word.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"
#include "core/block.h"
#include "datatypes/series/string.h"

namespace zel::typeset {

namespace {

using stack::arg;

bool is_plain_word(uint32_t t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }

}  // namespace

// Only these three word kinds are looked up, so a spec entry such as integer! is judged by the
// datatype bound to the word and not by the word itself; set-words, refinements and other word
// kinds keep their own type.
Cell* append_all_but_unset(uint32_t block_node) {
    Cell ts;
    ts.header = TYPE_TYPESET;
    // The header is set before set_all_but_unset runs, so the bits are written into a cell that is
    // already a typeset!.
    typeset_bits::set_all_but_unset(&ts);
    return block::append(block_node, &ts);
}

// Each element is judged after lookup, but an error reports the original element el, not its
// looked-up value. For example, [integer! number!] with number! bound to a typeset gives the
// integer! bit united with all of number!'s bits. A nested block adds nothing and raises nothing.
Cell* append_from_spec(uint32_t block_node, const Cell* type_block) {
    Cell ts;
    // Bits start empty: clear_cell sets the header and zeroes the whole payload.
    clear_cell(&ts);
    int32_t n = block::length(type_block);
    for (int32_t i = 0; i < n; i++) {
        const Cell* el = block::head(type_block) + i;
        const Cell* v = is_plain_word(type_of(el)) ? word::get(el) : el;
        switch (type_of(v)) {
            case TYPE_DATATYPE: typeset_bits::add(&ts, datatype_value(v)); break;
            case TYPE_TYPESET: typeset_bits::unite(&ts, v); break;
            case TYPE_BLOCK: break;
            default:
                // Reached by a word-kind value: either a non-plain word such as a refinement, or a
                // plain word whose value is itself a word. Both add the object! bit.
                if (is_all_word_type(type_of(v))) {
                    typeset_bits::add(&ts, TYPE_OBJECT);
                    break;
                }
                error::raise(error::ERR_SCRIPT_INVALID_TYPE_SPEC, el);
        }
    }
    return block::append(block_node, &ts);
}

// Stricter than append_from_spec: blocks and word values are not accepted here, so anything other
// than a typeset! or datatype! after lookup raises invalid-arg on the value as given.
void add_type(Cell* ts, const Cell* value) {
    const Cell* v = is_plain_word(type_of(value)) ? word::get(value) : value;
    switch (type_of(v)) {
        case TYPE_TYPESET: typeset_bits::unite(ts, v); break;
        case TYPE_DATATYPE: typeset_bits::add(ts, datatype_value(v)); break;
        default: error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
    }
}

// Ids run from 1 up to highest_type, so id 0 and any set bits above the highest registered id are
// never counted. A set holding integer! and float! counts 2.
uint32_t count(const Cell* ts) {
    uint32_t n = 0;
    for (uint32_t t = 1; t <= actions::highest_type(); t++)
        if (typeset_bits::has(ts, t)) n++;
    return n;
}

void types_to_block(const Cell* ts_in, Cell* out) {
    // Working from a copy keeps the bits readable when out is the same cell as ts_in, because
    // init_cell overwrites out before the scan.
    Cell ts = *ts_in;
    // The block is sized to the member count, so the appends in the loop fill exactly that many
    // slots.
    block::init_cell(out, int64_t(count(&ts)));
    uint32_t node = series_node(out);
    for (uint32_t t = 1; t <= actions::highest_type(); t++) {
        if (!typeset_bits::has(&ts, t)) continue;
        Cell w;
        word::make_global(&w, TYPE_WORD, actions::type_word_symbol(t));
        block::append(node, &w);
    }
}

// b becomes a bit set first: a typeset! is copied, and a datatype! becomes a one-bit set. Each op
// then combines the three 32-bit payload words. Example: op 11 (exclude) with a = {integer!
// float!} and b = integer! leaves {float!}.
void set_operation(Cell* out, int32_t op, const Cell* a, const Cell* b) {
    Cell other;
    if (type_of(b) == TYPE_TYPESET) {
        other = *b;
    } else if (type_of(b) == TYPE_DATATYPE) {
        clear_cell(&other);
        typeset_bits::add(&other, datatype_value(b));
    } else {
        error::raise(error::ERR_SCRIPT_INVALID_ARG, b);
    }
    // Only a's three payload words carry over; the header is forced to typeset! whatever a was.
    Cell r = *a;
    r.header = TYPE_TYPESET;
    for (int i = 0; i < 3; i++) {
        uint32_t w = data_word(&r, i), o = data_word(&other, i);
        switch (op) {
            case 5: case 9: w |= o; break;
            case 6: case 10: w &= o; break;
            case 7: case 12: w ^= o; break;
            case 11: w &= ~o; break;
            default: break;   // 8 (unique): the first typeset as it is
        }
        set_data_word(&r, i, w);
    }
    *out = r;
}

void bitwise_op(int32_t op) {
    // arg(0) serves as both input and output; set_operation allows this because it builds its
    // result in a local cell.
    set_operation(arg(0), op, arg(0), arg(1));
    stack::keep_result_slot();
}

Cell* push_copy(const Cell* ts) { return stack::push_copy(ts); }

namespace {

// Serves both make and to. A typeset! spec is copied as it is. A block goes through add_type
// element by element, so its words are looked up and anything other than typeset! or datatype!
// raises invalid-arg. Any other spec raises a bad-to error for typeset!.
void make(Cell* out, Cell*, Cell* spec, uint32_t) {
    if (type_of(spec) == TYPE_TYPESET) {
        *out = *spec;
        out->header = TYPE_TYPESET;
        return;
    }
    if (type_of(spec) != TYPE_BLOCK) scalar::raise_bad_to(TYPE_TYPESET, spec);
    Cell blk = *spec;
    Cell ts;
    clear_cell(&ts);
    int32_t n = block::length(&blk);
    for (int32_t i = 0; i < n; i++) add_type(&ts, block::head(&blk) + i);
    *out = ts;
}

// The member names, each followed by a space; with a part limit, writing stops as soon as the
// budget is below 0.
int32_t write_members(const Cell* ts, uint32_t buffer, bool limited, int32_t budget, bool& any) {
    any = false;
    for (uint32_t t = 1; t <= actions::highest_type(); t++) {
        if (!typeset_bits::has(ts, t)) continue;
        // The check comes before each name, so the name that takes the budget below 0 is still
        // written whole, with its space; only the names after it are dropped.
        if (limited && budget < 0) break;
        budget = scalar::emit(buffer, actions::type_name(t), budget);
        budget = scalar::emit(buffer, " ", budget);
        any = true;
    }
    return budget;
}

void drop_last_char(uint32_t buffer) {
    uint32_t len = memory::buf(buffer)->length();
    // Removes the trailing space after the last name; an empty buffer is left alone.
    if (len) string::truncate(buffer, len - 1);
}

// With only, the names are written bare; otherwise they are wrapped as make typeset! [...], so an
// empty set molds as make typeset! []. After the trailing space is dropped, budget++ returns the
// one unit that space cost.
int32_t mold_text(const Cell* ts, uint32_t buffer, bool only, const Cell* part, int32_t budget) {
    bool any;
    if (only) {
        budget = write_members(ts, buffer, part != nullptr, budget, any);
        if (any) {
            drop_last_char(buffer);
            budget++;
        }
        return budget;
    }
    budget = scalar::emit(buffer, "make typeset! [", budget);
    budget = write_members(ts, buffer, part != nullptr, budget, any);
    if (any) {
        drop_last_char(buffer);
        budget++;
    }
    return scalar::emit(buffer, "]", budget);
}

int32_t form(const Cell* v, uint32_t buffer, const Cell* part, int32_t budget) {
    // form never passes only, so formed text carries the same make typeset! wrapper as mold.
    return mold_text(v, buffer, false, part, budget);
}
int32_t mold(const Cell* v, uint32_t buffer, bool only, bool, bool, const Cell* part, int32_t budget, int32_t) {
    return mold_text(v, buffer, only, part, budget);
}

// Returns -2 both for a non-typeset b and for the ordering operators. Sorting orders by member
// count, so two different sets of equal size compare 0. Every other operator compares the 12
// payload bytes exactly, giving 0 for identical sets and 1 otherwise.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    if (type_of(b) != TYPE_TYPESET) return -2;
    switch (op) {
        case actions::OP_SORT: case actions::OP_CASE_SORT: {
            uint32_t x = count(a), y = count(b);
            // Gives -1, 0 or 1: counts 2 and 5 give -1.
            return (x > y) - (x < y);
        }
        case actions::OP_LESSER: case actions::OP_LESSER_EQUAL:
        case actions::OP_GREATER: case actions::OP_GREATER_EQUAL:
            return -2;
        default:
            return std::memcmp(payload_bytes(a), payload_bytes(b), 12) == 0 ? 0 : 1;
    }
}

// The op numbers match set_operation's switch: 6 and, 5 or, 7 xor.
void and_() { bitwise_op(6); }
void or_() { bitwise_op(5); }
void xor_() { bitwise_op(7); }
void complement(Cell* v) {
    // All 96 bits flip, including id 0 and the ids above the highest registered type; count,
    // molding and the member block ignore those.
    for (int i = 0; i < 3; i++) set_data_word(v, i, ~data_word(v, i));
}

// Only a datatype! can be looked for; the answer is a logic! of whether its bit is set in the
// series argument.
void find(Cell* out, const actions::FindArgs& args) {
    if (type_of(args.value) != TYPE_DATATYPE) error::raise(error::ERR_SCRIPT_INVALID_ARG, args.value);
    set_logic(out, typeset_bits::has(args.series, datatype_value(args.value)));
}

}  // namespace
}  // namespace zel::typeset

namespace zel::datatypes {

void register_typeset() {
    using namespace typeset;
    actions::TypeSpec spec{TYPE_TYPESET, {}};
    // The same make handler serves both make and to.
    actions::put(spec, ACT_MAKE, &make);
    actions::put(spec, ACT_TO, &make);
    actions::put(spec, ACT_FORM, &form);
    actions::put(spec, ACT_MOLD, &mold);
    actions::put(spec, ACT_COMPARE, &compare);
    actions::put(spec, ACT_AND_T, &and_);
    actions::put(spec, ACT_COMPLEMENT, &complement);
    actions::put(spec, ACT_OR_T, &or_);
    actions::put(spec, ACT_XOR_T, &xor_);
    actions::put(spec, ACT_FIND, &find);
    actions::register_type(spec);
}

}  // namespace zel::datatypes
