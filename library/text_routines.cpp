// The routines behind split, load-csv and to-csv: each does in one pass over a text's code units what
// the function's parse rules do, and builds the same values. The rules stay in the library
// as the statement of the behaviour (split's in its comment, load-csv's as the path taken for
// the inputs the routine leaves to them).
//
// Neither routine evaluates Zel code, and an allocation never collects, so the input's buffer
// stays where it is for the whole pass; the values made are unreachable until the result
// block is returned, which is safe for the same reason.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "core/actions.h"
#include "core/block.h"
#include "core/memory.h"
#include "core/routines.h"
#include "core/text.h"
#include "datatypes/series/string.h"
#include "library/routines.h"

namespace zel::library {

namespace {

using memory::buf;

// Case folding as parse does it for chars and texts (a bitset matches exactly).
inline uint32_t fold_cp(uint32_t c) {
    if (c < 128) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return string::fold(c);
}

template <typename T>
const T* units_of(uint32_t node) {
    return reinterpret_cast<const T*>(buf(node)->data());
}

// A new series of type t holding the units [from, to) of node.
void copy_piece(Cell* out, uint32_t t, uint32_t node, uint32_t from, uint32_t to) {
    set_series(out, t, memory::copy_range(node, from, to - from));
}

// ---- split ----------------------------------------------------------------------------------

// A delimiter of one to three bytes (a char, or a charset of the usual few, such as a space
// and a line end) is looked for eight bytes at a time: a word of the text is compared with
// each byte repeated, and a byte that is zero after the exclusive or marks a match.
struct ByteSet {
    int count = 0;      // 0: more than three bytes match (or none), or a big-endian machine
    uint64_t rep[3] = {};
    // Each byte repeated sixteen times, made once: the vector registers do not live across
    // the copies split makes between its searches, and made afresh at each search they cost
    // more than reading them here.
    __m128i rep16[3] = {};

    // 0x80 in each byte of v that is zero, and nothing elsewhere.
    static uint64_t zero_bytes(uint64_t v) {
        const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        return ~(((v & low7) + low7) | v | low7);
    }
    // The number of bytes marked 0x80 in a word of such marks.
    static uint64_t count_marks(uint64_t h) { return ((h >> 7) * 0x0101010101010101ull) >> 56; }
    // 0x80 in each of the eight bytes at d that is one of the set (d's first byte lowest).
    uint64_t hits(const uint8_t* d) const {
        uint64_t x;
        std::memcpy(&x, d, 8);
        uint64_t h = zero_bytes(x ^ rep[0]);
        if (count > 1) h |= zero_bytes(x ^ rep[1]);
        if (count > 2) h |= zero_bytes(x ^ rep[2]);
        return h;
    }
    // All ones in each of the sixteen bytes at d that is one of the set, zero elsewhere.
    __m128i hits16(const uint8_t* d) const {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        __m128i h = _mm_cmpeq_epi8(x, rep16[0]);
        if (count > 1) h = _mm_or_si128(h, _mm_cmpeq_epi8(x, rep16[1]));
        if (count > 2) h = _mm_or_si128(h, _mm_cmpeq_epi8(x, rep16[2]));
        return h;
    }
    // The bytes of the set in s from i on, sixteen at a time while sixteen are left before
    // end; i is moved past those looked at.
    uint64_t count16(const uint8_t* s, uint32_t& i, uint32_t end) const {
        uint64_t n = 0;
        while (end - i >= 16) {
            // Each byte lane counts down by one a match (a compare's all ones), for at most
            // 255 groups, then the lanes are summed.
            __m128i lanes = _mm_setzero_si128();
            for (uint32_t k = 0; k < 255 && end - i >= 16; k++, i += 16) lanes = _mm_sub_epi8(lanes, hits16(s + i));
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            n += uint64_t(_mm_cvtsi128_si32(sums)) + uint64_t(_mm_extract_epi16(sums, 4));
        }
        return n;
    }
};

ByteSet few_bytes(const bool (&table)[256]) {
    ByteSet b;
    if constexpr (std::endian::native != std::endian::little) return b;
    int n = 0;
    for (uint32_t c = 0; c < 256; c++) {
        if (!table[c]) continue;
        if (n == 3) return ByteSet{};
        b.rep16[n] = _mm_set1_epi8(char(c));
        b.rep[n++] = uint64_t(c) * 0x0101010101010101ull;
    }
    b.count = n;
    return b;
}

// split's rules: at the end an empty string! is kept; otherwise the text up to the next
// delimiter (or to the end) is kept as a copy of the series' type, and the delimiter skipped.
// A char or string delimiter matches case-folded, a bitset exactly, as parse matches them.

template <typename T>
void split_units(uint32_t node, uint32_t from, uint32_t end, uint32_t t, const Cell* dlm, uint32_t result) {
    uint32_t dt = type_of(dlm);
    std::vector<uint32_t> want;   // the delimiter's code points, folded (a char is one)
    bool table[256] = {};         // single-unit delimiters: the units below 256 that match
    bool single = dt != TYPE_STRING;
    if (dt == TYPE_CHAR) {
        want.push_back(fold_cp(char_value(dlm)));
        for (uint32_t c = 0; c < 256; c++) table[c] = fold_cp(c) == want[0];
    } else if (dt == TYPE_BITSET) {
        for (uint32_t c = 0; c < 256; c++) table[c] = string::bitset_has(dlm, c);
    } else {
        const SeriesBuf* d = buf(series_node(dlm));
        for (uint32_t k = string::head_index(dlm), n = string::total_length(dlm); k < n; k++)
            want.push_back(fold_cp(string::char_at(d, k)));
    }
    auto matches_one = [&](uint32_t c) {
        if (c < 256) return table[c];
        return dt == TYPE_BITSET ? string::bitset_has(dlm, c) : fold_cp(c) == want[0];
    };
    uint32_t size = single ? 1 : uint32_t(want.size());
    auto matches_at = [&](const T* s, uint32_t q) {
        if (single) return matches_one(uint32_t(s[q]));
        if (end - q < size) return false;
        for (uint32_t k = 0; k < size; k++)
            if (fold_cp(uint32_t(s[q + k])) != want[k]) return false;
        return true;
    };
    Cell piece;
    uint32_t p = from;
    if (single && sizeof(T) == 1) {
        // One byte a unit and a delimiter of one: the pieces are one more than the delimiters
        // (the last an empty string when the text ends with one), counted first, so that the
        // block takes them without growing on the way.
        const uint8_t* s = reinterpret_cast<const uint8_t*>(units_of<T>(node));
        const ByteSet few = few_bytes(table);
        uint64_t pieces = 1;
        uint32_t i = from;
        if (few.count) {
            pieces += few.count16(s, i, end);
            for (; end - i >= 8; i += 8) pieces += ByteSet::count_marks(few.hits(s + i));
        }
        for (; i < end; i++) pieces += table[s[i]];
        memory::ensure_room(result, size_t(pieces) * sizeof(Cell));
        for (;;) {
            s = reinterpret_cast<const uint8_t*>(units_of<T>(node));
            uint32_t q = p;
            if (few.count) {
                for (; end - q >= 16; q += 16) {
                    if (uint32_t h = uint32_t(_mm_movemask_epi8(few.hits16(s + q)))) {
                        q += uint32_t(__builtin_ctz(h));
                        goto found;
                    }
                }
                for (; end - q >= 8; q += 8) {
                    if (uint64_t h = few.hits(s + q)) {
                        q += uint32_t(__builtin_ctzll(h)) >> 3;
                        goto found;
                    }
                }
            }
            while (q < end && !table[s[q]]) q++;
        found:
            if (p >= end) string::init_cell(&piece, 0);
            else copy_piece(&piece, t, node, p, q);
            // No allocation collects or moves a buffer: the room made above is still there
            // (checked all the same: a block never takes a cell past its room).
            SeriesBuf* rb = buf(result);
            if (rb->tail + sizeof(Cell) > rb->size) rb = memory::ensure_room(result, sizeof(Cell));
            *rb->cell_tail() = piece;
            rb->tail += uint32_t(sizeof(Cell));
            if (q >= end) return;
            p = q + 1;
        }
    }
    for (;;) {
        if (p >= end) {
            string::init_cell(&piece, 0);
            block::append(result, &piece);
            return;
        }
        const T* s = units_of<T>(node);
        uint32_t q = p;
        if (single && sizeof(T) == 1) {
            while (q < end && !table[uint8_t(s[q])]) q++;
        } else {
            while (q < end && !matches_at(s, q)) q++;
        }
        copy_piece(&piece, t, node, p, q);
        block::append(result, &piece);
        if (q >= end) return;
        p = q + size;
    }
}

// split-text series dlm: split's pieces in a new block.
void split_text(Cell* args) {
    Cell* series = &args[0];
    const Cell* dlm = &args[1];
    uint32_t node = series_node(series);
    uint32_t from = string::head_index(series), end = string::total_length(series);
    Cell result;
    block::init_cell(&result, 8);
    uint32_t rnode = series_node(&result);
    uint32_t t = type_of(series);
    // An empty delimiter matches nowhere: the text is one piece.
    if (type_of(dlm) == TYPE_STRING && string::head_index(dlm) >= string::total_length(dlm)) {
        Cell piece;
        copy_piece(&piece, t, node, from, end);
        block::append(rnode, &piece);
    } else {
        switch (buf(node)->unit()) {
            case 1: split_units<uint8_t>(node, from, end, t, dlm, rnode); break;
            case 2: split_units<uint16_t>(node, from, end, t, dlm, rnode); break;
            default: split_units<uint32_t>(node, from, end, t, dlm, rnode); break;
        }
    }
    args[0] = result;
}

// ---- load-csv -------------------------------------------------------------------------------
//
// load-csv's rules over the whole input, for the usual delimiters and quotes: a field is a
// quoted value (a doubled quote gives one quote) when its closing quote is followed by the
// delimiter, a line end or the end, else the text up to the delimiter or a line end; a line
// is its fields; lines end at CRLF, LF or CR, and line ends that run to the end close no row.
// A line is added as add-line adds it (ignore-empty? drops an empty last field). What the
// routine leaves to the rules, by returning none: a delimiter or quote that is a letter or
// beyond ASCII (the rules' char and text matches fold case while their charsets do not), a
// line end or the quote among the delimiter's characters, a row of another length under
// strict? (the rules return the error value), and a header line with no line end or
// nothing after it (the rules raise the error).

struct CsvSyntax {
    std::vector<uint32_t> delimiter;
    uint32_t quote;
};

bool plain_mark(uint32_t c) {
    return c < 128 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != '\n' && c != '\r';
}

template <typename T>
class CsvReader {
public:
    CsvReader(uint32_t node, uint32_t end, const CsvSyntax& syn) : node_(node), end_(end), syn_(syn) {
        for (uint32_t c : syn.delimiter) stop_[c] = true;
        stop_[uint8_t('\n')] = stop_[uint8_t('\r')] = true;
        s_ = units_of<T>(node);
    }

    // The fields of the line at p into line (cleared first); returns the position after them,
    // which is at a line end or the end.
    uint32_t values(uint32_t p, std::vector<Cell>& line) {
        line.clear();
        for (;;) {
            Cell v;
            p = single_value(p, &v);
            line.push_back(v);
            if (!delimiter_at(p)) return p;
            p += uint32_t(syn_.delimiter.size());
        }
    }

    bool newline_at(uint32_t p) const { return p < end_ && (s_[p] == '\n' || s_[p] == '\r'); }
    // The position after the line end at p (CRLF, LF or CR).
    uint32_t after_newline(uint32_t p) const {
        if (s_[p] == '\r' && p + 1 < end_ && s_[p + 1] == '\n') return p + 2;
        return p + 1;
    }
    // Whether nothing but line ends lies from p to the end.
    bool only_newlines(uint32_t p) const {
        while (p < end_ && (s_[p] == '\n' || s_[p] == '\r')) p++;
        return p >= end_;
    }

private:
    uint32_t node_, end_;
    const CsvSyntax& syn_;
    const T* s_;
    bool stop_[128] = {};
    std::vector<T> quoted_;

    bool delimiter_at(uint32_t p) const {
        size_t n = syn_.delimiter.size();
        if (end_ - p < n) return false;
        for (size_t k = 0; k < n; k++)
            if (uint32_t(s_[p + k]) != syn_.delimiter[k]) return false;
        return true;
    }

    uint32_t single_value(uint32_t p, Cell* v) {
        if (p < end_ && uint32_t(s_[p]) == syn_.quote) {
            uint32_t q = quoted_value(p);
            if (q != UINT32_MAX && (q >= end_ || delimiter_at(q) || newline_at(q))) {
                uint32_t unit = sizeof(T);
                uint32_t n = string::new_node(quoted_.size() * unit, unit);
                SeriesBuf* b = buf(n);
                if (!quoted_.empty()) std::memcpy(b->data(), quoted_.data(), quoted_.size() * unit);
                b->tail = uint32_t(quoted_.size() * unit);
                set_series(v, TYPE_STRING, n);
                return q;
            }
        }
        // normal-value: up to the delimiter or a line end; a lone character of a longer
        // delimiter belongs to the value.
        uint32_t q = p;
        for (;;) {
            while (q < end_ && !(uint32_t(s_[q]) < 128 && stop_[uint32_t(s_[q])])) q++;
            if (q >= end_ || newline_at(q) || delimiter_at(q)) break;
            q++;
        }
        copy_piece(v, TYPE_STRING, node_, p, q);
        return q;
    }

    // The position after the closing quote of the quoted value at p, its text in quoted_; or
    // UINT32_MAX when the quote never closes.
    uint32_t quoted_value(uint32_t p) {
        quoted_.clear();
        uint32_t q = p + 1;
        for (;;) {
            uint32_t r = q;
            while (r < end_ && uint32_t(s_[r]) != syn_.quote) r++;
            if (r >= end_) return UINT32_MAX;
            quoted_.insert(quoted_.end(), s_ + q, s_ + r);
            if (r + 1 < end_ && uint32_t(s_[r + 1]) == syn_.quote) {
                quoted_.push_back(s_[r]);
                q = r + 2;
                continue;
            }
            return r + 1;
        }
    }
};

// A new block of the cells.
void block_of(Cell* out, const std::vector<Cell>& cells) {
    block::init_cell(out, int64_t(cells.size()));
    block::append_cells(series_node(out), cells.data(), uint32_t(cells.size()));
}

template <typename T>
bool read_csv(const Cell* data, const CsvSyntax& syn, bool strict, bool ignore_empty, bool header, bool flat,
              Cell* result) {
    uint32_t node = series_node(data);
    uint32_t p = string::head_index(data), end = string::total_length(data);
    CsvReader<T> r(node, end, syn);
    std::vector<Cell> line;
    Cell hdr;
    set_none(&hdr);
    if (header) {
        uint32_t q = r.values(p, line);
        if (!r.newline_at(q)) return false;
        q = r.after_newline(q);
        if (q >= end) return false;
        block_of(&hdr, line);
        p = q;
    }
    Cell rows;
    block::init_cell(&rows, 64);
    uint32_t rows_node = series_node(&rows);
    int32_t longest = 0;
    bool first = true;
    auto add_line = [&]() {
        if (ignore_empty && !line.empty() && string::total_length(&line.back()) == 0) line.pop_back();
        int32_t n = int32_t(line.size());
        if (first) {
            longest = n;
            first = false;
        }
        if (strict && longest != n) return false;
        if (n > longest) longest = n;
        if (flat) {
            block::append_cells(rows_node, line.data(), uint32_t(line.size()));
        } else {
            Cell row;
            block_of(&row, line);
            block::append(rows_node, &row);
        }
        return true;
    };
    uint32_t start = p;
    uint32_t added = 0;
    while (!r.only_newlines(p)) {
        p = r.values(p, line);
        if (r.newline_at(p)) p = r.after_newline(p);
        if (!add_line()) return false;
        added++;
    }
    if (added == 0) {
        r.values(start, line);
        if (!add_line()) return false;
    }
    std::vector<Cell> out(3);
    set_integer(&out[0], longest);
    out[1] = hdr;
    out[2] = rows;
    block_of(result, out);
    return true;
}

// csv-read data delimiter quote strict? ignore-empty? header? flat?: [longest header rows],
// the header a block of the first line's fields (none without header?), rows the lines as
// blocks of fields (spliced under flat?); none where the rules must decide.
void csv_read(Cell* args) {
    const Cell* data = &args[0];
    CsvSyntax syn;
    const Cell* dlm = &args[1];
    if (type_of(dlm) == TYPE_CHAR) {
        syn.delimiter.push_back(char_value(dlm));
    } else {
        const SeriesBuf* d = buf(series_node(dlm));
        for (uint32_t k = string::head_index(dlm), n = string::total_length(dlm); k < n; k++)
            syn.delimiter.push_back(string::char_at(d, k));
    }
    syn.quote = char_value(&args[2]);
    auto truthy = [](const Cell* c) { return !(type_of(c) == TYPE_NONE || (type_of(c) == TYPE_LOGIC && c->d1 == 0)); };
    bool ok = !syn.delimiter.empty() && plain_mark(syn.quote);
    for (uint32_t c : syn.delimiter) ok = ok && plain_mark(c) && c != syn.quote;
    Cell result;
    if (ok) {
        bool strict = truthy(&args[3]), ignore_empty = truthy(&args[4]), header = truthy(&args[5]),
             flat = truthy(&args[6]);
        switch (buf(series_node(data))->unit()) {
            case 1: ok = read_csv<uint8_t>(data, syn, strict, ignore_empty, header, flat, &result); break;
            case 2: ok = read_csv<uint16_t>(data, syn, strict, ignore_empty, header, flat, &result); break;
            default: ok = read_csv<uint32_t>(data, syn, strict, ignore_empty, header, flat, &result); break;
        }
    }
    if (ok) args[0] = result;
    else set_none(&args[0]);
}

// ---- to-csv ---------------------------------------------------------------------------------
//
// to-csv-line's work for a record of plain values: each value formed (a float molded, so that
// it reads back the same), its quote characters doubled, and the whole put in quotes when that
// changed its length or it holds one of quotable's characters; the values joined with the
// delimiter; a record that leaves the line empty written as two quotes; a line end after it.
// Forming these values evaluates nothing. Leaves the rest to the function: a value of another
// type, or a quote character that is a letter or beyond ASCII (its search folds case).

bool plain_csv_value(uint32_t t) {
    switch (t) {
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
        case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_CHAR: case TYPE_LOGIC: case TYPE_NONE:
        case TYPE_WORD: case TYPE_MONEY: case TYPE_DATE: case TYPE_TIME: case TYPE_PAIR: case TYPE_TUPLE:
            return true;
        default:
            return false;
    }
}

// csv-line out data delimiter quote quotable: true when the line of data was appended to out.
void csv_line(Cell* args) {
    uint32_t out = series_node(&args[0]);
    const Cell* data = &args[1];
    const Cell* dlm = &args[2];
    uint32_t quote = char_value(&args[3]);
    const Cell* quotable = &args[4];
    uint32_t node = series_node(data);
    uint32_t from = block::head_index(data), n = buf(node)->cell_count();
    bool ok = plain_mark(quote);
    for (uint32_t i = from; ok && i < n; i++) ok = plain_csv_value(type_of(buf(node)->cells() + i));
    if (!ok) {
        set_logic(&args[0], false);
        return;
    }
    uint32_t start = string::total_length(&args[0]);
    Cell scratch;
    string::init_cell(&scratch, 32);
    uint32_t text = series_node(&scratch);
    for (uint32_t i = from; i < n; i++) {
        if (i > from) {
            if (type_of(dlm) == TYPE_CHAR) string::append_char(out, char_value(dlm));
            else string::append_range(out, series_node(dlm), string::head_index(dlm), string::total_length(dlm));
        }
        Cell v = buf(node)->cells()[i];
        string::truncate(text, 0);
        if (type_of(&v) == TYPE_FLOAT) actions::mold_into(&v, text);
        else actions::form_into(&v, text);
        const SeriesBuf* t = buf(text);
        uint32_t len = t->length();
        bool quoted = false;
        for (uint32_t k = 0; k < len && !quoted; k++) {
            uint32_t c = string::char_at(t, k);
            quoted = c == quote || string::bitset_has(quotable, c);
        }
        if (quoted) string::append_char(out, quote);
        uint32_t run = 0;
        for (uint32_t k = 0; k < len; k++) {
            if (string::char_at(buf(text), k) != quote) continue;
            string::append_range(out, text, run, k + 1);
            string::append_char(out, quote);
            run = k + 1;
        }
        string::append_range(out, text, run, len);
        if (quoted) string::append_char(out, quote);
    }
    if (string::total_length(&args[0]) == start) {
        string::append_char(out, quote);
        string::append_char(out, quote);
    }
    string::append_char(out, '\n');
    set_logic(&args[0], true);
}

}  // namespace

void define_text_routines() {
    routines::define("split-text", "series [any-string!] dlm [string! char! bitset!] return: [block!]", split_text);
    routines::define("csv-read",
                     "data [string!] delimiter [char! string!] quote [char!] strict [any-type!] ignore-empty "
                     "[any-type!] header [any-type!] flat [any-type!]",
                     csv_read);
    routines::define("csv-line",
                     "out [string!] data [block!] delimiter [char! string!] quote [char!] quotable [bitset!]",
                     csv_line);
}

}  // namespace zel::library
