// pair! (see pair.h).
#include "datatypes/scalar/pair.h"

#include <climits>
#include <cmath>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/random.h"
#include "core/block.h"

namespace zel::pair {

namespace {

using stack::arg;

// Symbol slots that scalar::is_field checks field words against, together with the spelled names x
// and y; field_of uses them for both path access and pick.
uint32_t sym_x, sym_y;

// 1 for x, 2 for y (an integer index or a field word), -1 otherwise.
int32_t field_of(const Cell* element) {
    // Integer indexes count only as 1 or 2; 0, 3 or a negative index give -1, and each caller
    // raises its own error.
    if (type_of(element) == TYPE_INTEGER) {
        int32_t n = int_value(element);
        return n == 1 || n == 2 ? n : -1;
    }
    if (scalar::is_field(element, sym_x, "x")) return 1;
    if (scalar::is_field(element, sym_y, "y")) return 2;
    return -1;
}

// Turns the cell (a pair) into a point2D! with the same components.
void to_point(Cell* c) { point2D::write_cell(c, double(x_of(c)), double(y_of(c))); }

}  // namespace

// Works on arg(0) in place. The second operand is first reduced to per-component integers x2 and
// y2, both components then go through integer::arith, and the result overwrites a as a pair. If
// that fails, a is turned into a point and point2D::arith redoes the whole operation. For example,
// 3x4 + 2 gives x2 = y2 = 2 and the result 5x6.
void arith(int32_t op) {
    Cell* a = arg(0);
    Cell* b = arg(1);
    int32_t x2, y2;
    switch (type_of(b)) {
        case TYPE_PAIR:
            x2 = x_of(b);
            y2 = y_of(b);
            break;
        case TYPE_INTEGER:
            x2 = y2 = int_value(b);
            break;
        case TYPE_FLOAT: case TYPE_PERCENT: {
            double f = float_value(b);
            // Only multiply and divide by a float move to a point. For example, 4x6 * 0.5 becomes
            // the point2D! (2, 3), while 4x6 + 2.0 stays in integer space and gives 6x8.
            if (op == integer::OP_MULTIPLY || op == integer::OP_DIVIDE) {
                // Scaling leaves integer space: the result is a point.
                if (op == integer::OP_MULTIPLY ? !std::isfinite(f) : std::isnan(f))
                    error::raise(error::ERR_SCRIPT_INVALID_ARG, b);
                double x = double(x_of(a)), y = double(y_of(a));
                if (op == integer::OP_MULTIPLY) point2D::write_cell(a, x * f, y * f);
                else point2D::write_cell(a, x / f, y / f);
                // The point stays in a's slot as the result, just as a pair result does.
                stack::keep_result_slot();
                return;
            }
            // Add, subtract and the bitwise ops turn the float into one integer for both
            // components; a non-finite float is refused, and finite ones are range-checked by
            // from_double_checked.
            if (!std::isfinite(f)) error::raise(error::ERR_SCRIPT_INVALID_ARG, b);
            x2 = y2 = integer::from_double_checked(f);
            break;
        }
        // A point operand turns a into a point2D! in its own slot and leaves the rest to point2D
        // arithmetic, so pair + point gives a point.
        case TYPE_POINT2D:
            to_point(a);
            point2D::arith(op);
            return;
        default:
            error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(b));
    }
    // integer::arith may leave these cells as another type when the 32-bit result does not fit;
    // they are scratch cells and never touch the stack.
    Cell rx, ry;
    integer::arith(x_of(a), x2, op, &rx);
    integer::arith(y_of(a), y2, op, &ry);
    // For example, 2147483647x0 + 1x0 overflows x, so a becomes the point (2147483647, 0) and
    // point arithmetic adds the pair 1x0 as (1, 0).
    if (type_of(&rx) != TYPE_INTEGER || type_of(&ry) != TYPE_INTEGER) {
        // A component left the 32-bit integers: the whole operation runs again on points,
        // from the operands as they were (point2D! arithmetic takes pairs and numbers).
        to_point(a);
        point2D::arith(op);
        return;
    }
    write_cell(a, int_value(&rx), int_value(&ry));
    stack::keep_result_slot();
}

// Only a text that loads to exactly one pair! is accepted; out is filled by the loader before the
// type is checked.
void from_text(Cell* out, const Cell* text) {
    if (!scalar::load_one_value(text, out) || type_of(out) != TYPE_PAIR) scalar::raise_bad_to(TYPE_PAIR, text);
}

namespace {

// ---- make and to ----

int32_t component_of(const Cell* v) {
    // make has already checked that v is an integer or a float; integers pass unchanged and floats
    // go through the range check.
    return type_of(v) == TYPE_INTEGER ? int_value(v) : integer::from_double_checked(float_value(v));
}

// Serves both make and to (see register_pair). A single integer fills both components, so make
// pair! 5 gives 5x5.
void make(Cell* out, Cell*, Cell* spec, uint32_t) {
    switch (type_of(spec)) {
        case TYPE_INTEGER:
            write_cell(out, int_value(spec), int_value(spec));
            break;
        case TYPE_FLOAT: {
            int32_t n = integer::from_double_checked(float_value(spec));
            write_cell(out, n, n);
            break;
        }
        case TYPE_BLOCK: {
            const Cell* v = block::head(spec);
            // A block needs at least two numbers; items after the second are ignored, so [3 4 5]
            // gives 3x4.
            bool ok = block::length(spec) >= 2;
            for (int i = 0; ok && i < 2; i++) ok = type_of(&v[i]) == TYPE_INTEGER || type_of(&v[i]) == TYPE_FLOAT;
            if (!ok) error::raise_malconstruct(spec);
            write_cell(out, component_of(&v[0]), component_of(&v[1]));
            break;
        }
        case TYPE_STRING:
            from_text(out, spec);
            break;
        case TYPE_PAIR:
            *out = *spec;
            break;
        // A point2D! converts only when both components are finite; each component is then
        // range-checked into 32 bits.
        case TYPE_POINT2D: {
            double x = point::component(spec, 0), y = point::component(spec, 1);
            if (!std::isfinite(x) || !std::isfinite(y)) error::raise(error::ERR_SCRIPT_INVALID_ARG, spec);
            write_cell(out, integer::from_double_checked(x), integer::from_double_checked(y));
            break;
        }
        // Every other type, point3D! included, is refused with bad-to-arg.
        default:
            scalar::raise_bad_to(TYPE_PAIR, spec);
    }
}

// ---- random, form and mold, compare ----

void draw_random(Cell* v, bool seed, bool secure, bool) {
    // The seed is the two components xored together, and v becomes unset. For example, 3x5 seeds
    // with 3 ^ 5 = 6.
    if (seed) {
        random::seed(uint32_t(x_of(v)) ^ uint32_t(y_of(v)));
        set_unset(v);
        return;
    }
    // x is drawn before y: two separate statements fix the order of the draws.
    int32_t x = x_of(v), y = y_of(v);
    // A zero component stays 0 without drawing, so random 10x0 draws only x.
    int32_t rx = x ? random::uniform_int(x, secure) : 0;
    int32_t ry = y ? random::uniform_int(y, secure) : 0;
    write_cell(v, rx, ry);
}

// Writes the components in decimal around a lowercase x, as in -3x480; the budget is threaded
// through each emit call and the last one's value is returned.
int32_t text(const Cell* v, uint32_t buffer, int32_t budget) {
    budget = scalar::emit(buffer, integer::to_decimal_text(x_of(v)).view(), budget);
    budget = scalar::emit(buffer, "x", budget);
    return scalar::emit(buffer, integer::to_decimal_text(y_of(v)).view(), budget);
}
// form and mold ignore their extra arguments, so both produce the same text.
int32_t form(const Cell* v, uint32_t buffer, const Cell*, int32_t budget) { return text(v, buffer, budget); }
int32_t mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell*, int32_t budget, int32_t) {
    return text(v, buffer, budget);
}

// Pairs order by x first, then by y, so 1x9 sorts before 2x0. The op is not consulted here. Every
// type other than pair! and point2D! gives -2.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    switch (type_of(b)) {
        case TYPE_PAIR: {
            int32_t d = (x_of(a) > x_of(b)) - (x_of(a) < x_of(b));
            return d ? d : (y_of(a) > y_of(b)) - (y_of(a) < y_of(b));
        }
        case TYPE_POINT2D: {
            // Sameness needs the same datatype; every other op, == included, compares the
            // pair as a point.
            if (op == actions::OP_SAME) return 1;
            // The conversion works on a copy, so the caller's pair is not changed.
            Cell p = *a;
            to_point(&p);
            return actions::compare_raw(&p, b, op);
        }
        default:
            return -2;
    }
}

// ---- arithmetic actions ----

void add() { arith(integer::OP_ADD); }
void subtract() { arith(integer::OP_SUBTRACT); }
void multiply() { arith(integer::OP_MULTIPLY); }
void divide() { arith(integer::OP_DIVIDE); }
void remainder() { arith(integer::OP_REMAINDER); }
// The bitwise ops run per component through integer::arith as well; a float operand is turned into
// an integer first.
void and_() { arith(integer::OP_AND); }
void or_() { arith(integer::OP_OR); }
void xor_() { arith(integer::OP_XOR); }

// Each component is replaced in place by integer::abs_checked of it, and the pair stays in the
// result slot.
void absolute() {
    Cell* v = arg(0);
    write_cell(v, integer::abs_checked(x_of(v)), integer::abs_checked(y_of(v)));
    stack::keep_result_slot();
}

// Negation wraps: -2147483648 stays itself.
void negate(Cell* v) { write_cell(v, int32_t(0u - uint32_t(x_of(v))), int32_t(0u - uint32_t(y_of(v)))); }

// Each component by the integer rounding; a pair scale rounds x by its x and y by its y.
void round(Cell* v, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling, bool half_ceiling) {
    // Both here and in point rounding, a money! scale is refused before any work is done.
    if (scale && type_of(scale) == TYPE_MONEY) scalar::raise_not_related_calling(TYPE_MONEY);
    // The integer datatype's registered round does the per-component work, so pair rounding
    // follows the same refinements.
    auto integer_round = actions::get<actions::RoundFn>(TYPE_INTEGER, ACT_ROUND);
    Cell scales[2];
    // A pair scale gives each component its own integer scale: 17x23 with scale 5x10 rounds 17
    // with scale 5 and 23 with scale 10. Any other scale is shared by both components.
    bool per_component = scale && type_of(scale) == TYPE_PAIR;
    if (per_component) {
        set_integer(&scales[0], x_of(scale));
        set_integer(&scales[1], y_of(scale));
    } else if (scale) {
        scales[0] = scales[1] = *scale;
    }
    int32_t out[2];
    for (int i = 0; i < 2; i++) {
        Cell c;
        set_integer(&c, i == 0 ? x_of(v) : y_of(v));
        integer_round(&c, scale ? &scales[i] : nullptr, even, down, half_down, floor, ceiling, half_ceiling);
        // Integer rounding can hand back a float, for example with a float scale; that value is
        // range-checked back into a 32-bit component.
        out[i] = type_of(&c) == TYPE_INTEGER ? int_value(&c) : integer::from_double_checked(float_value(&c));
    }
    write_cell(v, out[0], out[1]);
    stack::keep_result_slot();
}

// ---- path access, pick, reverse ----

void eval_path(Cell* out, Cell* parent, Cell* element, Cell* value, const actions::PathStep& step) {
    // Integers 1 and 2 and the words x and y select the component; anything else is an invalid
    // path, named by the whole path when the step has one.
    int32_t n = field_of(element);
    if (n < 0) error::raise(error::ERR_SCRIPT_INVALID_PATH, step.path ? step.path : element, element);
    // A null value means a read, which yields the component as an integer!.
    if (!value) {
        set_integer(out, n == 1 ? x_of(parent) : y_of(parent));
        return;
    }
    // Setting accepts only integer!, so p/x: 2.5 raises invalid-type.
    if (type_of(value) != TYPE_INTEGER) error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(value));
    n == 1 ? set_x(parent, int_value(value)) : set_y(parent, int_value(value));
    // The pair was changed in place, so store_back has to put it back through the path step for
    // the change to reach the variable or series holding it.
    scalar::store_back(parent, step);
    *out = *value;
}

// index is the caller's integer form of the index; index_cell decides whether it is a field word
// or a number.
void pick(Cell* out, Cell* v, int32_t index, Cell* index_cell) {
    int32_t n;
    if (scalar::is_field_word(index_cell)) {
        n = field_of(index_cell);
        // The error names the word and the value itself.
        if (n < 0) error::raise(error::ERR_SCRIPT_CANNOT_USE, index_cell, v);
    } else {
        // Only the integers 1 and 2 are in range; a float or any other non-word index gives
        // out-of-range.
        if (type_of(index_cell) != TYPE_INTEGER || (index != 1 && index != 2))
            error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, index_cell);
        n = index;
    }
    set_integer(out, n == 1 ? x_of(v) : y_of(v));
}

// 640x480 becomes 480x640.
void reverse(Cell* v, Cell*, Cell*) { write_cell(v, y_of(v), x_of(v)); }

}  // namespace
}  // namespace zel::pair

namespace zel::datatypes {

// Fills a TypeSpec and hands it to register_type. ACT_TO shares make, so to pair! accepts the same
// specs as make pair!.
void register_pair() {
    using namespace pair;
    actions::TypeSpec spec{TYPE_PAIR, {}};
    actions::put(spec, ACT_MAKE, &make);
    actions::put(spec, ACT_RANDOM, &draw_random);
    actions::put(spec, ACT_TO, &make);
    actions::put(spec, ACT_FORM, &form);
    actions::put(spec, ACT_MOLD, &mold);
    actions::put(spec, ACT_EVAL_PATH, &eval_path);
    actions::put(spec, ACT_COMPARE, &compare);
    actions::put(spec, ACT_ABSOLUTE, &absolute);
    actions::put(spec, ACT_ADD, &add);
    actions::put(spec, ACT_DIVIDE, &divide);
    actions::put(spec, ACT_MULTIPLY, &multiply);
    actions::put(spec, ACT_NEGATE, &negate);
    actions::put(spec, ACT_REMAINDER, &remainder);
    // Qualified because a plain round could also name the C library round that <cmath> brings in.
    actions::put(spec, ACT_ROUND, &pair::round);
    actions::put(spec, ACT_SUBTRACT, &subtract);
    actions::put(spec, ACT_AND_T, &and_);
    actions::put(spec, ACT_OR_T, &or_);
    actions::put(spec, ACT_XOR_T, &xor_);
    actions::put(spec, ACT_PICK, &pick);
    actions::put(spec, ACT_REVERSE, &reverse);
    actions::register_type(spec);
}

}  // namespace zel::datatypes
