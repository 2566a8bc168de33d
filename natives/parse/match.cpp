// Matching one rule value against the input at its position: literals on string, binary and
// block input, and the type match of datatype! and typeset! rules.
#include "natives/parse/match.h"

#include <algorithm>
#include <string>

#include "core/actions.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/typeset_bits.h"
#include "datatypes/lexer/lexer.h"

namespace zel::parse {

namespace {

// Whether the code points [from, from + count) of lit_node equal the input units at p (the
// caller checked that they fit).
bool run_equal(const SeriesBuf* in, int32_t p, const SeriesBuf* lit, uint32_t from, uint32_t count, bool fold) {
    for (uint32_t k = 0; k < count; k++) {
        uint32_t a = unit_at(in, uint32_t(p) + k), c = unit_at(lit, from + k);
        if (a != c && (!fold || fold_cp(a) != fold_cp(c))) return false;
    }
    return true;
}

// The UTF-8 bytes of a text run (binary input compares text literals by their UTF-8 form).
std::string utf8_of_run(uint32_t node, uint32_t from, uint32_t count) {
    std::string s;
    const SeriesBuf* b = buf(node);
    for (uint32_t k = 0; k < count; k++) {
        uint32_t cp = unit_at(b, from + k);
        char tmp[4];
        int n = 0;
        if (cp < 0x80) tmp[n++] = char(cp);
        else if (cp < 0x800) { tmp[n++] = char(0xC0 | (cp >> 6)); tmp[n++] = char(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            tmp[n++] = char(0xE0 | (cp >> 12)); tmp[n++] = char(0x80 | ((cp >> 6) & 0x3F)); tmp[n++] = char(0x80 | (cp & 0x3F));
        } else {
            tmp[n++] = char(0xF0 | ((cp >> 18) & 7)); tmp[n++] = char(0x80 | ((cp >> 12) & 0x3F));
            tmp[n++] = char(0x80 | ((cp >> 6) & 0x3F)); tmp[n++] = char(0x80 | (cp & 0x3F));
        }
        s.append(tmp, size_t(n));
    }
    return s;
}

// How a byte folds: a char literal stands for the code point its byte equals and folds as that
// character; the bytes of a text or binary literal fold as ASCII only, since a byte above 0x7F
// is part of a UTF-8 sequence or raw data, and folding it as a Latin-1 letter would make
// different characters equal ("é" is C3 A9, and C3 would equal E3).
enum ByteFold { FOLD_NONE, FOLD_ASCII, FOLD_CODE_POINT };
inline uint32_t fold_byte(uint32_t b, ByteFold f) { return f == FOLD_CODE_POINT ? fold_cp(b) : fold_ascii(b); }

bool bytes_equal(const SeriesBuf* in, int32_t p, const std::string& bytes, ByteFold fold) {
    const uint8_t* d = in->data() + p;
    for (size_t k = 0; k < bytes.size(); k++) {
        uint32_t a = d[k], c = uint8_t(bytes[k]);
        if (a != c && (fold == FOLD_NONE || fold_byte(a, fold) != fold_byte(c, fold))) return false;
    }
    return true;
}

// Matches the literal at the input position p of string input; returns the number of units
// matched, or -1.
int64_t match_text_at(const Walk& w, int32_t p, const Cell* lit) {
    int32_t end = end_index(w);
    const SeriesBuf* in = buf(series_node(w.input));
    uint32_t t = type_of(lit);
    bool fold = folding(w);
    if (t == TYPE_CHAR) {
        if (p >= end) return -1;
        uint32_t a = unit_at(in, uint32_t(p)), c = char_value(lit);
        return (a == c || (fold && fold_cp(a) == fold_cp(c))) ? 1 : -1;
    }
    if (t == TYPE_BITSET) {
        if (p >= end) return -1;
        return bitset_test(lit, unit_at(in, uint32_t(p))) ? 1 : -1;
    }
    if (is_text_literal(t) || t == TYPE_BINARY) {
        // a binary literal's bytes compare as the code points 0-255
        TextRun r = text_run_of(lit);
        int64_t total = int64_t(r.count) + (r.tag ? 2 : 0);
        if (int64_t(p) + total > end) return -1;
        if (r.tag) {
            if (unit_at(in, uint32_t(p)) != '<' || unit_at(in, uint32_t(p + total - 1)) != '>') return -1;
            return run_equal(in, p + 1, buf(r.node), r.from, r.count, fold) ? total : -1;
        }
        return run_equal(in, p, buf(r.node), r.from, r.count, fold) ? total : -1;
    }
    // Any other value matches by its formed text.
    Cell formed;
    actions::form_value(&formed, lit);
    TextRun r = text_run_of(&formed);
    if (int64_t(p) + r.count > end) return -1;
    return run_equal(buf(series_node(w.input)), p, buf(r.node), r.from, r.count, fold) ? int64_t(r.count) : -1;
}

// Matches on binary input; pre, when given, holds the literal's bytes computed once by a loop.
int64_t match_binary_at(const Walk& w, int32_t p, const Cell* lit, const std::string* pre) {
    int32_t end = end_index(w);
    const SeriesBuf* in = buf(series_node(w.input));
    if (type_of(lit) == TYPE_BITSET) {
        if (p >= end) return -1;
        return bitset_test(lit, in->data()[p]) ? 1 : -1;
    }
    std::string own;
    if (!pre) {
        if (!literal_bytes(lit, own)) return -1;
        pre = &own;
    }
    const std::string& bytes = *pre;
    if (int64_t(p) + int64_t(bytes.size()) > end) return -1;
    ByteFold fold = !folding(w) ? FOLD_NONE : type_of(lit) == TYPE_CHAR ? FOLD_CODE_POINT : FOLD_ASCII;
    return bytes_equal(buf(series_node(w.input)), p, bytes, fold) ? int64_t(bytes.size()) : -1;
}

int64_t match_block_at(const Walk& w, int32_t p, const Cell* lit) {
    if (p >= end_index(w)) return -1;
    Cell elem = buf(series_node(w.input))->cells()[p];
    return match_value(&elem, lit, w.case_mode) ? 1 : -1;
}

}  // namespace

TextRun text_run_of(const Cell* lit) {
    uint32_t n = buf(series_node(lit))->length();
    int32_t h = series_head(lit);
    uint32_t from = h < 0 ? 0 : (uint32_t(h) > n ? n : uint32_t(h));
    return TextRun{series_node(lit), from, n - from, type_of(lit) == TYPE_TAG};
}

// The bytes a literal stands for on binary input (text as UTF-8, a tag with its brackets, a char
// as the byte of its code point); false when it stands for none.
bool literal_bytes(const Cell* lit, std::string& out) {
    uint32_t t = type_of(lit);
    if (t == TYPE_BINARY) {
        TextRun r = text_run_of(lit);
        out.assign(reinterpret_cast<const char*>(buf(r.node)->data()) + r.from, r.count);
        return true;
    }
    if (is_text_literal(t)) {
        TextRun r = text_run_of(lit);
        out = utf8_of_run(r.node, r.from, r.count);
        if (r.tag) out = "<" + out + ">";
        return true;
    }
    if (t == TYPE_CHAR) {
        // A char stands for the one byte equal to its code point; a code point beyond a byte
        // equals no byte, so it matches nothing on binary input.
        uint32_t cp = char_value(lit);
        if (cp > 0xFF) return false;
        out.assign(1, char(cp));
        return true;
    }
    if (t == TYPE_INTEGER) {
        int32_t v = int_value(lit);
        if (v < 0 || v > 255) return false;
        out.assign(1, char(v));
        return true;
    }
    Cell formed;
    actions::form_value(&formed, lit);
    TextRun r = text_run_of(&formed);
    out = utf8_of_run(r.node, r.from, r.count);
    return true;
}

// `parse/match-value`: the comparison used on block input.
bool match_value(const Cell* elem, const Cell* lit, int case_mode) {
    uint32_t t = type_of(lit);
    int32_t op;
    if (t == TYPE_LIT_WORD || t == TYPE_LIT_PATH) op = case_mode == 2 ? actions::OP_STRICT_LIT : actions::OP_EQUAL_LIT;
    else op = case_mode == 2 ? actions::OP_STRICT_EQUAL : actions::OP_EQUAL;
    return actions::compare(elem, lit, op);
}

// Matches a literal at position p of the current input: units matched, or -1.
int64_t match_at(const Walk& w, int32_t p, const Cell* lit, const std::string* pre) {
    switch (w.kind) {
        case IN_BLOCK: return match_block_at(w, p, lit);
        case IN_BINARY: return match_binary_at(w, p, lit, pre);
        default: return match_text_at(w, p, lit);
    }
}

// The literal match step: moves past a match and sets the match flag.
void literal_match(Walk& w, const Cell* lit) {
    int32_t p = pos(w);
    if (p >= end_index(w)) {
        uint32_t t = type_of(lit);
        w.match = w.kind == IN_STRING && (t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL) &&
                  text_run_of(lit).count == 0;
        return;
    }
    int64_t n = match_at(w, p, lit);
    w.match = n >= 0;
    if (n > 0) set_pos(w, p + n);
}

// The type match of a datatype! or typeset! rule.
void type_match(Walk& w, const Cell* rule) {
    if (w.kind == IN_STRING) error::raise(error::ERR_SCRIPT_PARSE_UNSUPPORTED);
    if (at_end(w)) { w.match = false; return; }
    uint32_t et;
    int32_t p = pos(w);
    if (w.kind == IN_BLOCK) {
        et = type_of(buf(series_node(w.input))->cells() + p);
        bool hit = type_of(rule) == TYPE_DATATYPE ? et == datatype_value(rule) : typeset_bits::has(rule, et);
        w.match = hit;
        if (hit) set_pos(w, p + 1);
        return;
    }
    // Binary input: one value scanned from the bytes at the position (`parse/match-datatype-binary`).
    const SeriesBuf* b = buf(series_node(w.input));
    std::string bytes(reinterpret_cast<const char*>(b->data()) + p, size_t(end_index(w) - p));
    lexer::Options opt;
    opt.one_value = true;
    Cell* scanned = stack::push_unset();
    size_t stop = 0;
    // bad syntax is no match: the lexer's error stops here
    uint32_t level = stack::capture([&] {
        lexer::transcode(scanned, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), opt, &stop);
    });
    et = level == stack::LEVEL_NONE ? type_of(scanned) : 0;
    stack::drop(1);
    bool hit = et != 0 && et != TYPE_UNSET && stop > 0 &&
               (type_of(rule) == TYPE_DATATYPE ? et == datatype_value(rule) : typeset_bits::has(rule, et));
    w.match = hit;
    if (hit) set_pos(w, p + int64_t(std::min<size_t>(stop, bytes.size())));
}

}  // namespace zel::parse
