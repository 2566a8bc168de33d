// char! (see char.h).
#include "datatypes/scalar/char.h"

#include <utility>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/random.h"
#include "datatypes/series/string.h"
#include "core/utf8.h"

namespace zel::char_ {

namespace {

using stack::arg;

}  // namespace

// Works in place on the stack: the char! in argument 0 is replaced by the result, which must again
// be a code point a char! may hold. The second operand may be a char! or integer!, a float! made
// whole by integer::from_double_checked, or a vector!; any other type raises script/invalid-type.
void math(int32_t op) {
    Cell* a = arg(0);
    Cell* b = arg(1);
    int32_t y;
    switch (type_of(b)) {
        case TYPE_CHAR: case TYPE_INTEGER: y = int_value(b); break;
        case TYPE_FLOAT: y = integer::from_double_checked(float_value(b)); break;
        case TYPE_VECTOR:
            // The code point goes in as a number.
            set_integer(a, int32_t(char_value(a)));
            // The vector! case returns here, before the code-point check below, so its result is
            // whatever the integer handler leaves.
            integer::run_commuted(op, TYPE_VECTOR, TYPE_CHAR);
            return;
        default:
            error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(b));
    }
    // Division passes no result cell: the quotient is always truncated.
    Cell scratch;
    // Starts unset so that a float! that integer::arith writes into it can be told apart; such a
    // result is refused as overflow.
    set_unset(&scratch);
    int32_t r = integer::arith(int_value(a), y, op, op == integer::OP_DIVIDE ? nullptr : &scratch);
    // Example: #"a" (0x61) minus 0x62 gives -1, and 0xD7FF plus 1 gives the surrogate 0xD800; both
    // raise math/overflow.
    if (type_of(&scratch) == TYPE_FLOAT || r < 0 || !utf8::is_scalar(uint32_t(r))) error::raise(error::ERR_MATH_OVERFLOW);
    set_char_value(a, uint32_t(r));
    stack::keep_result_slot();
}

namespace {

// ---- make and to ----

// A code point from a number: a surrogate is out of range too, as no text can hold it.
uint32_t checked(int64_t n, const Cell* value) {
    // n is tested against MAX_CODE_POINT while still 64 bits wide, so a large n cannot wrap into a
    // valid code point in the cast; 0xDC00 and 0x110000 both raise.
    if (n < 0 || n > MAX_CODE_POINT || !utf8::is_scalar(uint32_t(n))) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, value);
    return uint32_t(n);
}

// Serves both make and to: a char! or integer! is range-checked as is, a float! or percent! is
// truncated toward zero, a binary! gives the first UTF-8 sequence at its head, text gives its
// character at the head, and anything else raises script/bad-to-arg.
void make(Cell* out, Cell*, Cell* spec, uint32_t) {
    uint32_t cp = 0;
    uint32_t t = type_of(spec);
    switch (t) {
        case TYPE_CHAR: case TYPE_INTEGER: cp = checked(int_value(spec), spec); break;
        case TYPE_FLOAT: case TYPE_PERCENT: {
            double d = float_value(spec);
            // The negated test also rejects NaN; the open bounds let truncation reach 0 to
            // 0x10FFFF (-0.5 becomes 0, 65.9 becomes 65), and checked still refuses a surrogate.
            if (!(d > -1.0 && d < double(MAX_CODE_POINT) + 1.0)) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, spec);
            cp = checked(int64_t(d), spec);
            break;
        }
        case TYPE_BINARY: {
            const SeriesBuf* b = memory::buf(series_node(spec));
            int32_t head = series_head(spec);
            int32_t n = int32_t(b->length()) - head;
            if (n <= 0) scalar::raise_bad_to(TYPE_CHAR, spec);
            size_t used = 0;
            // Only the first sequence is read; the bytes after it are ignored.
            cp = utf8::decode(b->data() + head, size_t(n), used);
            if (cp == utf8::INVALID) scalar::raise_bad_to(TYPE_CHAR, spec);
            break;
        }
        default:
            if (!is_text_type(t)) scalar::raise_bad_to(TYPE_CHAR, spec);
            {
                const SeriesBuf* b = memory::buf(series_node(spec));
                int32_t head = series_head(spec);
                // An empty string, or a head at or past its end, raises bad-to-arg.
                if (head < 0 || uint32_t(head) >= b->length()) scalar::raise_bad_to(TYPE_CHAR, spec);
                cp = string::char_at(b, uint32_t(head));
            }
    }
    set_char(out, cp);
}

// ---- form, mold, compare ----

int32_t form(const Cell* v, uint32_t buffer, const Cell*, int32_t budget) {
    // Counts one against the part budget, however many bytes the character takes.
    string::append_char(buffer, char_value(v));
    return budget - 1;
}

int32_t mold(const Cell* v, uint32_t buffer, bool, bool all, bool, const Cell*, int32_t budget, int32_t) {
    uint32_t before = memory::buf(buffer)->length();
    string::append_ascii(buffer, "#\"");
    string::append_escaped(buffer, char_value(v), string::ESCAPE_STRING, all);
    string::append_char(buffer, '"');
    // The budget falls by the length the buffer grew by: #"a" costs 4, and an escaped character
    // costs its whole escape.
    return budget - int32_t(memory::buf(buffer)->length() - before);
}

// A char! compares with an integer! by code point, so #"A" equals 65 under plain equality; strict
// equality, find and same answer 1 against any non-char!, and other types give -2.
int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    uint32_t tb = type_of(b);
    if ((op == actions::OP_STRICT_EQUAL || op == actions::OP_FIND || op == actions::OP_SAME) && tb != TYPE_CHAR)
        return 1;
    if (tb != TYPE_CHAR && tb != TYPE_INTEGER) return -2;
    int64_t x = char_value(a), y = int_value(b);
    return (x > y) - (x < y);
}

void add() { char_::math(integer::OP_ADD); }
void subtract() { char_::math(integer::OP_SUBTRACT); }
void multiply() { char_::math(integer::OP_MULTIPLY); }
void divide() { char_::math(integer::OP_DIVIDE); }
void remainder() { char_::math(integer::OP_REMAINDER); }
void and_() { char_::math(integer::OP_AND); }
void or_() { char_::math(integer::OP_OR); }
void xor_() { char_::math(integer::OP_XOR); }

// random: as integer!'s (1 to the code point, the same draws), but over the code points a
// char! may hold: at or above the surrogates, a draw among the values without them.
void draw_random(Cell* v, bool seed, bool secure, bool only) {
    constexpr int32_t SURROGATES = 0xE000 - 0xD800;
    int32_t n = int_value(v);
    // A char! never holds a surrogate, so a value below 0xE000 is below 0xD800 and the integer
    // draw cannot land on one; seeding also goes to integer!.
    if (seed || n < 0xE000) return actions::handler_of(TYPE_INTEGER, ACT_RANDOM)(v, seed, secure, only);
    int32_t r = random::uniform_int(n - SURROGATES, secure);
    // The bound counts the values up to n less the 2048 surrogates; a draw at or above 0xD800 is
    // shifted past them, so 0xD800 becomes 0xE000.
    set_int_value(v, r >= 0xD800 ? r + SURROGATES : r);
}

}  // namespace
}  // namespace zel::char_

namespace zel::datatypes {

void register_char() {
    using namespace char_;
    actions::TypeSpec spec{TYPE_CHAR, {}};
    actions::put(spec, ACT_MAKE, &make);
    actions::put(spec, ACT_TO, &make);
    actions::put(spec, ACT_FORM, &form);
    actions::put(spec, ACT_MOLD, &mold);
    actions::put(spec, ACT_COMPARE, &compare);
    actions::put(spec, ACT_ADD, &add);
    actions::put(spec, ACT_DIVIDE, &divide);
    actions::put(spec, ACT_MULTIPLY, &multiply);
    actions::put(spec, ACT_REMAINDER, &remainder);
    actions::put(spec, ACT_SUBTRACT, &subtract);
    actions::put(spec, ACT_AND_T, &and_);
    actions::put(spec, ACT_OR_T, &or_);
    actions::put(spec, ACT_XOR_T, &xor_);
    actions::put(spec, ACT_RANDOM, &draw_random);
    // These three are marked INHERIT instead of getting char! handlers; handlers is indexed by
    // action number minus one.
    for (int a : std::initializer_list<int>{ACT_ABSOLUTE, ACT_EVEN_Q, ACT_ODD_Q}) spec.handlers[a - 1] = actions::INHERIT;
    actions::register_type(spec);
}

}  // namespace zel::datatypes
