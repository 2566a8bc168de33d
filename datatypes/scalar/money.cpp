// money! (see money.h).
//
// The arithmetic unpacks the 22 digits into a magnitude held least significant digit first
// (index 0 is the fifth fraction digit, index 5 the units) and works digit by digit with
// decimal carries and borrows, long multiplication and long division.
#include "datatypes/scalar/money.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/datatypes.h"
#include "datatypes/scalar/datatype.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/random.h"
#include "core/block.h"
#include "core/cycle_stack.h"
#include "datatypes/series/string.h"
#include "datatypes/lexer/lexer.h"

namespace zel::money {

namespace {

using stack::arg;

// A magnitude: DIGITS decimal digits, least significant first.
struct Mag {
    uint8_t d[DIGITS];
};

// The units digit's index in a Mag.
constexpr int UNITS = FRAC_DIGITS;

// Reverses the digit order: digit_at counts from the most significant digit at 1, so Mag index 0
// takes digit_at(c, DIGITS), the last fraction digit.
Mag unpack(const Cell* c) {
    Mag m;
    for (int i = 0; i < DIGITS; i++) m.d[i] = uint8_t(digit_at(c, DIGITS - i));
    return m;
}

// Rebuilds the whole cell, and zeroing it first matters because the digit loop ORs nibbles into
// place. Byte 4 takes the currency index cut to 8 bits. The digits follow from byte 5, two per
// byte with the more significant one in the high nibble, so digit k lands in byte 4 + (k + 1) / 2
// and the 22 digits fill bytes 5 to 15.
void store(Cell* c, bool negative, uint32_t currency, const Mag& m) {
    std::memset(c, 0, sizeof(Cell));
    c->header = TYPE_MONEY | (negative ? SIGN : 0);
    uint8_t* b = reinterpret_cast<uint8_t*>(c);
    b[4] = uint8_t(currency);
    for (int k = 1; k <= DIGITS; k++) {
        uint8_t v = m.d[DIGITS - k];
        b[4 + (k + 1) / 2] |= (k & 1) ? uint8_t(v << 4) : v;
    }
}

// True only when every digit is 0, whatever sign bit the amount carries.
bool mag_zero(const Mag& m) {
    for (uint8_t v : m.d)
        if (v) return false;
    return true;
}

// Digits from the most significant non-zero one down to the last (0 for zero).
int significant(const uint8_t* d, int n) {
    // Scans down from the top for the first non-zero digit: 0.05 sets only index 3 and gives 4.
    for (int i = n - 1; i >= 0; i--)
        if (d[i]) return i + 1;
    return 0;
}

// The first differing digit from the most significant end decides; the result is -1, 0 or 1.
int mag_compare(const Mag& a, const Mag& b) {
    for (int i = DIGITS - 1; i >= 0; i--)
        if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
    return 0;
}

// Every result that does not fit the 22 digits ends here, as script/type-limit naming money!.
[[noreturn]] void raise_limit() { error::raise_type(error::ERR_SCRIPT_TYPE_LIMIT, TYPE_MONEY); }

// a + b; overflow of the 22 digits raises type-limit.
Mag mag_add(const Mag& a, const Mag& b) {
    Mag r;
    int carry = 0;
    for (int i = 0; i < DIGITS; i++) {
        // s is at most 9 + 9 + 1 = 19, so the carry is always 0 or 1.
        int s = a.d[i] + b.d[i] + carry;
        carry = s >= 10;
        r.d[i] = uint8_t(carry ? s - 10 : s);
    }
    // A carry out of the top digit means the sum would need a 23rd digit.
    if (carry) raise_limit();
    return r;
}

// a - b for a >= b.
Mag mag_sub(const Mag& a, const Mag& b) {
    Mag r;
    int borrow = 0;
    for (int i = 0; i < DIGITS; i++) {
        // Callers compare first and pass a >= b, so no borrow is left after the top digit.
        int s = a.d[i] - b.d[i] - borrow;
        borrow = s < 0;
        r.d[i] = uint8_t(borrow ? s + 10 : s);
    }
    return r;
}

// a x b with the five extra fraction digits dropped.
Mag mag_mul(const Mag& a, const Mag& b) {
    // Both operands carry five fraction digits, so the raw product carries ten; the loops run only
    // over significant digits.
    int sa = significant(a.d, DIGITS), sb = significant(b.d, DIGITS);
    // Digits beyond 28 put the product at 10^17 or more.
    if (sa + sb > 28) raise_limit();
    // Column sums stay small: each column gathers at most 22 products of at most 81, plus the
    // carries added later.
    uint32_t p[2 * DIGITS] = {};
    for (int i = 0; i < sa; i++)
        for (int j = 0; j < sb; j++) p[i + j] += uint32_t(a.d[i]) * b.d[j];
    for (int k = 0; k + 1 < 2 * DIGITS; k++) {
        p[k + 1] += p[k] / 10;
        p[k] %= 10;
    }
    // Columns from DIGITS + FRAC_DIGITS up would sit above the top digit once the five lowest
    // columns are dropped, so any non-zero one there is overflow.
    for (int k = DIGITS + FRAC_DIGITS; k < 2 * DIGITS; k++)
        if (p[k]) raise_limit();
    Mag r;
    // Dropping columns 0 to 4 truncates toward zero. For 1.5 x 2, column 9 gets 10 and column 10
    // gets 2. These carry to 0 and 3, giving d[5] = 3, that is 3.00000.
    for (int i = 0; i < DIGITS; i++) r.d[i] = uint8_t(p[i + FRAC_DIGITS]);
    return r;
}

// A remainder in long division: up to DIGITS + 1 digits, least significant first.
struct Wide {
    // One digit more than a Mag: a remainder below the divisor, once shifted left a digit, can
    // need 23 digits.
    uint8_t d[DIGITS + 1];
};

bool wide_at_least(const Wide& r, const Mag& b) {
    // A non-zero 23rd digit makes r larger than any 22-digit b.
    if (r.d[DIGITS]) return true;
    for (int i = DIGITS - 1; i >= 0; i--)
        if (r.d[i] != b.d[i]) return r.d[i] > b.d[i];
    // Equal counts as at least, so an exact multiple is subtracted too and leaves a zero
    // remainder.
    return true;
}

void wide_sub(Wide& r, const Mag& b) {
    int borrow = 0;
    for (int i = 0; i <= DIGITS; i++) {
        // b has no digit at index DIGITS, so only the borrow reaches the top.
        int s = r.d[i] - (i < DIGITS ? b.d[i] : 0) - borrow;
        borrow = s < 0;
        r.d[i] = uint8_t(borrow ? s + 10 : s);
    }
}

// Long division of the digits dividend[0..n) (most significant first) by b (not zero):
// quotient digits into q (most significant first), the remainder into rem.
void long_divide(const uint8_t* dividend, int n, const Mag& b, uint8_t* q, Wide& rem) {
    std::memset(&rem, 0, sizeof rem);
    for (int i = 0; i < n; i++) {
        // Multiplies the remainder by ten. It stayed below b, so its top digit is 0 and nothing is
        // lost; the next dividend digit enters as the units.
        std::memmove(rem.d + 1, rem.d, DIGITS);
        rem.d[0] = dividend[i];
        uint8_t count = 0;
        // The remainder is below ten times b, so the subtraction count ends between 0 and 9 and is
        // exactly this quotient digit.
        while (wide_at_least(rem, b)) {
            wide_sub(rem, b);
            count++;
        }
        q[i] = count;
    }
}

// a / b truncated to 5 fraction digits; b is not zero. A dividend with 17 or more significant
// digits more than the divisor is refused before dividing, as a quotient that may not fit.
Mag mag_div(const Mag& a, const Mag& b) {
    // The scaled dividend has significant(a) + 5 digits, so the quotient has at most
    // significant(a) + 5 - significant(b) + 1 digits. More than DIGITS of them cannot be stored.
    if (significant(a.d, DIGITS) + FRAC_DIGITS + 1 - significant(b.d, DIGITS) > DIGITS) raise_limit();
    constexpr int N = DIGITS + FRAC_DIGITS;
    // The five trailing zeros multiply the dividend by 10^5, so the quotient keeps five fraction
    // digits. For 1 / 4, 10^10 is divided by 400000, giving 25000, that is 0.25000.
    uint8_t dividend[N] = {};
    for (int i = 0; i < DIGITS; i++) dividend[i] = a.d[DIGITS - 1 - i];
    uint8_t q[N];
    Wide rem;
    long_divide(dividend, N, b, q, rem);
    // The first five of the 27 quotient digits must be zero for the quotient to fit a Mag.
    for (int i = 0; i < FRAC_DIGITS; i++)
        if (q[i]) raise_limit();
    Mag r;
    // q runs most significant first, so it is read backwards into the least-significant-first Mag.
    for (int i = 0; i < DIGITS; i++) r.d[i] = q[N - 1 - i];
    return r;
}

// What is left of a after taking out the whole multiples of b (b not zero).
Mag mag_rem(const Mag& a, const Mag& b) {
    // Both magnitudes share the same 10^5 scaling, so the remainder of the raw digit strings is
    // the remainder of the amounts: 7.5 rem 2 leaves 1.5.
    uint8_t dividend[DIGITS];
    for (int i = 0; i < DIGITS; i++) dividend[i] = a.d[DIGITS - 1 - i];
    uint8_t q[DIGITS];
    Wide rem;
    long_divide(dividend, DIGITS, b, q, rem);
    Mag r;
    // The remainder is below b, so its 23rd digit is 0 and only DIGITS digits need copying.
    std::memcpy(r.d, rem.d, DIGITS);
    return r;
}

// ---- signed amounts ----

struct Amount {
    // A zero magnitude may still carry this flag here; the stores in math and round clear it for
    // zero results.
    bool negative;
    // 1-based index into the currency list; 0 means no currency.
    uint32_t currency;
    Mag mag;
};

Amount amount_of(const Cell* c) { return Amount{sign_bit(c), currency_of(c), unpack(c)}; }

bool amount_zero(const Amount& a) { return mag_zero(a.mag); }

// a + b with signs; a zero result is positive.
Amount signed_add(const Amount& a, const Amount& b) {
    // A zero operand returns the other one whole, currency included; math picks the result
    // currency apart from this.
    if (amount_zero(a)) return b;
    if (amount_zero(b)) return a;
    // The currency here is always 0.
    Amount r{a.negative, 0, {}};
    if (a.negative == b.negative) {
        r.mag = mag_add(a.mag, b.mag);
        return r;
    }
    // With opposite signs the smaller magnitude comes off the larger, and the larger one's sign
    // wins, so 3 + -5 gives -2.
    int c = mag_compare(a.mag, b.mag);
    // Equal magnitudes with opposite signs cancel to positive zero.
    if (c == 0) return Amount{false, 0, {}};
    r.negative = c > 0 ? a.negative : b.negative;
    r.mag = c > 0 ? mag_sub(a.mag, b.mag) : mag_sub(b.mag, a.mag);
    return r;
}

// A zero amount gives 0 even with its sign bit set.
int32_t amount_sign(const Amount& a) { return amount_zero(a) ? 0 : (a.negative ? -1 : 1); }

// Three-way comparison of two amounts (currencies aside).
int32_t amount_compare(const Amount& a, const Amount& b) {
    // Differing signs decide at once, with zero between negatives and positives. Equal signs
    // compare magnitudes, reversed for negatives, so -5 sorts below -3.
    int32_t sa = amount_sign(a), sb = amount_sign(b);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    int c = mag_compare(a.mag, b.mag);
    return sa < 0 ? -c : c;
}

// ---- the currency list ----

// system/locale/currencies/list, or nullptr when it is not a block.
const Cell* currency_list() {
    const Cell* list = word::system_field({"locale", "currencies", "list"});
    // Any other type at that path counts as no list, so no currency is then found.
    return list && type_of(list) == TYPE_BLOCK ? list : nullptr;
}

// The word at a currency index, or nullptr.
const Cell* currency_entry(uint32_t index) {
    const Cell* list = currency_list();
    // Indexes are 1-based. Index 0, any index past the list and any entry that is not some kind of
    // word all give nullptr.
    if (!list || index < 1 || int32_t(index) > block::length(list)) return nullptr;
    const Cell* w = block::head(list) + (index - 1);
    return is_all_word_type(type_of(w)) ? w : nullptr;
}

std::string_view currency_code(uint32_t index) {
    const Cell* w = currency_entry(index);
    // An empty view stands for no currency, and text_of then prints nothing before the dollar
    // sign.
    return w ? symbol::spelling(word_symbol(w)) : std::string_view();
}

// ASCII case-insensitive equality: only a to z fold to upper case, so usd matches USD.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

// ---- conversions ----

Amount from_integer_amount(int32_t n) {
    // Builds a cell with from_integer, so integer operands get the same digits, sign and zero
    // currency as integer conversion.
    Cell c;
    from_integer(&c, n);
    return amount_of(&c);
}

[[noreturn]] void raise_bad_make(const Cell* value) {
    Cell dt;
    set_datatype(&dt, TYPE_MONEY);
    // Reports script/bad-make-arg with money! as a datatype value and the value refused.
    error::raise(error::ERR_SCRIPT_BAD_MAKE_ARG, &dt, value);
}

}  // namespace

// ---- constructors ----

bool write_cell_from_digits(Cell* c, bool negative, std::string_view currency, std::string_view int_digits,
                            std::string_view fraction_digits) {
    uint32_t index = 0;
    // Empty currency text means no currency. Non-empty text must name a list entry, or the call
    // fails.
    if (!currency.empty()) {
        index = currency_index(currency);
        if (!index) return false;
    }
    std::string whole;
    for (char ch : int_digits) {
        // Apostrophes are separators and are skipped in both parts, so 1'000 reads as 1000.
        if (ch == '\'') continue;
        if (ch < '0' || ch > '9') return false;
        // Leading zeros are dropped so they do not count against INT_DIGITS.
        if (whole.empty() && ch == '0') continue;
        whole += ch;
    }
    if (whole.size() > size_t(INT_DIGITS)) return false;
    Mag m{};
    // whole is most significant first, so its last character becomes the units digit at index
    // UNITS.
    for (size_t i = 0; i < whole.size(); i++) m.d[UNITS + i] = uint8_t(whole[whole.size() - 1 - i] - '0');
    int k = 0;
    for (char ch : fraction_digits) {
        if (ch == '\'') continue;
        if (ch < '0' || ch > '9') return false;
        // Fraction digits past the fifth are still checked as digits but then dropped, truncating
        // .123456 to .12345.
        if (k < FRAC_DIGITS) m.d[UNITS - 1 - k] = uint8_t(ch - '0');
        k++;
    }
    // Every failure returns false before this point, leaving c untouched.
    store(c, negative, index, m);
    return true;
}

void write_cell_raw(Cell* c, bool negative, uint32_t currency, const uint8_t* digit_bytes) {
    std::memset(c, 0, sizeof(Cell));
    c->header = TYPE_MONEY | (negative ? SIGN : 0);
    uint8_t* b = reinterpret_cast<uint8_t*>(c);
    b[4] = uint8_t(currency);
    // The 11 bytes are taken as packed digits in the layout store writes, starting at byte 5.
    std::memcpy(b + 5, digit_bytes, 11);
}

void from_integer(Cell* out, int32_t n) {
    // In 64 bits, so that -2147483648 has its magnitude too.
    int64_t v = n;
    bool negative = v < 0;
    if (negative) v = -v;
    Mag m{};
    // Digits go in from the units up; the fraction digits stay 0.
    for (int i = UNITS; v; i++) {
        m.d[i] = uint8_t(v % 10);
        v /= 10;
    }
    store(out, negative, 0, m);
}

void from_float(Cell* out, double x, bool strict) {
    Cell value;
    set_float(&value, x);
    double ax = std::fabs(x);
    // Accepts zero, or finite values of magnitude from 1e-5 up to below 1e17. Anything else raises
    // bad-make with the value as a float!.
    if (!std::isfinite(x) || (ax > 0 && ax < 1e-5) || ax >= 1e17) raise_bad_make(&value);
    float_::Digits dg;
    float_::to_digits(x, DIGITS, false, dg);
    Mag m{};
    if (dg.point != float_::POINT_ZERO) {
        // value = 0.digits x 10^point: digit i (0-based) has weight 10^(point - 1 - i).
        int fraction_digits = dg.length - dg.point;
        // Strict mode, used by make and to, refuses more than five fraction digits instead of
        // dropping them.
        if (strict && fraction_digits > FRAC_DIGITS) raise_bad_make(&value);
        // Example: 12.5 gives digits 125 with point 2, so they land at indexes 6, 5 and 4.
        for (int i = 0; i < dg.length; i++) {
            int exponent = dg.point - 1 - i;
            int index = UNITS + exponent;
            // An index past the top means the integer part needs more digits than money! holds.
            if (index >= DIGITS) raise_bad_make(&value);
            // Negative indexes are digits below the fifth fraction digit, dropped without a trace.
            if (index >= 0) m.d[index] = uint8_t(dg.text[i] - '0');
        }
    }
    store(out, x < 0, 0, m);
}

// All-zero digits give 0 whatever the sign bit says.
int32_t sign_of(const Cell* c) {
    for (int k = 1; k <= DIGITS; k++)
        if (digit_at(c, k)) return sign_bit(c) ? -1 : 1;
    return 0;
}

int32_t to_integer(const Cell* money) {
    int64_t v = 0;
    // Reads only integer digits, most significant first, so fractions truncate toward zero: -3.7
    // gives -3.
    for (int k = 1; k <= INT_DIGITS; k++) {
        v = v * 10 + digit_at(money, k);
        // Stops once past 2147483648, since any larger value fails the check below anyway.
        if (v > 2147483648LL) break;
    }
    bool negative = sign_bit(money);
    // The negative side allows one more, so -2147483648 converts.
    if (v > (negative ? 2147483648LL : 2147483647LL)) error::raise_type(error::ERR_SCRIPT_TYPE_LIMIT, TYPE_INTEGER);
    return int32_t(negative ? -v : v);
}

double to_float(const Cell* money) {
    if (is_zero(money)) return 0.0;
    std::string text;
    for (int k = 1; k <= DIGITS; k++) {
        // The text holds all INT_DIGITS integer digits, leading zeros included, then a point and
        // the five fraction digits. The float parser reads this text.
        if (k == INT_DIGITS + 1) text += '.';
        text += char('0' + digit_at(money, k));
    }
    double x = float_::from_text(text.data(), text.data() + text.size(), nullptr);
    return sign_bit(money) ? -x : x;
}

uint32_t currency_index(std::string_view code) {
    const Cell* list = currency_list();
    // Only three-character codes can match, and none match without a list.
    if (!list || code.size() != 3) return 0;
    int32_t n = block::length(list);
    // Only the first MAX_CURRENCIES entries are searched.
    if (n > int32_t(MAX_CURRENCIES)) n = int32_t(MAX_CURRENCIES);
    const Cell* w = block::head(list);
    // The first match wins, so a duplicate code later in the list is never returned; the index is
    // 1-based.
    for (int32_t i = 0; i < n; i++)
        if (is_all_word_type(type_of(w + i)) && same_letters(symbol::spelling(word_symbol(w + i)), code))
            return uint32_t(i + 1);
    return 0;
}

uint32_t currency_index_of_symbol(uint32_t symbol) { return currency_index(symbol::spelling(symbol)); }

void currency_word(Cell* out, const Cell* money) {
    const Cell* w = currency_entry(currency_of(money));
    if (!w) {
        set_none(out);
        return;
    }
    *out = *w;
    // The header is replaced by a plain word header, so a set-word or lit-word entry comes back as
    // a word.
    out->header = TYPE_WORD;
}

// Rewrites only the currency byte; sign and digits stay.
void set_currency(Cell* c, uint32_t index) { reinterpret_cast<uint8_t*>(c)[4] = uint8_t(index); }

namespace {

// ---- operands ----

// An arithmetic operand as an amount: money! as it is, integer! digit by digit, float! and
// percent! through their decimal expansion (truncated); any other type raises invalid-type.
Amount operand(const Cell* v) {
    switch (type_of(v)) {
        case TYPE_MONEY: return amount_of(v);
        case TYPE_INTEGER: return from_integer_amount(int_value(v));
        case TYPE_FLOAT: case TYPE_PERCENT: {
            Cell c;
            // Non-strict conversion cuts extra fraction digits off rather than refusing them, but
            // out-of-range floats still raise bad-make.
            from_float(&c, float_value(v), false);
            return amount_of(&c);
        }
        default: error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(v));
    }
}

[[noreturn]] void wrong_denom(const Cell* a, const Cell* b) { error::raise(error::ERR_SCRIPT_WRONG_DENOM, a, b); }

// ---- arithmetic ----

enum Op { ADD, SUBTRACT, MULTIPLY, DIVIDE, REMAINDER };

void math(Op op) {
    Cell* a = arg(0);
    Cell* b = arg(1);
    uint32_t ta = type_of(a), tb = type_of(b);
    // Money times money is refused up front. So is a non-money number divided by money, or taking
    // a remainder by money.
    if (op == MULTIPLY && ta == TYPE_MONEY && tb == TYPE_MONEY) error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, TYPE_MONEY);
    if ((op == DIVIDE || op == REMAINDER) && ta != TYPE_MONEY && tb == TYPE_MONEY)
        error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, ta);
    Amount x = operand(a);
    Amount y = operand(b);
    // Two different currencies clash, but one currency with none is allowed.
    if (x.currency && y.currency && x.currency != y.currency) wrong_denom(a, b);
    // The result takes the second operand's currency when it has one, otherwise the first's.
    uint32_t currency = y.currency ? y.currency : x.currency;
    Amount r{false, 0, {}};
    switch (op) {
        case ADD: r = signed_add(x, y); break;
        case SUBTRACT: {
            Amount ny = y;
            ny.negative = !ny.negative;
            r = signed_add(x, ny);
            break;
        }
        case MULTIPLY:
            // A zero factor leaves the zero already held in r.
            if (amount_zero(x) || amount_zero(y)) break;
            r.mag = mag_mul(x.mag, y.mag);
            // A non-zero product that truncates to zero, such as 0.001 x 0.001, raises type-limit
            // rather than giving 0.
            if (mag_zero(r.mag)) raise_limit();
            r.negative = x.negative != y.negative;
            break;
        case DIVIDE:
            if (amount_zero(y)) error::raise(error::ERR_MATH_ZERO_DIVIDE);
            if (!amount_zero(x)) {
                r.mag = mag_div(x.mag, y.mag);
                // Likewise, a non-zero quotient below 0.00001 raises type-limit.
                if (mag_zero(r.mag)) raise_limit();
                r.negative = x.negative != y.negative;
            }
            // Money divided by money is a plain ratio, handed back as a float! without currency
            // after truncation to five fraction digits.
            if (ta == TYPE_MONEY && tb == TYPE_MONEY) {
                Cell q;
                store(&q, r.negative, 0, r.mag);
                set_float(a, to_float(&q));
                stack::keep_result_slot();
                return;
            }
            break;
        case REMAINDER:
            if (amount_zero(y)) error::raise(error::ERR_MATH_ZERO_DIVIDE);
            r.mag = mag_rem(x.mag, y.mag);
            // The remainder takes the dividend's sign: -7 rem 2 gives -1, and 7 rem -2 gives 1.
            r.negative = x.negative && !mag_zero(r.mag);
            break;
    }
    // The result overwrites the first argument, and a zero result is never stored negative.
    store(a, r.negative && !mag_zero(r.mag), currency, r.mag);
    stack::keep_result_slot();
}

void add() { math(ADD); }
void subtract() { math(SUBTRACT); }
void multiply() { math(MULTIPLY); }
void divide() { math(DIVIDE); }
void remainder() { math(REMAINDER); }

void absolute() {
    // Clears the sign bit of the first argument in place.
    arg(0)->header &= ~SIGN;
    stack::keep_result_slot();
}
// Flips the sign bit, also on a zero amount.
void negate(Cell* v) { v->header ^= SIGN; }

// Tests the units digit only, so fraction digits are ignored and 2.5 counts as even.
bool is_even(const Cell* v) { return (digit_at(v, INT_DIGITS) & 1) == 0; }
bool is_odd(const Cell* v) { return (digit_at(v, INT_DIGITS) & 1) != 0; }

// ---- round ----

void round(Cell* v, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling, bool half_ceiling) {
    Amount a = amount_of(v);
    // Zero rounds to itself in every mode.
    if (amount_zero(a)) {
        stack::keep_result_slot();
        return;
    }
    Mag s;
    // Without a scale the amount rounds to a whole unit.
    if (!scale) {
        s = from_integer_amount(1).mag;
    } else {
        switch (type_of(scale)) {
            // Only the scale's magnitude is used; its sign and currency play no part.
            case TYPE_MONEY: s = unpack(scale); break;
            case TYPE_INTEGER: s = from_integer_amount(int_value(scale)).mag; break;
            case TYPE_FLOAT: {
                Cell c;
                // A float scale converts strictly, so more than five fraction digits raise
                // bad-make.
                from_float(&c, float_value(scale), true);
                s = unpack(&c);
                break;
            }
            default: scalar::raise_not_related_calling(type_of(scale));
        }
    }
    // A zero scale leaves the value unchanged.
    if (mag_zero(s)) {
        stack::keep_result_slot();
        return;
    }
    const Mag& m = a.mag;
    // r is the distance down to the lower multiple of the scale; zero means the value is already a
    // multiple.
    Mag r = mag_rem(m, s);
    if (mag_zero(r)) {
        stack::keep_result_slot();
        return;
    }
    Mag lower = mag_sub(m, r);
    Mag gap = mag_sub(s, r);   // what the upper multiple adds
    int c = mag_compare(r, gap);   // r against scale - r: below, a half, above
    // The parity of the quotient m div s: lower / s, exact.
    auto quotient_odd = [&]() {
        uint8_t dividend[DIGITS];
        // lower is an exact multiple of s, so the quotient's last digit gives the parity.
        for (int i = 0; i < DIGITS; i++) dividend[i] = lower.d[DIGITS - 1 - i];
        uint8_t q[DIGITS];
        Wide rest;
        long_divide(dividend, DIGITS, s, q, rest);
        // q is most significant first, so q[DIGITS - 1] is the quotient's units digit.
        return (q[DIGITS - 1] & 1) != 0;
    };
    bool up;
    // All modes work on the magnitude, so floor moves a negative amount away from zero and ceiling
    // a positive one. The half modes act only at an exact half, where plain rounding goes away
    // from zero. Example: with /even, 2.5 stays 2 and 3.5 goes to 4.
    if (down) up = false;
    else if (floor) up = a.negative;
    else if (ceiling) up = !a.negative;
    else if (c < 0) up = false;
    else if (c > 0) up = true;
    else if (even) up = quotient_odd();
    else if (half_down) up = false;
    else if (half_ceiling) up = !a.negative;
    else up = true;
    // Adding gap reaches the next multiple; this may raise type-limit when that needs a 23rd
    // digit.
    Mag result = up ? mag_add(m, gap) : lower;
    // The currency is kept, and a zero result is stored positive.
    store(v, a.negative && !mag_zero(result), a.currency, result);
    stack::keep_result_slot();
}

// ---- make and to ----

void from_text(Cell* out, Cell* spec) {
    const SeriesBuf* b = memory::buf(series_node(spec));
    int32_t head = series_head(spec);
    // Only text from the series head on is scanned, counted in characters of b->unit() bytes each.
    int32_t count = int32_t(b->length()) - head;
    // err starts as invalid, so empty text raises bad-to without scanning.
    int32_t err = lexer::SCAN_INVALID;
    if (count > 0) lexer::scan_money_string(out, b->data() + size_t(head) * b->unit(), size_t(count), b->unit(), &err);
    if (err != lexer::SCAN_OK) scalar::raise_bad_to(TYPE_MONEY, spec);
}

void convert(Cell* out, Cell* spec) {
    uint32_t t = type_of(spec);
    switch (t) {
        case TYPE_MONEY: *out = *spec; return;
        case TYPE_INTEGER: from_integer(out, int_value(spec)); return;
        case TYPE_FLOAT: from_float(out, float_value(spec), true); return;
        default:
            // Text types go through the money lexer; every other type raises bad-to.
            if (is_text_type(t)) return from_text(out, spec);
            scalar::raise_bad_to(TYPE_MONEY, spec);
    }
}

// [currency amount fraction]: see make.
void from_spec(Cell* out, Cell* spec) {
    int32_t n = block::length(spec);
    const Cell* v = block::head(spec);
    int32_t i = 0;
    uint32_t currency = 0;
    // A leading word must be a known currency and needs an amount after it.
    if (n >= 1 && type_of(v) == TYPE_WORD) {
        currency = currency_index_of_symbol(word_symbol(v));
        if (!currency || n < 2) raise_bad_make(spec);
        i = 1;
    }
    // One or two values must remain after the optional word, else bad-make.
    if (i >= n || n - i > 2) raise_bad_make(spec);
    const Cell* amount = v + i;
    if (type_of(amount) == TYPE_FLOAT) {
        // A float amount must stand alone, as it carries its own fraction.
        if (n - i != 1) raise_bad_make(spec);
        from_float(out, float_value(amount), true);
    } else if (type_of(amount) == TYPE_INTEGER) {
        from_integer(out, int_value(amount));
        if (n - i == 2) {
            const Cell* f = amount + 1;
            // The second value must be an integer from 0 to MAX_FRACTION.
            if (type_of(f) != TYPE_INTEGER || int_value(f) < 0 || int_value(f) > MAX_FRACTION) raise_bad_make(spec);
            Mag m = unpack(out);
            int32_t fraction = int_value(f);
            // Its decimal digits fill the five fraction digits from the last one up, so [1 50]
            // makes 1.00050.
            for (int k = 0; k < FRAC_DIGITS; k++) {
                m.d[k] = uint8_t(fraction % 10);
                fraction /= 10;
            }
            // The sign comes from the integer amount, so a zero amount gives a positive result.
            store(out, int_value(amount) < 0, 0, m);
        }
    } else {
        raise_bad_make(spec);
    }
    // Set last, since every path above stores currency 0.
    set_currency(out, currency);
}

void make(Cell* out, Cell*, Cell* spec, uint32_t) {
    switch (type_of(spec)) {
        case TYPE_WORD: {
            // A currency word alone makes zero in that currency.
            uint32_t index = currency_index_of_symbol(word_symbol(spec));
            if (!index) raise_bad_make(spec);
            store(out, false, index, Mag{});
            return;
        }
        case TYPE_BLOCK: from_spec(out, spec); return;
        default: convert(out, spec); return;
    }
}

void to(Cell* out, Cell*, Cell* spec, uint32_t) { convert(out, spec); }

// ---- random ----

void draw_random(Cell* v, bool seed, bool secure, bool) {
    if (seed) {
        // Seeding XORs the sign bit with the cell's first three data words, then sets the value to
        // unset.
        random::seed((v->header & SIGN) ^ data_word(v, 0) ^ data_word(v, 1) ^ data_word(v, 2));
        set_unset(v);
        return;
    }
    // Under /secure every digit comes from the secure source, as for the other types: a
    // seeded plain sequence must not let anyone predict a secure amount.
    auto draw = [secure]() { return uint32_t(secure ? random::secure_draw() : random::draw()); };
    Amount a = amount_of(v);
    bool below = false;   // once a digit fell below its bound, the rest are free
    for (int i = DIGITS - 1; i >= 0; i--) {
        uint8_t d = a.mag.d[i];
        // Positions above the highest non-zero digit are skipped, so the drawn amount keeps at
        // most the original digit count.
        if (!below && d == 0 && significant(a.mag.d, DIGITS) <= i) continue;   // leading zeros stay
        // Once a digit fell below its bound, every lower digit is free from 0 to 9, as the result
        // is already smaller.
        if (below) {
            a.mag.d[i] = uint8_t(draw() % 10);
            continue;
        }
        for (;;) {
            // Draws from 0 to d. Anything below d is taken and frees the lower digits, while d
            // itself loops unless the rare match below keeps it.
            uint8_t r = uint8_t(draw() % (d + 1u));
            if (r < d) {
                a.mag.d[i] = r;
                below = true;
                break;
            }
            // Staying on the bound is kept only rarely, so that the amount itself is seldom drawn.
            if (draw() % 1000 == draw() % 1000) break;
        }
    }
    // The result keeps sign and currency and never exceeds the original magnitude.
    store(v, a.negative, a.currency, a.mag);
}

// ---- form and mold ----

// system/options/money-digits when it is an integer, else 2.
int32_t shown_fraction_digits() {
    const Cell* n = word::system_field({"options", "money-digits"});
    return n && type_of(n) == TYPE_INTEGER ? int_value(n) : 2;
}

std::string text_of(const Cell* v, bool separators, bool all) {
    std::string t;
    if (is_negative(v)) t += '-';
    t += currency_code(currency_of(v));
    t += '$';
    int first = 1;
    while (first <= INT_DIGITS && digit_at(v, first) == 0) first++;
    if (first > INT_DIGITS) {
        t += '0';
    } else {
        for (int p = first; p <= INT_DIGITS; p++) {
            t += char('0' + digit_at(v, p));
            // Separators fall after positions 2, 5, 8, 11 and 14, grouping by three back from the
            // units, so 1234567 forms as 1'234'567.
            if (separators && (p + 1) % 3 == 0 && p != INT_DIGITS) t += '\'';
        }
    }
    int32_t n = shown_fraction_digits();
    // Values of 6 and up, or /all, show all five fraction digits, and 0 or less shows none. Digits
    // past n are cut, not rounded: 1.23456 with 2 shows 1.23.
    if (n >= 6 || all) n = FRAC_DIGITS;
    if (n > 0) {
        t += '.';
        int last = INT_DIGITS + n;
        for (int p = INT_DIGITS + 1; p <= last; p++) {
            t += char('0' + digit_at(v, p));
            // A separator follows the third fraction digit whenever that digit is shown.
            if (separators && (p + 1) % 3 == 0) t += '\'';
        }
    }
    return t;
}

int32_t form(const Cell* v, uint32_t buffer, const Cell*, int32_t budget) {
    // form groups digits with separators; mold does not, and with all it shows all five fraction
    // digits.
    return scalar::emit(buffer, text_of(v, true, false), budget);
}
int32_t mold(const Cell* v, uint32_t buffer, bool, bool all, bool, const Cell*, int32_t budget, int32_t) {
    return scalar::emit(buffer, text_of(v, false, all), budget);
}

// ---- compare ----

// The ordering of two currencies for sort: none first, then the codes alphabetically.
int32_t currency_order(uint32_t a, uint32_t b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    int c = currency_code(a).compare(currency_code(b));
    // Distinct indexes spelling the same code are ordered by index, so distinct currencies never
    // sort as equal.
    if (c == 0) return a < b ? -1 : 1;
    return c < 0 ? -1 : 1;
}

bool is_equality(int32_t op) {
    return op == actions::OP_EQUAL || op == actions::OP_NOT_EQUAL || op == actions::OP_EQUAL_LIT;
}
bool is_strict(int32_t op) {
    return op == actions::OP_STRICT_EQUAL || op == actions::OP_SAME || op == actions::OP_STRICT_LIT;
}

int32_t compare_money(const Cell* a, const Cell* b, int32_t op) {
    Amount x = amount_of(a), y = amount_of(b);
    uint32_t ca = x.currency, cb = y.currency;
    // Sorting orders by currency first, then by amount.
    if (op == actions::OP_SORT || op == actions::OP_CASE_SORT) {
        int32_t c = currency_order(ca, cb);
        return c ? c : amount_compare(x, y);
    }
    // Strict comparisons, and find with a currency on the second value, need identical currencies;
    // these give 0 for equal and 1 otherwise.
    if (is_strict(op) || (op == actions::OP_FIND && cb)) {
        if (ca != cb) return 1;
        return amount_compare(x, y) == 0 ? 0 : 1;
    }
    // No currency is compatible with any currency.
    bool compatible = !ca || !cb || ca == cb;
    if (is_equality(op) || op == actions::OP_FIND) {
        if (!compatible) return 1;
        return amount_compare(x, y) == 0 ? 0 : 1;
    }
    // Ordering across different currencies resets the cycle stack, then raises wrong-denom.
    if (!compatible) {
        cycle::reset();
        wrong_denom(a, b);
    }
    return amount_compare(x, y);
}

int32_t compare(const Cell* a, const Cell* b, int32_t op) {
    uint32_t tb = type_of(b);
    // These operators never match a non-money value, returning 1 for unequal.
    if ((op == actions::OP_STRICT_EQUAL || op == actions::OP_SAME || op == actions::OP_FIND ||
         op == actions::OP_STRICT_LIT) && tb != TYPE_MONEY)
        return 1;
    switch (tb) {
        case TYPE_MONEY: return compare_money(a, b, op);
        case TYPE_INTEGER: {
            Cell c;
            // An integer converts to money exactly and compares as money.
            from_integer(&c, int_value(b));
            return compare_money(a, &c, op);
        }
        case TYPE_FLOAT: case TYPE_PERCENT: {
            double x = float_value(b);
            if (!std::isnan(x)) {
                // The signs decide first; floats too small or too large for money! then compare
                // by magnitude.
                int32_t sm = sign_of(a);
                int32_t sx = (x > 0) - (x < 0);
                if (sm != sx) return sm < sx ? -1 : 1;
                if (sm == 0) return 0;
                double ax = std::fabs(x);
                // A non-zero float below 1e-5 lies nearer zero than any non-zero money!, so the
                // money has the larger magnitude. A float of 1e17 or more has the larger one.
                if (ax < 1e-5) return sm;
                if (ax >= 1e17) return -sm;
            }
            // NaN also reaches here, and from_float raises bad-make for it.
            Cell c;
            from_float(&c, x, true);
            return compare_money(a, &c, op);
        }
        default:
            // Every other type gives -2.
            return -2;
    }
}

// ---- paths ----

uint32_t code_symbol, amount_symbol;

// 1 code, 2 amount, 0 anything else.
int32_t field_of(const Cell* e) {
    if (type_of(e) == TYPE_INTEGER) {
        int32_t n = int_value(e);
        // Integer selectors 1 and 2 map to code and amount; any other integer gives 0.
        return n == 1 || n == 2 ? n : 0;
    }
    if (scalar::is_field(e, code_symbol, "code")) return 1;
    if (scalar::is_field(e, amount_symbol, "amount")) return 2;
    return 0;
}

void read_field(Cell* out, const Cell* v, int32_t n) {
    if (n == 1) {
        // Field 1 is the currency as a word, or none when there is none.
        currency_word(out, v);
        return;
    }
    *out = *v;
    // Field 2 is the same amount, sign and digits, without currency.
    set_currency(out, 0);
}

void eval_path(Cell* out, Cell* parent, Cell* element, Cell* value, const actions::PathStep& step) {
    // Errors name the whole path when the step has one, else the parent value.
    const Cell* where = step.path ? step.path : parent;
    int32_t n = field_of(element);
    if (!n) error::raise(error::ERR_SCRIPT_INVALID_PATH, where, element);
    // Both fields are read-only, so any value to set raises bad-path-set.
    if (value) error::raise(error::ERR_SCRIPT_BAD_PATH_SET, where, element);
    read_field(out, parent, n);
}

void pick(Cell* out, Cell* v, int32_t, Cell* index) {
    int32_t n = field_of(index);
    // Any selector other than 1, 2, code or amount raises out-of-range naming the index.
    if (!n) error::raise(error::ERR_SCRIPT_OUT_OF_RANGE, index);
    read_field(out, v, n);
}

}  // namespace
}  // namespace zel::money

namespace zel::datatypes {

void register_money() {
    using namespace money;
    actions::TypeSpec spec{TYPE_MONEY, {}};
    actions::put(spec, ACT_MAKE, &money::make);
    actions::put(spec, ACT_RANDOM, &draw_random);
    actions::put(spec, ACT_TO, &money::to);
    actions::put(spec, ACT_FORM, &money::form);
    actions::put(spec, ACT_MOLD, &money::mold);
    actions::put(spec, ACT_EVAL_PATH, &money::eval_path);
    actions::put(spec, ACT_COMPARE, &money::compare);
    actions::put(spec, ACT_ABSOLUTE, &money::absolute);
    actions::put(spec, ACT_ADD, &money::add);
    actions::put(spec, ACT_DIVIDE, &money::divide);
    actions::put(spec, ACT_MULTIPLY, &money::multiply);
    actions::put(spec, ACT_NEGATE, &money::negate);
    actions::put(spec, ACT_REMAINDER, &money::remainder);
    actions::put(spec, ACT_ROUND, &money::round);
    actions::put(spec, ACT_SUBTRACT, &money::subtract);
    actions::put(spec, ACT_EVEN_Q, &money::is_even);
    actions::put(spec, ACT_ODD_Q, &money::is_odd);
    actions::put(spec, ACT_PICK, &money::pick);
    // Registers the table filled above as money!'s actions.
    actions::register_type(spec);
}

}  // namespace zel::datatypes
