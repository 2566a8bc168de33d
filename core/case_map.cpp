// Case mapping tables and the case change of values (see case_map.h).
#include "core/case_map.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <memory>

#include "core/error.h"
#include "core/ownership.h"
#include "core/runtime_words.h"
#include "core/word.h"
#include "core/text.h"

namespace zel::case_map {

namespace {

#include "core/case_map_tables.inc"

// Direct tables for code points up to 0xFFFF: entry = mapped code point, 0 when unmapped.
struct Tables {
    std::unique_ptr<int32_t[]> upper{new int32_t[0x10000]()};
    std::unique_ptr<int32_t[]> lower{new int32_t[0x10000]()};
    Tables() {
        for (const auto& p : UPPER_BMP) upper[p[0]] = int32_t(p[1]);
        for (const auto& p : LOWER_BMP) lower[p[0]] = int32_t(p[1]);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

template <size_t N>
uint32_t map_supplementary(const uint32_t (&pairs)[N][2], uint32_t cp) {
    if (cp < pairs[0][0] || cp > pairs[N - 1][0]) return cp;
    auto it = std::lower_bound(std::begin(pairs), std::end(pairs), cp,
                               [](const uint32_t(&p)[2], uint32_t v) { return p[0] < v; });
    return it != std::end(pairs) && (*it)[0] == cp ? (*it)[1] : cp;
}

}  // namespace

void build_tables() { (void)tables(); }

uint32_t map_char(uint32_t cp, int direction) {
    if (cp <= 0xFFFF) {
        const Tables& t = tables();
        int32_t m = direction == UPPER ? t.upper[cp] : t.lower[cp];
        return m ? uint32_t(m) : cp;
    }
    return direction == UPPER ? map_supplementary(UPPER_SUPPLEMENTARY, cp) : map_supplementary(LOWER_SUPPLEMENTARY, cp);
}

uint32_t toggle_char(uint32_t cp) {
    uint32_t u = upper_char(cp);
    return u != cp ? u : lower_char(cp);
}

void change_case(Cell* value, const Cell* part, int direction) {
    if (type_of(value) == TYPE_CHAR) {
        set_char_value(value, map_char(char_value(value), direction));
        return;
    }
    uint32_t node = series_node(value);
    uint32_t head = string::head_index(value);
    set_series_head(value, int32_t(head));
    int64_t left = int64_t(string::total_length(value)) - head;
    int64_t count = left;
    if (part) {
        uint32_t pt = type_of(part);
        if (pt == TYPE_INTEGER) {
            count = int_value(part);
        } else if (pt == type_of(value) && series_node(part) == node) {
            count = int64_t(series_head(part)) - head;
        } else {
            error::raise_invalid_refine(SYM_PART, part);
        }
        if (count < 0) count = 0;
        if (count > left) count = left;
    }
    uint32_t i = head, stop = head + uint32_t(count);
    if (memory::buf(node)->unit() == 1) {
        // ASCII in place, a byte at a time; the first other character goes the general way.
        uint8_t* d = memory::buf(node)->data();
        uint8_t from = direction == UPPER ? 'a' : 'A';
        // Eight bytes at a time while all are ASCII: a byte b below 0x80 is at least c when
        // b + (0x80 - c) reaches 0x80, and no sum carries into the next byte; the letters'
        // bit 0x20 is flipped.
        constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
        const uint64_t at_least_first = ONES * uint64_t(0x80 - from);
        const uint64_t past_last = ONES * uint64_t(0x80 - (from + 26));
        // Sixteen bytes at a time first, the same way with vector compares: bytes below 0x80
        // compare alike signed or not, and the first group with another byte goes on in eights.
        const __m128i below_first = _mm_set1_epi8(char(from - 1)), past = _mm_set1_epi8(char(from + 26));
        const __m128i bit = _mm_set1_epi8(0x20);
        for (; stop - i >= 16; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            if (_mm_movemask_epi8(v)) break;
            __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(v, below_first), _mm_cmplt_epi8(v, past));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_xor_si128(v, _mm_and_si128(letters, bit)));
        }
        for (; stop - i >= 8; i += 8) {
            uint64_t w;
            std::memcpy(&w, d + i, 8);
            if (w & HIGH) break;
            uint64_t letters = (w + at_least_first) & ~(w + past_last) & HIGH;
            w ^= letters >> 2;
            std::memcpy(d + i, &w, 8);
        }
        for (; i < stop && d[i] < 0x80; i++)
            if (uint8_t(d[i] - from) < 26) d[i] ^= 0x20;
    }
    for (; i < stop; i++) {
        uint32_t cp = string::char_at(memory::buf(node), i);
        uint32_t m = map_char(cp, direction);
        // A mapped code point too wide for the unit widens the buffer first (write_char).
        if (m != cp) string::write_char(node, i, m);
    }
    // The owner hears of the change once it is done; nothing here reads the buffer after it.
    uint32_t word = sym(direction == UPPER ? SYM_UPPERCASE : SYM_LOWERCASE);
    if (ownership::is_owned(value)) ownership::notify_change(value, word, nullptr, int32_t(head), int32_t(count));
}

}  // namespace zel::case_map
