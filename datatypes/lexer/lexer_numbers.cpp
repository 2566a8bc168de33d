// Loaders of the number-like token classes (integer, hexadecimal, float, special float,
// percent, tuple, pair, point, time, date, money) and the number scanning from strings that
// the to-conversions use without running the lexer.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "datatypes/scalar/float_text.h"
#include "datatypes/lexer/lexer_internal.h"
#include "datatypes/lexer/lexer_scalars.h"

namespace zel::lexer {

namespace {

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

double quiet_nan() {
    uint64_t bits = 0x7FF8000000000000ull;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Removes ' separators into buf (at most 320 bytes); returns the length.
size_t strip_separators(const uint8_t* text, size_t n, char* buf) {
    size_t k = 0;
    for (size_t i = 0; i < n && k < 320; i++)
        if (text[i] != '\'') buf[k++] = char(text[i]);
    return k;
}

// A decimal integer with optional sign and ' separators (not two in a row), as integer
// literals are read. Returns false for any other text; big values saturate in 64 bits.
bool read_integer(const uint8_t* t, size_t n, int64_t& value, size_t& digits) {
    size_t i = 0;
    bool neg = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    int64_t v = 0;
    digits = 0;
    bool sep = false;
    for (; i < n; i++) {
        uint8_t c = t[i];
        if (is_digit(c)) {
            if (v < 100000000000LL) v = v * 10 + (c - '0');
            digits++;
            sep = false;
        } else if (c == '\'' && !sep && digits > 0) {
            sep = true;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    value = neg ? -v : v;
    return true;
}

// ---- loaders ----

void load_float(State& s, size_t start, size_t end, uint32_t, bool load) {
    // The position moves past the token before anything is checked, so it already stands there
    // when throw_error raises.
    s.pos = end;
    // The syntax check comes first; strip_separators and text_to_double only ever see text of
    // float form, with its ' separators removed first, e.g. "1'000.5" becomes "1000.5".
    if (!is_float_syntax(s.text + start, end - start)) throw_error(s, start, TYPE_FLOAT);
    char buf[320];
    size_t n = strip_separators(s.text + start, end - start, buf);
    double d = text_to_double(buf, buf + n);
    // With load false the text is still converted, but only its validity matters.
    if (!load) return;
    Cell v;
    set_float(&v, d);
    append_value(s, v);
}

// Reads an optional sign and decimal digits with ' separators; any other byte, or no digit at all,
// is an integer error, and a value outside 32 bits is handed to load_float.
void load_integer(State& s, size_t start, size_t end, uint32_t flags, bool load) {
    s.pos = end;
    size_t i = start;
    bool neg = false;
    if (s.text[i] == '+' || s.text[i] == '-') neg = s.text[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    bool sep = false;
    for (; i < end; i++) {
        uint8_t c = s.text[i];
        if (is_digit(c)) {
            // Once the value reaches 1e11 it stops growing while digits keeps counting; that is
            // already beyond 32 bits, so the checks below still reject it and int64 never
            // overflows.
            if (v < 100000000000LL) v = v * 10 + (c - '0');
            digits++;
            sep = false;
        } else if (c == '\'' && !sep) {
            sep = true;
        } else {
            throw_error(s, start, TYPE_INTEGER);
        }
    }
    if (digits == 0) throw_error(s, start, TYPE_INTEGER);
    // Both the digit count and the value decide: "-2147483648" has 10 digits and v = 2147483648,
    // so it fits and becomes the smallest integer, while "2147483648" and the eleven-digit
    // "00000000001" both become floats.
    bool fits = digits <= 10 && (neg ? v <= 2147483648LL : v <= 2147483647LL);
    if (!fits) {
        // Too big for an integer: the same text is a float.
        s.token_type = TYPE_FLOAT;
        load_float(s, start, end, flags, load);
        return;
    }
    if (!load) return;
    Cell c;
    set_integer(&c, int32_t(neg ? -v : v));
    append_value(s, c);
}

// 0FFh, FFh: two to eight upper-case hexadecimal digits before the h.
void load_hex(State& s, size_t start, size_t end, uint32_t, bool load) {
    s.pos = end;
    // n counts the digits without the trailing h, e.g. 3 for "0FFh".
    size_t n = end - start - 1;
    // A lone letter before the h, as in "Fh", is reported as a word; a lone digit such as "7h"
    // fails as an integer below.
    if (n == 1 && !is_digit(s.text[start])) throw_error(s, start, TYPE_WORD);
    if (n < 2 || n > 8) throw_error(s, start, TYPE_INTEGER);
    uint32_t v = 0;
    for (size_t i = start; i < end - 1; i++) {
        uint8_t c = s.text[i];
        uint32_t d;
        if (is_digit(c)) d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw_error(s, start, TYPE_INTEGER);
        // Each digit shifts four bits in: "0FFh" gives 0x0FF = 255, and eight digits fill all 32
        // bits, so "FFFFFFFFh" becomes -1 after the cast to int32_t.
        v = (v << 4) | d;
    }
    if (!load) return;
    Cell c;
    set_integer(&c, int32_t(v));
    append_value(s, c);
}

// 12%, 1.5%: the number before the %, divided by 100 exactly (its exponent lowered by 2).
void load_percent(State& s, size_t start, size_t end, uint32_t, bool load) {
    // The token ends before the %, so the position steps one byte further to pass over it.
    s.pos = end + 1;
    if (!is_float_syntax(s.text + start, end - start)) throw_error(s, start, TYPE_FLOAT);
    char buf[340];
    size_t n = strip_separators(s.text + start, end - start, buf);
    int64_t exponent = 0;
    size_t mantissa = n;
    for (size_t i = 0; i < n; i++) {
        // Only the first e or E splits the text; the mantissa keeps everything before it.
        if (buf[i] == 'e' || buf[i] == 'E') {
            mantissa = i;
            size_t j = i + 1;
            bool neg = j < n && buf[j] == '-';
            if (j < n && (buf[j] == '-' || buf[j] == '+')) j++;
            for (; j < n; j++)
                if (exponent < 100000000) exponent = exponent * 10 + (buf[j] - '0');
            if (neg) exponent = -exponent;
            break;
        }
    }
    // The division by 100 is done by rewriting the exponent, so the decimal conversion rounds
    // once: "12.5%" becomes "12.5e-2" = 0.125, and "1e3%" becomes "1e1" = 10.
    std::string text(buf, mantissa);
    text += 'e';
    text += std::to_string(exponent - 2);
    double d = text_to_double(text.data(), text.data() + text.size());
    if (!load) return;
    Cell v;
    // The float bits are stored under the percent datatype rather than as a plain float.
    set_float_bits(&v, TYPE_PERCENT, d);
    append_value(s, v);
}

// 1.#INF, -1.#INF, 1.#NaN in any letter case.
void load_special_float(State& s, size_t start, size_t end, uint32_t, bool load) {
    s.pos = end;
    size_t p = start;
    bool neg = false;
    if (s.text[p] == '+' || s.text[p] == '-') neg = s.text[p++] == '-';
    // After the sign exactly six bytes must remain, "1.#" and three letters; anything else is a
    // float error.
    if (end - p != 6 || s.text[p] != '1' || s.text[p + 1] != '.' || s.text[p + 2] != '#')
        throw_error(s, start, TYPE_FLOAT);
    char w[3];
    for (int i = 0; i < 3; i++) {
        uint8_t c = s.text[p + 3 + i];
        // ASCII upper-case letters are lowered by adding 32, so INF, Inf and inf all match.
        w[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    double d;
    // Only infinity takes the sign; "-1.#NaN" still gives the positive quiet NaN.
    if (std::memcmp(w, "inf", 3) == 0) d = neg ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::infinity();
    else if (std::memcmp(w, "nan", 3) == 0) d = quiet_nan();
    else throw_error(s, start, TYPE_FLOAT);
    if (!load) return;
    Cell v;
    set_float(&v, d);
    append_value(s, v);
}

// 1.2.3: three to twelve parts of 0-255.
void load_tuple(State& s, size_t start, size_t end, uint32_t, bool load) {
    s.pos = end;
    uint8_t bytes[12];
    uint32_t n = 0;
    // v = -1 marks a part without digits yet, so a leading dot, two dots in a row or a trailing
    // dot fail.
    int v = -1;
    for (size_t p = start; p < end; p++) {
        uint8_t c = s.text[p];
        if (is_digit(c)) {
            v = (v < 0 ? 0 : v) * 10 + (c - '0');
            // Each part is checked after every digit, so v never exceeds 2559 before it fails.
            if (v > 255) throw_error(s, start, TYPE_TUPLE);
        } else if (c == '.' && v >= 0 && n < 12) {
            bytes[n++] = uint8_t(v);
            v = -1;
        } else {
            throw_error(s, start, TYPE_TUPLE);
        }
    }
    // The part after the last dot is stored here; a trailing dot or a twelfth dot fails. "1.2.3"
    // stores 1 and 2 at the dots and 3 here, giving n = 3, while "1.2" ends with n = 2 and fails
    // below.
    if (v < 0 || n >= 12) throw_error(s, start, TYPE_TUPLE);
    bytes[n++] = uint8_t(v);
    if (n < 3) throw_error(s, start, TYPE_TUPLE);
    if (!load) return;
    Cell c;
    make_tuple(&c, bytes, n);
    append_value(s, c);
}

// 10x20: two integers around x or X.
void load_pair(State& s, size_t start, size_t end, uint32_t flags, bool load) {
    s.pos = end;
    // A dot anywhere in the token, as in 1.5x2, makes it a pair error.
    if (flags & FLAG_DOT) throw_error(s, start, TYPE_PAIR);
    // The search starts one byte in, so the first byte, a digit or a sign, is never taken for the
    // x.
    size_t x = start + 1;
    while (x < end && s.text[x] != 'x' && s.text[x] != 'X') x++;
    int64_t a, b;
    size_t digits;
    // Both halves go through read_integer; because its value stops growing at 1e11, too many
    // digits still land outside 32 bits and fail here. "10x-20" gives a = 10 and b = -20.
    if (x >= end || !read_integer(s.text + start, x - start, a, digits) ||
        !read_integer(s.text + x + 1, end - x - 1, b, digits) || a < INT32_MIN || a > INT32_MAX ||
        b < INT32_MIN || b > INT32_MAX)
        throw_error(s, start, TYPE_PAIR);
    if (!load) return;
    Cell c;
    make_pair(&c, int32_t(a), int32_t(b));
    append_value(s, c);
}

// One number of a point: a special float when it holds #, else a float text.
double point_number(State& s, size_t a, size_t b, size_t start) {
    // An empty piece, or one of 313 bytes or more, fails at once; the 313-byte limit keeps
    // strip_separators within its 320-byte buffer.
    if (b - a >= 313 || a == b) throw_error(s, start, TYPE_FLOAT);
    bool special = false;
    // Any # in the piece selects the special-float form, which is then checked as
    // load_special_float checks it.
    for (size_t p = a; p < b; p++) special |= s.text[p] == '#';
    if (special) {
        size_t p = a;
        bool neg = false;
        if (s.text[p] == '+' || s.text[p] == '-') neg = s.text[p++] == '-';
        if (b - p == 6 && s.text[p] == '1' && s.text[p + 1] == '.' && s.text[p + 2] == '#') {
            char w[3];
            for (int i = 0; i < 3; i++) {
                uint8_t c = s.text[p + 3 + i];
                w[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            }
            if (std::memcmp(w, "inf", 3) == 0)
                return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            if (std::memcmp(w, "nan", 3) == 0) return quiet_nan();
        }
        // A piece that holds # but is not 1.#INF or 1.#NaN is a float error.
        throw_error(s, start, TYPE_FLOAT);
    }
    if (!is_float_syntax(s.text + a, b - a)) throw_error(s, start, TYPE_FLOAT);
    char buf[320];
    size_t n = strip_separators(s.text + a, b - a, buf);
    return text_to_double(buf, buf + n);
}

// (1, 2) and (1, 2, 3): the token is the text between the parentheses.
void load_point(State& s, size_t start, size_t end, uint32_t, bool load) {
    // The token is the text inside the parentheses, so the position steps over the closing ')' as
    // well.
    s.pos = end + 1;
    // Inside a path the next token starts in the path start state, so the path continues after the
    // point.
    s.start_state = in_path(s) ? START_PATH : START_TOKEN;
    // Errors are reported from the '(' just before the token, not from its first number.
    size_t err_at = start > 0 ? start - 1 : start;   // report from the opening parenthesis
    double c[3];
    int k = 0;
    size_t p = start;
    // Only spaces and tabs count as blanks between the numbers and commas.
    auto blanks = [&] {
        while (p < end && (s.text[p] == ' ' || s.text[p] == '\t')) p++;
    };
    for (;;) {
        blanks();
        size_t a = p;
        while (p < end && s.text[p] != ',' && s.text[p] != ' ' && s.text[p] != '\t') p++;
        c[k++] = point_number(s, a, p, err_at);
        blanks();
        if (p >= end) break;
        // After a number and its blanks only a comma may follow; the error names a 3D point once
        // three numbers are read.
        if (s.text[p] != ',') throw_error(s, err_at, k >= 3 ? TYPE_POINT3D : TYPE_POINT2D);
        // A comma after the third number would start a fourth, so it fails.
        if (k == 3) throw_error(s, err_at, TYPE_POINT3D);
        p++;
    }
    // A single number in parentheses is not a point.
    if (k < 2) throw_error(s, err_at, TYPE_POINT2D);
    // The guessed datatype is corrected when a third number was read.
    if (k == 3) s.token_type = TYPE_POINT3D;
    if (!load) return;
    Cell v;
    if (k == 2) make_point2d(&v, c[0], c[1]);
    else make_point3d(&v, c[0], c[1], c[2]);
    append_value(s, v);
}

// Seconds: digits with an optional fraction (no exponent).
bool read_seconds(const uint8_t* t, size_t n, double& out) {
    // At most 312 bytes are taken, so the copy fits the 320-byte buffer.
    if (n == 0 || n > 312) return false;
    char buf[320];
    size_t k = 0;
    bool point = false;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = t[i];
        if (is_digit(c)) buf[k++] = char(c);
        else if ((c == '.' || c == ',') && !point) point = true, buf[k++] = '.';
        else return false;
    }
    if (!is_float_syntax(reinterpret_cast<const uint8_t*>(buf), k)) return false;
    out = text_to_double(buf, buf + k);
    return true;
}

// 10:30, 1:2:3.5, 1:30.5 (minutes and seconds), -0:01.
void load_time(State& s, size_t start, size_t end, uint32_t, bool load) {
    s.pos = end;
    size_t p = start;
    bool neg = false;
    if (s.text[p] == '+' || s.text[p] == '-') neg = s.text[p++] == '-';
    int64_t first = 0;
    size_t digits = 0;
    // The first field may hold ' separators, which are skipped and not counted as digits.
    for (; p < end && (is_digit(s.text[p]) || s.text[p] == '\''); p++) {
        if (s.text[p] == '\'') continue;
        first = first * 10 + (s.text[p] - '0');
        digits++;
        // The check after each digit stops the value before int64 could overflow.
        if (first > INT32_MAX) throw_error(s, start, TYPE_TIME);
    }
    if (digits == 0 || p >= end || s.text[p] != ':') throw_error(s, start, TYPE_TIME);
    // second_at is kept so the whole second field, fraction included, can be re-read as seconds.
    size_t second_at = ++p;
    int64_t second = 0;
    for (; p < end && is_digit(s.text[p]); p++) {
        second = second * 10 + (s.text[p] - '0');
        if (second > INT32_MAX) throw_error(s, start, TYPE_TIME);
    }
    if (p == second_at) throw_error(s, start, TYPE_TIME);
    double hours, minutes, seconds = 0;
    // A fraction after the second field means the fields are minutes and seconds: "1:30.5" gives 0
    // hours, 1 minute and 30.5 seconds, 90.5 in all.
    if (p < end && (s.text[p] == '.' || s.text[p] == ',')) {
        // The two fields are minutes and seconds.
        hours = 0;
        minutes = double(first);
        if (!read_seconds(s.text + second_at, end - second_at, seconds)) throw_error(s, start, TYPE_TIME);
    } else {
        hours = double(first);
        minutes = double(second);
        if (p < end) {
            // A third field must follow a colon and may not be empty; "1:2:3.5" gives 3600 + 120 +
            // 3.5 = 3723.5 seconds.
            if (s.text[p] != ':' || p + 1 >= end) throw_error(s, start, TYPE_TIME);
            p++;
            if (!read_seconds(s.text + p, end - p, seconds)) throw_error(s, start, TYPE_TIME);
        }
    }
    double total = hours * 3600 + minutes * 60 + seconds;
    // The sign applies to the whole time: "-0:01" is 0 hours and 1 minute, so -60 seconds.
    if (neg) total = -total;
    if (!load) return;
    Cell v;
    make_time(&v, total);
    append_value(s, v);
}

// ---- dates ----

bool leap_year(int32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1-12; load_date checks it before calling. February gets 29 days in leap years,
// so years divisible by 400 get it and other century years do not.
int32_t days_in_month(int32_t y, int32_t m) {
    static const int8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// A cursor p over the token for the date forms; start is kept only as the position errors are
// reported from.
struct DateReader {
    State& s;
    size_t p, end, start;

    [[noreturn]] void fail() { throw_error(s, start, TYPE_DATE); }
    bool more() const { return p < end; }
    // Reading past the end gives 0, which matches no digit, letter or separator, so lookahead
    // needs no bounds checks.
    uint8_t peek(size_t k = 0) const { return p + k < end ? s.text[p + k] : 0; }
    // Up to max digits (at least min); their value.
    int32_t digits(int min, int max, int* count = nullptr) {
        int32_t v = 0;
        int n = 0;
        // Reads greedily up to max digits; fewer than min is a date error.
        while (n < max && more() && is_digit(peek())) {
            v = v * 10 + (s.text[p++] - '0');
            n++;
        }
        if (n < min) fail();
        if (count) *count = n;
        return v;
    }
    void expect(uint8_t c) {
        if (peek() != c) fail();
        p++;
    }
    // Seconds with an optional fraction.
    double seconds() {
        // One or two digits, then an optional '.' fraction, converted by read_seconds.
        size_t a = p;
        digits(1, 2);
        if (peek() == '.') {
            p++;
            while (more() && is_digit(peek())) p++;
        }
        double v;
        if (!read_seconds(s.text + a, p - a, v)) fail();
        return v;
    }
    // Z, or a zone +hh, +hh:mm, +hhmm (also -).
    void zone(DateFields& d) {
        // A Z zone only marks the date as zoned; the offset stays as DateFields starts it.
        if (peek() == 'Z' || peek() == 'z') {
            p++;
            d.has_zone = true;
            return;
        }
        if (peek() != '+' && peek() != '-') return;
        bool neg = s.text[p++] == '-';
        // The hours take one or two digits greedily, so "+0530" reads 05 for the hours and then 30
        // as two minute digits, while "+5:30" uses the colon.
        int32_t h = digits(1, 2);
        int32_t m = 0;
        if (peek() == ':') {
            p++;
            m = digits(1, 2);
        } else if (is_digit(peek())) {
            m = digits(2, 2);
        }
        d.has_zone = true;
        d.zone_hours = neg ? -h : h;
        d.zone_minutes = neg ? -m : m;
    }
    // hh:mm[:ss[.fff]] then an optional zone.
    void time(DateFields& d) {
        int32_t h = digits(1, 2);
        expect(':');
        int32_t m = digits(1, 2);
        double sec = 0;
        if (peek() == ':') {
            p++;
            sec = seconds();
        }
        // The ranges are checked after reading, so 24:00 or 12:60 fail rather than wrap.
        if (h > 23 || m > 59 || sec >= 60) fail();
        d.has_time = true;
        d.seconds = h * 3600.0 + m * 60.0 + sec;
        zone(d);
    }
    int32_t month_name() {
        static const char* const months[12] = {"january", "february", "march", "april", "may",
                                               "june", "july", "august", "september", "october",
                                               "november", "december"};
        // Reads a run of ASCII letters, folded to lower case by OR-ing 0x20.
        size_t a = p;
        while (more() && ((peek() | 0x20) >= 'a' && (peek() | 0x20) <= 'z')) p++;
        size_t n = p - a;
        // Three to nine letters are accepted; each run is compared as a prefix of a month name.
        if (n < 3 || n > 9) fail();
        for (int m = 0; m < 12; m++) {
            const char* name = months[m];
            // A run longer than the name cannot match it.
            if (std::strlen(name) < n) continue;
            bool same = true;
            // The first month in calendar order whose name starts with the letters wins, so "jun"
            // is June and "mar" is March.
            for (size_t i = 0; i < n && same; i++) same = char(s.text[a + i] | 0x20) == name[i];
            if (same) return m + 1;
        }
        fail();
    }
};

// Chooses one of four forms by what follows the first digit run, reads it with DateReader, then
// checks ranges common to all forms; nothing is built unless every check passes.
void load_date(State& s, size_t start, size_t end, uint32_t, bool load) {
    s.pos = end;
    DateReader r{s, start, end, start};
    DateFields d;
    int sign = 1;
    if (r.peek() == '+' || r.peek() == '-') sign = s.text[r.p++] == '-' ? -1 : 1;
    int n1;
    int32_t first = r.digits(1, 4, &n1);
    // Four digits followed directly by a fifth digit select the basic ISO form without separators.
    if (n1 == 4 && is_digit(r.peek())) {
        // Basic ISO form: yyyymmddThhmm[ss[.f]][Z|zone].
        d.year = sign * first;
        d.month = r.digits(2, 2);
        d.day = r.digits(2, 2);
        // In the basic form the time is required, after T or t.
        if (r.peek() != 'T' && r.peek() != 't') r.fail();
        r.p++;
        int32_t h = r.digits(2, 2);
        int32_t m = r.digits(2, 2);
        double sec = 0;
        // Seconds are present only when a digit follows the minutes.
        if (is_digit(r.peek())) sec = r.seconds();
        if (h > 23 || m > 59 || sec >= 60) r.fail();
        d.has_time = true;
        d.seconds = h * 3600.0 + m * 60.0 + sec;
        r.zone(d);
    } else if (n1 == 4 && r.peek() == '-' && (r.peek(1) == 'W' || r.peek(1) == 'w')) {
        // ISO week date: yyyy-Www[-d][Thh:mm...].
        r.p += 2;
        d.form = DateFields::WEEK;
        d.year = sign * first;
        d.week = r.digits(2, 2);
        if (r.peek() == '-') {
            r.p++;
            d.weekday = r.digits(1, 1);
            // A weekday is one digit, 1-7.
            if (d.weekday < 1 || d.weekday > 7) r.fail();
        }
        if (d.week < 1 || d.week > 53) r.fail();
        if (r.peek() == 'T' || r.peek() == 't') {
            r.p++;
            r.time(d);
        }
    } else if (r.peek() == '-' && is_digit(r.peek(1)) && is_digit(r.peek(2)) && is_digit(r.peek(3)) &&
               !is_digit(r.peek(4))) {
        // Ordinal date: yyyy-ddd[Thh:mm...].
        r.p++;
        d.form = DateFields::ORDINAL;
        d.year = sign * first;
        d.yearday = r.digits(3, 3);
        // The day limit depends on the year: 366 in leap years, 365 otherwise.
        if (d.yearday < 1 || d.yearday > (leap_year(d.year) ? 366 : 365)) r.fail();
        if (r.peek() == 'T' || r.peek() == 't') {
            r.p++;
            r.time(d);
        }
    } else {
        uint8_t sep = r.peek();
        // The calendar form needs '-' or '/' after the first field, and the same byte must follow
        // the month.
        if (sep != '-' && sep != '/') r.fail();
        r.p++;
        // The month is either a number or a month name.
        int32_t month = is_digit(r.peek()) ? r.digits(1, 2) : r.month_name();
        r.expect(sep);
        // A year before year 0 is written last with a sign, between slashes (1/Jan/-0005):
        // that is how such dates mold, and a dash there would read as a separator.
        bool negative_year = false;
        // Only with slashes does a '-' directly before the third field mark a negative year.
        if (sep == '/' && r.peek() == '-' && is_digit(r.peek(1))) {
            r.p++;
            negative_year = true;
        }
        int n3;
        int32_t third = r.digits(1, 9, &n3);
        int year_digits;
        if (negative_year) {
            if (sign < 0) r.fail();
            d.day = first;
            d.year = -third;
            year_digits = n3;
        } else if (first > 99 && third <= 31) {
            d.year = sign * first;
            d.day = third;
            year_digits = n1;
        } else {
            if (sign < 0) r.fail();
            d.day = first;
            d.year = third;
            year_digits = n3;
        }
        // Only a year written with one or two digits is expanded: 49 becomes 2049 and 50 becomes
        // 1950, while a four-digit 0005 stays year 5.
        if (year_digits <= 2 && d.year >= 0 && d.year < 100) d.year += d.year > 49 ? 1900 : 2000;
        d.month = month;
        // A time may follow after '/', 'T' or 't'.
        if (r.peek() == '/' || r.peek() == 'T' || r.peek() == 't') {
            r.p++;
            r.time(d);
        }
    }
    // Every form must use up the whole token.
    if (r.more()) r.fail();
    if (d.year < -9999 || d.year > 9999) r.fail();
    // Month and day are checked only for calendar dates; week and ordinal dates were checked while
    // being read.
    if (d.form == DateFields::CALENDAR) {
        if (d.month < 1 || d.month > 12) r.fail();
        if (d.day < 1 || d.day > days_in_month(d.year, d.month)) r.fail();
    }
    // Zone offsets may reach 15 hours and 59 minutes either way.
    if (d.zone_hours < -15 || d.zone_hours > 15 || d.zone_minutes < -59 || d.zone_minutes > 59) r.fail();
    if (!load) return;
    Cell v;
    make_date(&v, d);
    append_value(s, v);
}

// ---- money ----

// The validated parts of a money text.
struct MoneyParts {
    bool negative = false;
    std::string currency;
    // Leading zeros are dropped, so "$0.50" leaves integer empty and fraction "50".
    std::string integer;    // without leading zeros and separators
    std::string fraction;
};

// $1.50, USD$1'000.50, -$5: the lexer's form (the $ is required).
bool parse_money_literal(const uint8_t* t, size_t n, MoneyParts& m) {
    size_t p = 0;
    if (p < n && (t[p] == '+' || t[p] == '-')) m.negative = t[p++] == '-';
    size_t dollar = p;
    while (dollar < n && t[dollar] != '$') dollar++;
    if (dollar >= n) return false;
    size_t code = dollar - p;
    // The code before the $ is empty or three bytes long; its bytes are not checked further here.
    if (code != 0 && code != 3) return false;
    m.currency.assign(reinterpret_cast<const char*>(t + p), code);
    p = dollar + 1;
    // The amount must start with a digit right after the $.
    if (p >= n || !is_digit(t[p])) return false;
    bool sep = false;
    for (; p < n && t[p] != '.' && t[p] != ','; p++) {
        if (is_digit(t[p])) {
            if (!(m.integer.empty() && t[p] == '0')) m.integer += char(t[p]);
            sep = false;
        } else if (t[p] == '\'' && !sep) {
            sep = true;
        } else {
            return false;
        }
    }
    if (sep && p >= n) return false;   // a separator may not end the text
    if (p < n) {
        if (++p >= n) return false;    // nor may the decimal mark
        // Separators may stand between fraction digits, never right after the mark.
        sep = true;
        for (; p < n; p++) {
            if (is_digit(t[p])) {
                m.fraction += char(t[p]);
                sep = false;
            } else if (t[p] == '\'' && !sep && p + 1 < n) {
                sep = true;
            } else {
                return false;
            }
        }
    }
    // The integer part may have at most 18 digits and the fraction at most 5: "USD$1'000.50" gives
    // currency "USD", integer "1000" and fraction "50".
    return m.integer.size() <= 18 && m.fraction.size() <= 5;
}

void load_money(State& s, size_t start, size_t end, uint32_t, bool load) {
    s.pos = end;
    MoneyParts m;
    // The text is parsed even when not loading, so a check-only call reports the same syntax
    // errors.
    if (!parse_money_literal(s.text + start, end - start, m)) throw_error(s, start, TYPE_MONEY);
    if (!load) return;
    Cell v;
    // make_money can still refuse the parts; that failure is also a money error.
    if (!make_money(&v, m.negative, m.currency, m.integer, m.fraction)) throw_error(s, start, TYPE_MONEY);
    append_value(s, v);
}

// Reads the characters of a string buffer at its unit size.
inline uint32_t unit_char(const uint8_t* first, size_t i, uint32_t unit) {
    // Units of 1, 2 or 4 bytes are read in native byte order; memcpy allows unaligned buffers.
    switch (unit) {
        case 1: return first[i];
        case 2: { uint16_t c; std::memcpy(&c, first + i * 2, 2); return c; }
        default: { uint32_t c; std::memcpy(&c, first + i * 4, 4); return c; }
    }
}

}  // namespace

// ---- float text ----

double text_to_double(const char* first, const char* last) {
    // No place for the unread count is passed, unlike in scan_float_string.
    return float_::from_text(first, last, nullptr);
}

// ---- number scanning from strings ----

int32_t scan_integer_string(const uint8_t* first, size_t count, uint32_t unit, int32_t* err) {
    *err = SCAN_OK;
    size_t i = 0;
    bool neg = false;
    // A sign is accepted only as the first character.
    if (i < count) {
        uint32_t c = unit_char(first, 0, unit);
        if (c == '+' || c == '-') neg = c == '-', i++;
    }
    int64_t v = 0;
    for (; i < count; i++) {
        uint32_t c = unit_char(first, i, unit);
        // Separators are skipped anywhere and in any number, unlike in integer literals.
        if (c == '\'') continue;
        // At the first other character the error is set, but the value of the digits read so far
        // is returned: "12a" gives 12 with SCAN_INVALID.
        if (c < '0' || c > '9') {
            *err = SCAN_INVALID;
            break;
        }
        v = v * 10 + (c - '0');
        // The range is checked after every digit, so v stays within int64; a negative text may
        // reach 2147483648.
        if (neg ? v > 2147483648LL : v > 2147483647LL) {
            *err = SCAN_OVERFLOW;
            return 0;
        }
    }
    return int32_t(neg ? -v : v);
}

double scan_float_string(const uint8_t* first, size_t count, uint32_t unit, int32_t* err) {
    *err = SCAN_OK;
    // Texts of 313 units or more are rejected before copying, which keeps buf and clean in bounds.
    if (count >= 313) {
        *err = SCAN_INVALID;
        return quiet_nan();
    }
    // The buffer is zeroed, so bytes after the copied text are 0.
    uint8_t buf[313] = {};
    for (size_t i = 0; i < count; i++) {
        uint32_t c = unit_char(first, i, unit);
        // Only ASCII is accepted; a higher code point cannot be part of a float.
        if (c > 0x7F) {
            *err = SCAN_INVALID;
            return quiet_nan();
        }
        // A comma becomes '.', so it serves as the decimal mark.
        buf[i] = c == ',' ? '.' : uint8_t(c);
    }
    if (!is_float_syntax(buf, count)) {
        *err = SCAN_INVALID;
        return quiet_nan();
    }
    char clean[320];
    size_t n = strip_separators(buf, count, clean);
    // The syntax check lets several signs through ("+-1", "--1.5"); the conversion stops at
    // the second one. A text the conversion does not read to its end is not a number.
    size_t unread = 0;
    double d = float_::from_text(clean, clean + n, &unread);
    if (unread != 0) {
        *err = SCAN_INVALID;
        return quiet_nan();
    }
    return d;
}

void scan_money_string(Cell* out, const uint8_t* first, size_t count, uint32_t unit, int32_t* err) {
    *err = SCAN_INVALID;
    std::string t;
    for (size_t i = 0; i < count; i++) {
        uint32_t c = unit_char(first, i, unit);
        if (c > 0x7F) return;
        t += char(c);
    }
    MoneyParts m;
    size_t p = 0, n = t.size();
    if (p < n && (t[p] == '+' || t[p] == '-')) m.negative = t[p++] == '-';
    auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    bool dollar = false;
    // A leading letter must begin a three-letter code followed by '$'.
    if (p < n && letter(t[p])) {
        // A currency code: three letters and a $, then the amount.
        if (n - p < 5 || !letter(t[p + 1]) || !letter(t[p + 2]) || t[p + 3] != '$') return;
        m.currency = t.substr(p, 3);
        p += 4;
        dollar = true;
    } else if (p < n && t[p] == '$') {
        p++;
        dollar = true;
    }
    if (p >= n) return;   // nothing after the sign or the $
    bool sep = false, point = false;
    // Directly after the $ or the decimal mark neither a separator nor a mark may come; an
    // amount without a $ may start with either (".5" is half a unit, "'1" one unit).
    bool after_mark = dollar;
    for (; p < n; p++) {
        char c = t[p];
        if (c >= '0' && c <= '9') {
            if (point) m.fraction += c;
            else if (!(m.integer.empty() && c == '0')) m.integer += c;
            sep = false;
            after_mark = false;
        } else if (c == '\'') {
            // A separator may not double, follow a $ or mark, or end the text.
            if (sep || after_mark || p + 1 == n) return;
            sep = true;
        } else if (c == '.') {
            // A decimal mark may appear once, not after a separator, $ or mark, and not last:
            // "-USD$1'000.5" gives negative, "USD", "1000" and "5".
            if (point || sep || after_mark || p + 1 == n) return;
            point = true;
            after_mark = true;
        } else {
            return;
        }
    }
    // Only the integer length is limited here.
    if (m.integer.size() > 18) return;
    if (!make_money(out, m.negative, m.currency, m.integer, m.fraction)) return;
    *err = SCAN_OK;
}

// Every slot is cleared first, so classes without a loader stay null; the number loaders are set
// after install_text_loaders, so they take any slot both would set.
void install_loaders() {
    for (auto& h : loaders) h = nullptr;
    install_text_loaders();
    loaders[T_INTEGER] = load_integer;
    loaders[T_PERCENT] = load_percent;
    loaders[T_FLOAT] = load_float;
    loaders[T_SPECIAL_FLOAT] = load_special_float;
    loaders[T_TUPLE] = load_tuple;
    loaders[T_DATE] = load_date;
    loaders[T_PAIR] = load_pair;
    loaders[T_POINT] = load_point;
    loaders[T_TIME] = load_time;
    loaders[T_MONEY] = load_money;
    loaders[T_HEX] = load_hex;
}

}  // namespace zel::lexer
