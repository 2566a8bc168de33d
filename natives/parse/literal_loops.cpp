// The tight loops of literal arguments: a repetition of a literal and the search of `to` and
// `thru` run over the input's buffer (1-, 2- and 4-byte units read directly) without opening
// levels, firing events or allocating.
#include <algorithm>
#include <string>

#include "core/actions.h"
#include "core/stack.h"
#include "natives/parse/match.h"

namespace zel::parse {

namespace {

template <typename Unit>
int32_t count_bitset_run(const Unit* d, int32_t p, int32_t end, int64_t max, const Cell* bs) {
    const SeriesBuf* b = buf(series_node(bs));
    const uint8_t* bits = b->data();
    uint32_t nbytes = b->tail;
    bool comp = (b->flags & F_BITSET_COMPLEMENT) != 0;
    int32_t q = p;
    int64_t stop = max < 0 ? end : std::min<int64_t>(end, int64_t(p) + max);
    while (q < stop) {
        uint32_t c = d[q];
        uint32_t byte = c >> 3;
        bool in = byte < nbytes ? (bits[byte] & (0x80u >> (c & 7))) != 0 : comp;
        if (!in) break;
        q++;
    }
    return q - p;
}

template <typename Unit>
int32_t count_char_run(const Unit* d, int32_t p, int32_t end, int64_t max, uint32_t cp, bool fold) {
    int64_t stop = max < 0 ? end : std::min<int64_t>(end, int64_t(p) + max);
    int32_t q = p;
    if (fold) {
        uint32_t want = fold_cp(cp);
        while (q < stop && fold_cp(d[q]) == want) q++;
    } else {
        while (q < stop && d[q] == cp) q++;
    }
    return q - p;
}

// Consecutive units from p in the bitset or equal to the char, at most max (-1: no maximum).
int32_t count_unit_run(const Walk& w, int32_t p, int64_t max, const Cell* lit) {
    const SeriesBuf* b = buf(series_node(w.input));
    int32_t end = end_index(w);
    bool bs = type_of(lit) == TYPE_BITSET;
    bool fold = w.kind == IN_STRING && folding(w);
    uint32_t cp = bs ? 0 : char_value(lit);
    switch (b->unit()) {
        case 1: {
            const uint8_t* d = b->data();
            return bs ? count_bitset_run(d, p, end, max, lit) : count_char_run(d, p, end, max, cp, fold);
        }
        case 2: {
            const uint16_t* d = reinterpret_cast<const uint16_t*>(b->data());
            return bs ? count_bitset_run(d, p, end, max, lit) : count_char_run(d, p, end, max, cp, fold);
        }
        default: {
            const uint32_t* d = reinterpret_cast<const uint32_t*>(b->data());
            return bs ? count_bitset_run(d, p, end, max, lit) : count_char_run(d, p, end, max, cp, fold);
        }
    }
}

// The repetition of a literal argument, without levels: units in a bitset (text or binary
// input) or equal to a char (text input) counted in one run, any other literal matched one
// time after the other.
bool repeat_literal_in(Walk& w, const Cell* lit, int32_t min, int32_t max) {
    int32_t p = pos(w);
    int32_t rem = in_len(w) - p;
    if (rem <= 0 || rem < min) return min == 0;
    uint32_t t = type_of(lit);
    if (w.kind != IN_BLOCK && (t == TYPE_BITSET || (t == TYPE_CHAR && w.kind == IN_STRING))) {
        int32_t n = count_unit_run(w, p, max, lit);
        if (n < min) return false;   // too few: nothing is consumed
        set_pos(w, p + n);
        return true;
    }
    int64_t count = 0;
    int32_t end = end_index(w);
    std::string bytes;
    const std::string* pre = nullptr;
    if (w.kind == IN_BINARY && t != TYPE_BITSET) {
        if (!literal_bytes(lit, bytes)) return min == 0;
        pre = &bytes;
    }
    while (true) {
        if (max >= 0 && count >= max) break;
        int32_t q = pos(w);
        if (q >= end) break;
        int64_t n = match_at(w, q, lit, pre);
        if (n < 0) break;
        count++;
        set_pos(w, q + n);
        if (n == 0) break;   // an empty literal matches once: it cannot make progress
    }
    // A failed last attempt is not counted; either way the count must lie within the bounds.
    // Too few leaves the input where it was.
    if (count >= min && (max < 0 || count <= max)) return true;
    set_pos(w, p);
    return false;
}

}  // namespace

// `parse/repeat-literal`: a value that matches string input by its formed text is formed once
// here, not at every step of the loop.
bool repeat_literal(Walk& w, const Cell* lit, int32_t min, int32_t max) {
    uint32_t t = type_of(lit);
    if (w.kind != IN_STRING || t == TYPE_CHAR || t == TYPE_BITSET || t == TYPE_BINARY || is_text_literal(t))
        return repeat_literal_in(w, lit, min, max);
    Cell* formed = stack::push_unset();
    actions::form_value(formed, lit);
    bool r = repeat_literal_in(w, formed, min, max);
    stack::drop(1);
    return r;
}

// `parse/search-to-thru` of a literal: true when found; the input moves to the match (to) or
// past it (thru).
bool search_literal(Walk& w, const Cell* lit, bool thru) {
    int32_t p = pos(w), end = end_index(w);
    uint32_t t = type_of(lit);
    if (w.kind == IN_BLOCK) {
        for (int32_t q = p; q < end; q++) {
            Cell elem = buf(series_node(w.input))->cells()[q];
            if (match_value(&elem, lit, w.case_mode)) {
                set_pos(w, thru ? q + 1 : q);
                return true;
            }
        }
        return false;
    }
    if (w.kind == IN_STRING) {
        if (!(t == TYPE_CHAR || t == TYPE_BITSET || t == TYPE_BINARY || is_text_literal(t))) raise_rule(lit);
    } else if (!(t == TYPE_CHAR || t == TYPE_BITSET || t == TYPE_BINARY || is_text_literal(t) || t == TYPE_INTEGER)) {
        raise_rule(lit);
    }
    if (t == TYPE_CHAR || t == TYPE_BITSET) {
        const SeriesBuf* b = buf(series_node(w.input));
        bool fold = w.kind == IN_STRING && folding(w) && t == TYPE_CHAR;
        uint32_t want = t == TYPE_CHAR ? char_value(lit) : 0;
        if (fold) want = fold_cp(want);
        // each unit (a byte on binary input) against the code point: a char beyond one byte
        // is never found in a binary
        for (int32_t q = p; q < end; q++) {
            uint32_t c = unit_at(b, uint32_t(q));
            bool hit = t == TYPE_BITSET ? bitset_test(lit, c) : (fold ? fold_cp(c) : c) == want;
            if (hit) {
                set_pos(w, thru ? q + 1 : q);
                return true;
            }
        }
        return false;
    }
    int64_t len;
    std::string bytes;
    const std::string* pre = nullptr;
    if (w.kind == IN_BINARY) {
        if (!literal_bytes(lit, bytes)) return false;
        len = int64_t(bytes.size());
        pre = &bytes;
    } else {
        TextRun r = text_run_of(lit);
        len = int64_t(r.count) + (r.tag ? 2 : 0);
    }
    if (end - p < len) return false;
    for (int32_t q = p; int64_t(q) + len <= end; q++) {
        if (match_at(w, q, lit, pre) >= 0) {
            set_pos(w, thru ? q + len : q);
            return true;
        }
    }
    return false;
}

}  // namespace zel::parse
