// time! (see time.h).
#include "datatypes/scalar/time.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/integer.h"
#include "core/block.h"

namespace zel::time {

namespace {

using stack::arg;

// Handed to scalar::is_field together with each field's spelling by field_index below.
uint32_t sym_hour, sym_minute, sym_second;

// The decimal digits of a whole double (no exponent, no fraction).
std::string whole_text(double x) {
    // A finite double has at most 309 digits before the point, so fixed notation with no fraction
    // digits always fits in 400 bytes; hours() already truncates, so nothing is rounded here: 2.0
    // gives "2".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
}

}  // namespace

// Truncation toward zero keeps the sign: -5400 seconds is -1.5 hours, which gives -1.
double hours(double seconds) { return std::trunc(seconds / SECONDS_PER_HOUR); }

// Taken on the magnitude, so the result is 0-59 for any finite time: -5400 gives fmod(5400, 3600)
// = 1800, then 30.
double minutes(double seconds) {
    return std::floor(std::fmod(std::fabs(seconds), SECONDS_PER_HOUR) / SECONDS_PER_MINUTE);
}

int32_t field_index(const Cell* word) {
    if (scalar::is_field(word, sym_hour, "hour")) return 1;
    if (scalar::is_field(word, sym_minute, "minute")) return 2;
    if (scalar::is_field(word, sym_second, "second")) return 3;
    return -1;
}

// Any n other than 1 or 2 falls to the seconds, which keep the sign of the time: -5430 gives
// -30.0.
void field(Cell* out, double seconds, int32_t n) {
    switch (n) {
        case 1: set_integer(out, integer::from_double_checked(hours(seconds))); break;
        case 2: set_integer(out, integer::from_double_checked(minutes(seconds))); break;
        default: set_float(out, std::fmod(seconds, SECONDS_PER_MINUTE)); break;
    }
}

// Each case swaps the old field for the new one by adding the difference. For 3725 (1:02:05),
// second 30 gives 3725 - (5 - 30) = 3750, hour 5 gives 3725 - (1 - 5) * 3600 = 18125, and minute
// 10 gives 3725 - (2 - 10) * 60 = 4205.
double with_field(double seconds, int32_t n, const Cell* value) {
    uint32_t t = type_of(value);
    if (n == 3) {
        if (t != TYPE_INTEGER && t != TYPE_FLOAT) error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
        double s = t == TYPE_INTEGER ? double(int_value(value)) : float_value(value);
        return seconds - (std::fmod(seconds, SECONDS_PER_MINUTE) - s);
    }
    // Hour and minute take integer! only, so a float! here raises with the value.
    if (t != TYPE_INTEGER) error::raise(error::ERR_SCRIPT_INVALID_ARG, value);
    double v = double(int_value(value));
    if (n == 1) return seconds - (hours(seconds) - v) * SECONDS_PER_HOUR;
    return seconds - (minutes(seconds) - v) * SECONDS_PER_MINUTE;
}

int32_t to_text(double seconds, uint32_t buffer, int32_t budget) {
    // NaN and infinities have no h:mm:ss form, so they print as floats.
    if (!std::isfinite(seconds)) return scalar::emit(buffer, float_::to_text(seconds, float_::KIND_FLOAT), budget);
    // The sign is written once and the rest works on the magnitude, so minutes and seconds never
    // print with a sign of their own.
    if (seconds < 0) {
        budget = scalar::emit(buffer, "-", budget);
        seconds = -seconds;
    }
    // -0.0 fails the test above, so it gets here with no "-" written; adding 0.0 turns it into
    // +0.0 before the parts are taken.
    seconds += 0.0;   // -0.0 becomes 0.0

    budget = scalar::emit(buffer, whole_text(hours(seconds)), budget);
    budget = scalar::emit(buffer, ":", budget);
    double m = minutes(seconds);
    // Minutes are padded to two digits: 5 prints as "05".
    if (m < 10) budget = scalar::emit(buffer, "0", budget);
    budget = scalar::emit(buffer, whole_text(m), budget);
    budget = scalar::emit(buffer, ":", budget);
    double s = std::fmod(seconds, SECONDS_PER_MINUTE);
    // Seconds below the tolerance print as "00", so a tiny leftover fraction does not show.
    std::string text = s >= TOLERANCE ? float_::to_text(s, float_::KIND_TIME) : "00";
    // Pads one-digit whole seconds: "5" becomes "05" and "5.5" becomes "05.5", so 3725.5 prints as
    // 1:02:05.5.
    if (text.size() == 1 || text[1] == '.') text.insert(text.begin(), '0');
    return scalar::emit(buffer, text, budget);
}

void from_text(Cell* out, const Cell* text) {
    if (!scalar::load_one_value(text, out) || type_of(out) != TYPE_TIME) scalar::raise_bad_to(TYPE_TIME, text);
}

namespace {

// ---- make and to ----

// [hours minutes seconds]: only the first value may be negative, and then the whole time is.
double from_block(const Cell* spec) {
    int32_t n = block::length(spec);
    // One to three values are accepted: [1] is one hour and [1 30] is 1:30:00.
    if (n < 1 || n > 3) scalar::raise_bad_to(TYPE_TIME, spec);
    const Cell* v = block::head(spec);
    double parts[3] = {0, 0, 0};
    bool negative = false;
    for (int32_t i = 0; i < n; i++) {
        uint32_t t = type_of(&v[i]);
        double x;
        // Integers may fill any place, but a float only the seconds.
        if (t == TYPE_INTEGER) x = double(int_value(&v[i]));
        else if (t == TYPE_FLOAT && i == 2) x = float_value(&v[i]);
        else scalar::raise_bad_to(TYPE_TIME, spec);
        // A negative first value negates the whole sum, not just the hours: [-1 30 0] gives -(3600
        // + 1800) = -5400, which prints as -1:30:00.
        if (x < 0) {
            if (i > 0) scalar::raise_bad_to(TYPE_TIME, spec);
            negative = true;
            x = -x;
        }
        parts[i] = x;
    }
    double total = parts[0] * SECONDS_PER_HOUR + parts[1] * SECONDS_PER_MINUTE + parts[2];
    return negative ? -total : total;
}

// Serves both make and to. The prototype argument and the last flag are ignored, and numbers are
// taken as seconds.
void make(Cell* out, Cell*, Cell* spec, uint32_t) {
    uint32_t t = type_of(spec);
    switch (t) {
        case TYPE_TIME: *out = *spec; break;
        case TYPE_INTEGER: write_cell(out, double(int_value(spec))); break;
        case TYPE_FLOAT: case TYPE_PERCENT: write_cell(out, float_value(spec)); break;
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: write_cell(out, from_block(spec)); break;
        default:
            // Text types go through the lexer; any other type raises script/bad-to-arg.
            if (!is_text_type(t)) scalar::raise_bad_to(TYPE_TIME, spec);
            from_text(out, spec);
    }
    // Overwrites the whole header, so a copied time keeps no other header bits.
    out->header = TYPE_TIME;
}

// ---- form and mold (the same text) ----

int32_t form(const Cell* v, uint32_t buffer, const Cell*, int32_t budget) {
    // Form and mold ignore their options and write the same text.
    return to_text(cell_value(v), buffer, budget);
}
int32_t mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell*, int32_t budget, int32_t) {
    return to_text(cell_value(v), buffer, budget);
}

// ---- arithmetic ----

// The second operand of time arithmetic: a number or a time (dates are handled before). Money
// and tuples go on to their own arithmetic, which refuses a time operand by its datatype.
void check_operand(const Cell* b) {
    switch (type_of(b)) {
        case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: case TYPE_MONEY: case TYPE_TUPLE: return;
        // Dates never reach here, because add and subtract deal with them first.
        default: error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(b));
    }
}

// A time plus a date is handed to the date's add with the operands swapped, so the result is a
// date.
void add() {
    if (type_of(arg(1)) == TYPE_DATE) {
        // The date takes the time: date + time.
        scalar::run_swapped(TYPE_DATE, ACT_ADD);
        return;
    }
    check_operand(arg(1));
    float_::math(integer::OP_ADD);
}

void subtract() {
    // A date cannot be subtracted from a time.
    if (type_of(arg(1)) == TYPE_DATE) scalar::raise_not_related_action(ACT_SUBTRACT, TYPE_TIME);
    check_operand(arg(1));
    float_::math(integer::OP_SUBTRACT);
}

void multiply() {
    // Two times cannot be multiplied; a time multiplied by a number scales the seconds.
    if (type_of(arg(1)) == TYPE_TIME) scalar::raise_not_related_action(ACT_MULTIPLY, TYPE_TIME);
    check_operand(arg(1));
    float_::math(integer::OP_MULTIPLY);
}

// A time divided by a time is a ratio (float!); by a number, a time.
void divide() {
    check_operand(arg(1));
    // The type is read before float_::math runs. 7200 divided by the time 3600 gives the float
    // 2.0, while 7200 divided by 2 gives the time 3600 (1:00:00).
    bool ratio = type_of(arg(1)) == TYPE_TIME;
    float_::math(integer::OP_DIVIDE);
    retype(arg(0), ratio ? TYPE_FLOAT : TYPE_TIME);
}

// The float rounding on the seconds; an integer scale is used as the same float scale, so
// that the result is seconds again whatever its size. The result is always time!.
void round(Cell* v, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling, bool half_ceiling) {
    // A money! scale is refused before any conversion.
    if (scale && type_of(scale) == TYPE_MONEY) scalar::raise_not_related_calling(TYPE_MONEY);
    Cell s;
    Cell* sp = nullptr;
    if (scale) {
        s = *scale;
        // The integer is converted in a copy, so the caller's scale cell stays an integer; 60
        // becomes 60.0, and float_::round sees floats only.
        if (type_of(&s) == TYPE_INTEGER) set_float(&s, double(int_value(&s)));
        sp = &s;
    }
    float_::round(v, sp, even, down, half_down, floor, ceiling, half_ceiling);
    // float_::round leaves a float, so the result is retyped back to time!.
    retype(v, TYPE_TIME);
    stack::keep_result_slot();
}

// The whole seconds within the minute, nudged by the tolerance; their low bit. NaN and
// infinities are neither even nor odd.
bool parity(const Cell* v, int32_t& low) {
    double t = cell_value(v);
    if (!std::isfinite(t)) return false;
    // The tolerance is added away from zero, so 4.9999995 counts as 5 and is odd. Only the seconds
    // within the minute count, so 3725 (5 s) is odd and 3720 is even.
    double u = t >= 0 ? t + TOLERANCE : t - TOLERANCE;
    // For negative times fmod and trunc keep the sign, and the low bit of -3 in two's complement
    // is 1, so -3 is odd too.
    low = int32_t(std::trunc(std::fmod(u, SECONDS_PER_MINUTE))) & 1;
    return true;
}
bool is_even(const Cell* v) {
    int32_t low;
    return parity(v, low) && low == 0;
}
bool is_odd(const Cell* v) {
    int32_t low;
    return parity(v, low) && low == 1;
}

// ---- path access and pick ----

int32_t element_index(const Cell* element) {
    if (type_of(element) == TYPE_INTEGER) {
        int32_t n = int_value(element);
        // Integer selectors 1-3 map to hour, minute and second; any other integer gives -1.
        return n >= 1 && n <= 3 ? n : -1;
    }
    return field_index(element);
}

void eval_path(Cell* out, Cell* parent, Cell* element, Cell* value, const actions::PathStep& step) {
    int32_t n = element_index(element);
    // The error names the whole path when the step carries one, else the element alone.
    if (n < 0) error::raise(error::ERR_SCRIPT_INVALID_PATH, step.path ? step.path : element, element);
    // No value means a get, so the field is read from the parent.
    if (!value) {
        field(out, cell_value(parent), n);
        return;
    }
    // A set rewrites the parent cell with the new seconds and then stores it back where it came
    // from.
    write_cell(parent, with_field(cell_value(parent), n, value));
    scalar::store_back(parent, step);
    *out = *value;
}

void pick(Cell* out, Cell* v, int32_t index, Cell* index_cell) {
    int32_t n;
    // Words select a field by name and integers by position.
    if (scalar::is_field_word(index_cell)) {
        n = field_index(index_cell);
        // The error names the word and the value itself.
        if (n < 0) error::raise(error::ERR_SCRIPT_CANNOT_USE, index_cell, v);
    } else {
        // index is used only once the cell is known to be integer!.
        if (type_of(index_cell) != TYPE_INTEGER || index < 1 || index > 3)
            error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, index_cell);
        n = index;
    }
    field(out, cell_value(v), n);
}

}  // namespace
}  // namespace zel::time

namespace zel::datatypes {

void register_time() {
    using namespace time;
    actions::TypeSpec spec{TYPE_TIME, {}};
    // These five actions come from float!; handlers are indexed by action number minus one.
    for (int a : std::initializer_list<int>{ACT_RANDOM, ACT_COMPARE, ACT_ABSOLUTE, ACT_NEGATE, ACT_REMAINDER})
        spec.handlers[a - 1] = actions::INHERIT;
    actions::put(spec, ACT_MAKE, &make);
    // to time! builds the same way as make.
    actions::put(spec, ACT_TO, &make);
    actions::put(spec, ACT_FORM, &form);
    actions::put(spec, ACT_MOLD, &mold);
    actions::put(spec, ACT_EVAL_PATH, &eval_path);
    actions::put(spec, ACT_ADD, &add);
    actions::put(spec, ACT_DIVIDE, &divide);
    actions::put(spec, ACT_MULTIPLY, &multiply);
    actions::put(spec, ACT_ROUND, &time::round);
    actions::put(spec, ACT_SUBTRACT, &subtract);
    actions::put(spec, ACT_EVEN_Q, &is_even);
    actions::put(spec, ACT_ODD_Q, &is_odd);
    actions::put(spec, ACT_PICK, &pick);
    actions::register_type(spec);
}

}  // namespace zel::datatypes
