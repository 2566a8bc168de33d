// What the JSON codec's units share: the escape decoding of a JSON string's text (the
// decoder's `unescape` routine and the native decoder run the same code), and the native
// decoder and encoder routines that library/70-json.zel puts into its contexts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cell.h"
#include "core/hex_digit.h"

namespace zel::library::json {

// The four hex digits of a \u escape starting at s[i], or -1 when one is missing or bad.
template <typename T>
int32_t hex4_at(const T* s, size_t n, size_t i) {
    if (i + 4 > n) return -1;
    int32_t v = 0;
    for (size_t k = 0; k < 4; k++) {
        int d = hex_digit_value(uint32_t(s[i + k]));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Decodes the n code units of a JSON string's text (what stands between its quotes) into
// code points appended to out: \" \\ \/ give themselves, \b \f \n \r \t their control
// characters, \uXXXX the code point, a high surrogate escape followed by a low one the
// character they make together. Any other character is copied. widest receives the largest
// code point written. False on a bad escape: an unknown one, missing digits, or a surrogate
// escape that is not the first half of a pair followed by its second (no string may hold a
// surrogate); out then holds a part of the text.
template <typename T>
bool unescape_units(const T* s, size_t n, std::vector<uint32_t>& out, uint32_t& widest) {
    widest = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = uint32_t(s[i]);
        if (c == '\\') {
            if (++i >= n) return false;
            switch (uint32_t(s[i])) {
                case '"': case '\\': case '/': c = uint32_t(s[i]); break;
                case 'b': c = 8; break;
                case 'f': c = 12; break;
                case 'n': c = 10; break;
                case 'r': c = 13; break;
                case 't': c = 9; break;
                case 'u': {
                    int32_t v = hex4_at(s, n, i + 1);
                    if (v < 0 || (v >= 0xDC00 && v <= 0xDFFF)) return false;
                    i += 4;
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        // The second half: a backslash, u and four digits of a low surrogate.
                        int32_t lo = -1;
                        if (i + 2 < n && s[i + 1] == '\\' && s[i + 2] == 'u') lo = hex4_at(s, n, i + 3);
                        if (lo < 0xDC00 || lo > 0xDFFF) return false;
                        i += 6;
                        v = 0x10000 + (v - 0xD800) * 1024 + (lo - 0xDC00);
                    }
                    c = uint32_t(v);
                    break;
                }
                default: return false;
            }
        }
        if (c > widest) widest = c;
        out.push_back(c);
    }
    return true;
}

// The decoder context's `decode`: input [string!] out [block!]. Reads the whole input from
// its index as the decoder's rules do and appends the value to out; appends nothing when the
// text is no JSON. Returns a block of the rules' positions: [mark last-lf line-ct].
void decode_routine(Cell* args);
// The encoder context's `encode`: output [string!] value [any-type!] indent [string! none!]
// ascii [logic! none!]. Appends the value's JSON text to output.
void encode_routine(Cell* args);

}  // namespace zel::library::json
