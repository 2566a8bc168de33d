// integer! (see integer.h).
#include "datatypes/scalar/integer.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/money.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/scalar/random.h"
#include "datatypes/series/string.h"
#include "datatypes/lexer/lexer.h"

namespace zel::integer {

namespace {

using stack::arg;

// Never returns, so callers can use it in place of a value.
[[noreturn]] void overflow() { error::raise(error::ERR_MATH_OVERFLOW); }

// Raises expect-arg now, before any argument changes, when type lacks the action.
void require(uint32_t type, int action) { (void)actions::lookup(type, action); }

}  // namespace

// Indexed by op code 0-7 in the order add, subtract, multiply, divide, remainder, or, and, xor;
// any other code maps to add.
int action_of(int32_t op) {
    static const int actions_by_op[] = {ACT_ADD, ACT_SUBTRACT, ACT_MULTIPLY, ACT_DIVIDE,
                                        ACT_REMAINDER, ACT_OR_T, ACT_AND_T, ACT_XOR_T};
    return op >= 0 && op < 8 ? actions_by_op[op] : ACT_ADD;
}

// Lets the second operand's type run the action with the operands swapped. That is only sound for
// commutative operations, so subtract, divide and remainder are refused as not related to the
// named type.
void run_commuted(int32_t op, uint32_t second_type, uint32_t named) {
    if (op == OP_SUBTRACT || op == OP_DIVIDE || op == OP_REMAINDER)
        scalar::raise_not_related_action(action_of(op), named);
    scalar::run_swapped(second_type, action_of(op));
}

// Written as a negated range test, so NaN fails both comparisons and counts as out of range.
bool float_out_of_range(double x) { return !(x >= -2147483648.0 && x <= 2147483647.0); }

// Truncates toward zero only after the range test, so 2147483647.5 is refused even though it would
// truncate to a valid integer.
int32_t from_double_checked(double x) {
    if (float_out_of_range(x)) error::raise_type(error::ERR_SCRIPT_TYPE_LIMIT, TYPE_INTEGER);
    return int32_t(x);
}

// -2147483648 has no positive counterpart in 32 bits.
int32_t abs_checked(int32_t n) {
    if (n == INT32_MIN) overflow();
    return n < 0 ? -n : n;
}

// Two digits a step, from a table of the pairs "00" to "99".
DecimalText to_decimal_text(int32_t n) {
    // pairs[2r] and pairs[2r + 1] are the tens and units characters of r.
    static constexpr char pairs[201] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    DecimalText t;
    char buf[12];
    int i = 12;
    // Unsigned negation takes -2147483648 to 2147483648 without signed overflow.
    uint32_t m = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    // Digits are written from the end: 1234 writes 34, leaves m = 12, and the two-digit step
    // writes 12.
    while (m >= 100) {
        uint32_t r = m % 100;
        m /= 100;
        buf[--i] = pairs[2 * r + 1];
        buf[--i] = pairs[2 * r];
    }
    if (m >= 10) {
        buf[--i] = pairs[2 * m + 1];
        buf[--i] = pairs[2 * m];
    } else {
        buf[--i] = char('0' + m);
    }
    if (n < 0) buf[--i] = '-';
    // At most 11 characters, as in -2147483648.
    t.length = uint8_t(12 - i);
    std::memcpy(t.text, buf + i, t.length);
    return t;
}

// Always returns the 32-bit result, wrapped on overflow. When result is given, an overflow or an
// inexact division stores a float! there instead: 7 / 2 returns 3 but stores 3.5, and 2147483647 +
// 1 stores 2147483648.0.
int32_t arith(int32_t a, int32_t b, int32_t op, Cell* result) {
    int32_t r = 0;
    switch (op) {
        case OP_ADD:
            if (__builtin_add_overflow(a, b, &r)) {
                if (result) set_float(result, double(a) + double(b));
                return r;
            }
            break;
        case OP_SUBTRACT:
            if (__builtin_sub_overflow(a, b, &r)) {
                if (result) set_float(result, double(a) - double(b));
                return r;
            }
            break;
        case OP_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &r)) {
                // The 64-bit product is exact; only its conversion to a double can round, beyond
                // 2^53.
                if (result) set_float(result, double(int64_t(a) * int64_t(b)));
                return r;
            }
            break;
        case OP_DIVIDE:
            if (b == 0) error::raise(error::ERR_MATH_ZERO_DIVIDE);
            // The quotient 2147483648 does not fit, and the division is undefined in C++.
            if (a == INT32_MIN && b == -1) overflow();
            r = a / b;
            if (result && a % b != 0) {
                set_float(result, double(a) / double(b));
                return r;
            }
            break;
        case OP_REMAINDER:
            if (b == 0) error::raise(error::ERR_MATH_ZERO_DIVIDE);
            // Refused as well, because the same division would be undefined.
            if (a == INT32_MIN && b == -1) overflow();
            r = a % b;
            break;
        case OP_OR: r = a | b; break;
        case OP_AND: r = a & b; break;
        case OP_XOR: r = a ^ b; break;
        default: error::raise(error::ERR_INTERNAL_NOT_DONE);
    }
    if (result) set_integer(result, r);
    return r;
}

// The first argument is integer!, and the second argument's type decides the path. integer! and
// char! are handled here, with the result always integer! or float!. Other types are handed to
// their own or the float actions, which then own the result slot.
void math(int32_t op) {
    Cell* a = arg(0);
    Cell* b = arg(1);
    uint32_t tb = type_of(b);
    switch (tb) {
        case TYPE_INTEGER: case TYPE_CHAR: {
            Cell r;
            arith(int_value(a), int_value(b), op, &r);
            *arg(0) = r;
            break;
        }
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
            float_::math(op);
            return;
        case TYPE_MONEY:
            scalar::run_stack_action(TYPE_MONEY, action_of(op));
            return;
        case TYPE_PAIR: case TYPE_POINT2D: case TYPE_POINT3D:
            // Swapping the operands would turn n // p into p // n: refused like a division.
            if (op == OP_DIVIDE || op == OP_REMAINDER) scalar::raise_not_related_action(action_of(op), TYPE_INTEGER);
            if (op == OP_SUBTRACT && tb == TYPE_PAIR) {
                // n - p is (n, n) - p in pair arithmetic: negating p first would wrap a
                // component of -2147483648 back onto itself.
                pair::write_cell(a, int_value(a), int_value(a));
                pair::arith(OP_SUBTRACT);
                return;
            }
            if (op == OP_SUBTRACT) {
                // n - p is done as (-p) + n.
                require(tb, ACT_NEGATE);
                require(tb, ACT_ADD);
                std::swap(*a, *b);
                actions::get<actions::UnaryFn>(tb, ACT_NEGATE)(arg(0));
                scalar::run_stack_action(tb, ACT_ADD);
                return;
            }
            scalar::run_swapped(tb, action_of(op));
            return;
        case TYPE_TUPLE: case TYPE_VECTOR:
            run_commuted(op, tb, TYPE_INTEGER);
            return;
        case TYPE_DATE:
            // Only n + date is meaningful, and it is run as date + n.
            if (op != OP_ADD) scalar::raise_not_related_action(action_of(op), TYPE_INTEGER);
            scalar::run_swapped(tb, ACT_ADD);
            return;
        default:
            error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, tb);
    }
    // Only the integer! and char! branch reaches this line.
    stack::keep_result_slot();
}

// Text with no decimal digit at all is rejected before the lexer runs, so a bare sign fails. The
// lexer reads the raw units from the head, at the buffer's unit width.
bool scan_text(const Cell* str, int32_t& out) {
    const SeriesBuf* b = memory::buf(series_node(str));
    int32_t head = series_head(str);
    int32_t count = int32_t(b->length()) - head;
    if (count <= 0) return false;
    bool digit = false;
    for (int32_t i = head; i < head + count && !digit; i++) {
        uint32_t c = string::char_at(b, uint32_t(i));
        digit = c >= '0' && c <= '9';
    }
    if (!digit) return false;
    int32_t err = lexer::SCAN_OK;
    out = lexer::scan_integer_string(b->data() + size_t(head) * b->unit(), size_t(count), b->unit(), &err);
    return err == lexer::SCAN_OK;
}

namespace {

// ---- make and to ----

int32_t from_issue(const Cell* issue) {
    // At most 8 hexadecimal digits, so #FFFFFFFF gives -1 through the unsigned wrap.
    std::string_view text = symbol::spelling(word_symbol(issue));
    if (text.size() > 8) error::raise(error::ERR_SCRIPT_INVALID_DATA, issue);
    uint32_t v = 0;
    for (char c : text) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else error::raise(error::ERR_SCRIPT_INVALID_DATA, issue);
        v = (v << 4) | d;
    }
    return int32_t(v);
}

// Up to the first 4 bytes from the head are read big-endian, and later bytes are ignored: #{0102}
// gives 258.
int32_t from_binary(const Cell* bin) {
    const SeriesBuf* b = memory::buf(series_node(bin));
    int32_t head = series_head(bin);
    int32_t n = int32_t(b->length()) - head;
    if (n > 4) n = 4;
    uint32_t v = 0;
    for (int32_t i = 0; i < n; i++) v = (v << 8) | b->data()[head + i];
    return int32_t(v);
}

// make accepts logic! (true gives 1) but to refuses it. Every text type goes through scan_text.
void convert(Cell* out, Cell* spec, bool make) {
    int32_t n = 0;
    uint32_t t = type_of(spec);
    switch (t) {
        case TYPE_INTEGER: n = int_value(spec); break;
        case TYPE_LOGIC:
            if (!make) scalar::raise_bad_to(TYPE_INTEGER, spec);
            n = logic_value(spec) ? 1 : 0;
            break;
        case TYPE_CHAR: n = int32_t(char_value(spec)); break;
        case TYPE_FLOAT: case TYPE_PERCENT: n = from_double_checked(float_value(spec)); break;
        // The nearest whole second, a half away from zero: adding a half and truncating
        // toward zero, as for a positive time, would move a negative time by a second
        // (-1:00 would give -3599).
        case TYPE_TIME: n = from_double_checked(std::round(float_value(spec))); break;
        case TYPE_ISSUE: n = from_issue(spec); break;
        case TYPE_BINARY: n = from_binary(spec); break;
        case TYPE_DATE: n = date::epoch_seconds(spec); break;
        case TYPE_MONEY: n = money::to_integer(spec); break;
        default:
            if (is_text_type(t)) {
                if (!scan_text(spec, n)) scalar::raise_bad_to(TYPE_INTEGER, spec);
                break;
            }
            scalar::raise_bad_to(TYPE_INTEGER, spec);
    }
    set_integer(out, n);
}

void make(Cell* out, Cell*, Cell* spec, uint32_t) { convert(out, spec, true); }
void to(Cell* out, Cell*, Cell* spec, uint32_t) { convert(out, spec, false); }

// ---- random, form, mold, compare ----

// Works on the third word and keeps the cell's type (char! inherits it).
void draw_random(Cell* v, bool seed, bool secure, bool) {
    // Seeding consumes the value, and the cell becomes unset.
    if (seed) {
        random::seed(uint32_t(int_value(v)));
        set_unset(v);
        return;
    }
    int32_t n = int_value(v);
    // Zero is kept as zero without drawing.
    set_int_value(v, n == 0 ? 0 : int32_t(random::uniform_int(n, secure)));
}

int32_t form(const Cell* v, uint32_t buffer, const Cell*, int32_t budget) {
    return scalar::emit(buffer, to_decimal_text(int_value(v)).view(), budget);
}
int32_t mold(const Cell* v, uint32_t buffer, bool, bool, bool, const Cell*, int32_t budget, int32_t) {
    return scalar::emit(buffer, to_decimal_text(int_value(v)).view(), budget);
}

int32_t three_way(int64_t x, int64_t y) { return (x > y) - (x < y); }

// Returns -2 for types it cannot compare. strict-equal, find and same match integer! only, so 1
// and 1.0 are unequal there. A float-like second operand is compared as a float, so the
// approximate float equality applies.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    uint32_t tb = type_of(b);
    if ((op == actions::OP_STRICT_EQUAL || op == actions::OP_FIND || op == actions::OP_SAME) && tb != TYPE_INTEGER)
        return 1;
    switch (tb) {
        case TYPE_INTEGER: case TYPE_CHAR:
            return three_way(int_value(a), int_value(b));
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: {
            Cell f;
            set_float(&f, double(int_value(a)));
            return float_::compare(&f, b, op);
        }
        case TYPE_MONEY: {
            // The money comparison converts the integer itself; ask it the other way round.
            int32_t r = actions::compare_raw(b, a, op);
            // The operands were swapped, so the sign flips back; -2 passes through unchanged.
            return r == -2 ? -2 : -r;
        }
        default:
            return -2;
    }
}

// ---- arithmetic actions ----

void add() { math(OP_ADD); }
void subtract() { math(OP_SUBTRACT); }
void multiply() { math(OP_MULTIPLY); }
void divide() { math(OP_DIVIDE); }
void remainder() { math(OP_REMAINDER); }
void and_() { math(OP_AND); }
void or_() { math(OP_OR); }
void xor_() { math(OP_XOR); }

// absolute, even? and odd? work on the third word and keep the type (char! inherits them).
void absolute() {
    Cell* v = arg(0);
    set_int_value(v, int32_t(abs_checked(int_value(v))));
    stack::keep_result_slot();
}
void negate(Cell* v) {
    if (int_value(v) == INT32_MIN) overflow();
    set_int_value(v, -int_value(v));
}
void complement(Cell* v) { set_int_value(v, ~int_value(v)); }
bool is_even(const Cell* v) { return (int_value(v) & 1) == 0; }
bool is_odd(const Cell* v) { return (int_value(v) & 1) != 0; }

// A float! or negative exponent goes to float_::power. Otherwise squaring runs in 64 bits: 3^5
// (bits 101) gives result 3, base 9, then 81, and result 243. Each product is checked against the
// 32-bit range, and the first that leaves it falls back to float_::power. An exponent of 0 gives
// 1.
void power() {
    Cell* a = arg(0);
    Cell* b = arg(1);
    uint32_t tb = type_of(b);
    if (tb != TYPE_INTEGER && tb != TYPE_FLOAT) scalar::raise_expect_arg(1, tb);
    if (tb == TYPE_FLOAT || int_value(b) < 0) {
        float_::power();
        return;
    }
    int64_t base = int_value(a);
    int64_t result = 1;
    uint32_t e = uint32_t(int_value(b));
    bool fits = true;
    while (e) {
        if (e & 1) {
            // Both factors fit in 32 bits, so the 64-bit product cannot overflow before the check.
            result *= base;
            if (result < INT32_MIN || result > INT32_MAX) { fits = false; break; }
        }
        e >>= 1;
        if (e) {
            base *= base;
            if (base < INT32_MIN || base > INT32_MAX) { fits = false; break; }
        }
    }
    if (!fits) {
        float_::power();
        return;
    }
    set_integer(a, int32_t(result));
    stack::keep_result_slot();
}

void round(Cell* v, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling, bool half_ceiling) {
    if (scale && type_of(scale) == TYPE_MONEY) scalar::raise_not_related_calling(TYPE_MONEY);
    // Any other non-integer scale (float!, percent!, time!) makes the float rounding round the
    // value as a float, so the result follows that handler.
    if (scale && type_of(scale) != TYPE_INTEGER) {
        Cell f;
        set_float(&f, double(int_value(v)));
        Cell s = *scale;
        float_::round(&f, &s, even, down, half_down, floor, ceiling, half_ceiling);
        *v = f;
        stack::keep_result_slot();
        return;
    }
    // In 64 bits, so that every magnitude (2147483648 included) is exact.
    int64_t s = scale ? int_value(scale) : 1;
    int64_t n = int_value(v);
    // The magnitude of the scale must be an integer! too; -2147483648 itself is the one
    // value it still leaves as it is (a multiple of any scale it can hold).
    if (s == INT32_MIN && n != INT32_MIN) overflow();
    if (s < 0) s = -s;
    // A scale of 0 leaves the value unchanged.
    if (s != 0) {
        int64_t mag = n < 0 ? -n : n;
        // lower and upper are the multiples of s on either side of the magnitude. The flags are
        // tried in priority order, and a tie with no flag rounds away from zero. For n = -7 and s
        // = 2 (lower 6, upper 8, a tie), the default and even give -8, floor gives -8, and ceiling
        // gives -6.
        int64_t r = mag % s, q = mag / s;
        if (r != 0) {
            int64_t lower = mag - r, upper = mag + (s - r);
            int64_t m;
            if (down) m = lower;
            else if (floor) m = n > 0 ? lower : upper;
            else if (ceiling) m = n > 0 ? upper : lower;
            else if (r < s - r) m = lower;
            else if (r > s - r) m = upper;
            else if (even) m = (q & 1) ? upper : lower;
            else if (half_down) m = lower;
            else if (half_ceiling) m = n >= 0 ? upper : lower;
            else m = upper;
            int64_t result = n <= 0 ? -m : m;
            // Rounding 2147483647 to a multiple of 10 gives 2147483650, which is raised as
            // overflow.
            if (result < INT32_MIN || result > INT32_MAX) overflow();
            set_integer(v, int32_t(result));
        }
    }
    stack::keep_result_slot();
}

}  // namespace
}  // namespace zel::integer

namespace zel::datatypes {

// negate, complement, even? and odd? work on a cell passed in. The other actions read their
// arguments from the stack.
void register_integer() {
    using namespace integer;
    actions::TypeSpec spec{TYPE_INTEGER, {}};
    actions::put(spec, ACT_MAKE, &make);
    actions::put(spec, ACT_RANDOM, &draw_random);
    actions::put(spec, ACT_TO, &to);
    actions::put(spec, ACT_FORM, &form);
    actions::put(spec, ACT_MOLD, &mold);
    actions::put(spec, ACT_COMPARE, &compare);
    actions::put(spec, ACT_ABSOLUTE, &absolute);
    actions::put(spec, ACT_ADD, &add);
    actions::put(spec, ACT_DIVIDE, &divide);
    actions::put(spec, ACT_MULTIPLY, &multiply);
    actions::put(spec, ACT_NEGATE, &negate);
    actions::put(spec, ACT_POWER, &power);
    actions::put(spec, ACT_REMAINDER, &remainder);
    actions::put(spec, ACT_ROUND, &integer::round);
    actions::put(spec, ACT_SUBTRACT, &subtract);
    actions::put(spec, ACT_EVEN_Q, &is_even);
    actions::put(spec, ACT_ODD_Q, &is_odd);
    actions::put(spec, ACT_AND_T, &and_);
    actions::put(spec, ACT_COMPLEMENT, &complement);
    actions::put(spec, ACT_OR_T, &or_);
    actions::put(spec, ACT_XOR_T, &xor_);
    actions::register_type(spec);
}

}  // namespace zel::datatypes
