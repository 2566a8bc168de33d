// The comparison natives (equal? not-equal? strict-equal? lesser? greater? lesser-or-equal?
// greater-or-equal?), identity (same?), negation (not), the datatype of a value (type?) and
// the bitset test complement?.
#include "core/actions.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "datatypes/scalar/tuple.h"
#include "natives/native_support.h"
#include "natives/native_units.h"

namespace zel::natives {

namespace compare {

void set_logic_result(bool v) {
    Cell r;
    set_logic(&r, v);
    stack::set_result(&r);
}

// The comparison natives hand both arguments and their operator to the compare action of the
// first value's type; they check no argument type of their own.
void compare_arguments(int32_t op) { set_logic_result(actions::compare(arg(0), arg(1), op)); }

void equal_q(const int32_t*) { compare_arguments(actions::OP_EQUAL); }
void not_equal_q(const int32_t*) { compare_arguments(actions::OP_NOT_EQUAL); }
void strict_equal_q(const int32_t*) { compare_arguments(actions::OP_STRICT_EQUAL); }
void lesser_q(const int32_t*) { compare_arguments(actions::OP_LESSER); }
void greater_q(const int32_t*) { compare_arguments(actions::OP_GREATER); }
void lesser_or_equal_q(const int32_t*) { compare_arguments(actions::OP_LESSER_EQUAL); }
void greater_or_equal_q(const int32_t*) { compare_arguments(actions::OP_GREATER_EQUAL); }

// Whether data words first to last (0-2) of a and b are equal.
bool words_equal(const Cell* a, const Cell* b, int first, int last) {
    for (int i = first; i <= last; i++)
        if (data_word(a, i) != data_word(b, i)) return false;
    return true;
}

// same?: values of different datatypes are never the same; otherwise the identity rule of the
// datatype decides (the same series at the same position, the same 64 bits of a float ...).
bool same_values(const Cell* a, const Cell* b) {
    uint32_t t = type_of(a);
    if (t != type_of(b)) return false;
    if (is_series_type(t)) return series_head(a) == series_head(b) && series_node(a) == series_node(b);
    switch (t) {
        case TYPE_DATATYPE:
        case TYPE_LOGIC:
        case TYPE_OBJECT:
            return words_equal(a, b, 0, 0);
        case TYPE_CHAR:
        case TYPE_INTEGER:
        case TYPE_BITSET:
            return words_equal(a, b, 1, 1);
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_PAIR:
        case TYPE_TIME:
            return words_equal(a, b, 1, 2);
        case TYPE_TUPLE:
            // The compare action pads the shorter tuple with zeros; identity needs both lengths.
            return tuple::count(a) == tuple::count(b) &&
                   actions::compare_raw(a, b, actions::OP_STRICT_EQUAL) == 0;
        case TYPE_NONE:
        case TYPE_UNSET:
            return true;
        case TYPE_MONEY:
            // The money comparison's same? op: equal amounts and the same currency index.
            return actions::compare_raw(a, b, actions::OP_SAME) == 0;
        case TYPE_NATIVE:
        case TYPE_ACTION:
        case TYPE_POINT2D:
            return words_equal(a, b, 0, 1);
        case TYPE_OP:
            return words_equal(a, b, 1, 2);
        default:
            return words_equal(a, b, 0, 2);
    }
}

void same_q(const int32_t* refs) {
    set_logic_result(same_values(arg(0), arg(1)));
}

void not_(const int32_t* refs) {
    set_logic_result(is_falsy(arg(0)));
}

void type_q(const int32_t* refs) {
    uint32_t t = type_of(arg(0));
    Cell r;
    if (used(refs, 0)) word::make_global(&r, TYPE_WORD, actions::type_word_symbol(t));
    else set_datatype(&r, t);
    stack::set_result(&r);
}

void complement_q(const int32_t* refs) {
    const Cell* bits = arg(0);
    if (type_of(bits) != TYPE_BITSET) raise_arg_type(SLOT_complement_q, 0, type_of(bits));
    set_logic_result((memory::buf(series_node(bits))->flags & F_BITSET_COMPLEMENT) != 0);
}

}  // namespace compare

}  // namespace zel::natives
