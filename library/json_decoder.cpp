// The native JSON decoder: the decoder context's rules (library/70-json.zel) done in one pass
// over the input's code units. It builds what the rules' actions build (an object as a map!
// of its names and values, an array as a block!, strings, numbers as `load` reads their text,
// logic values and none) and records mark, last-lf and line-ct where the rules record them,
// so that the error text of bad input stays the rules'.
//
// The rules' parse gives up at the first thing that does not fit: every rule that fails inside
// a value makes each enclosing rule fail in turn, and what they try on the way back changes
// nothing the error reports. So the decoder stops at the first misfit too. What the rules
// raise (a bad escape, a number the lexer refuses) is raised here in the same order, at the
// end of the string or number concerned.
//
// Values are kept in a work block (rooted) until their array or object closes, which then
// gets a series of its exact size. Nothing here evaluates Zel code, but the tracer sees an
// error raised while an object's name is tried as a word (as `to word!` would raise it) and
// may run a collection then: after that call the input's units are fetched again.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/collector.h"
#include "core/cycle_stack.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/map.h"
#include "datatypes/lexer/lexer.h"
#include "library/json_internal.h"

namespace zel::library::json {

namespace {

using memory::buf;

// Nesting deeper than this is refused with script/parse-stack, as the rules' parse refuses
// it: whatever loads can then be molded, copied and compared by the walkers that keep the
// blocks they are inside on the cycle stack.
constexpr uint32_t MAX_DEPTH = cycle::MAX_DEPTH - 1;

// Numbers this long are no float text for the lexer: `load` of them raises its syntax error.
constexpr size_t LONGEST_NUMBER = 312;

inline bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

// The decoder's not-word-char charset, and word-1st (which also leaves out the digits and the
// apostrophe).
bool is_not_word_char(uint32_t c) {
    switch (c) {
        case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{':
        case '}': case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n':
        case ' ': case '\t': case '\r': case '<': case '>':
            return true;
        default:
            return false;
    }
}
bool is_word_1st(uint32_t c) { return !is_not_word_char(c) && !is_digit(c) && c != '\''; }

void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The key the rules emit for an object's name: the word `to word!` makes of it when the whole
// name matches [word-1st any word-char], the conversion succeeds and the word forms as the
// name again. False when the name stays a string. May run a collection (see above).
bool name_as_word(const std::vector<uint32_t>& name, Cell* out) {
    if (name.empty() || !is_word_1st(name[0])) return false;
    for (size_t k = 1; k < name.size(); k++)
        if (is_not_word_char(name[k])) return false;
    std::string text;
    for (uint32_t c : name) append_utf8(text, c);
    Cell loaded;
    // As `attempt`: any error means no word.
    if (!stack::attempt([&] { lexer::load_utf8(&loaded, text); })) return false;
    if (type_of(&loaded) != TYPE_BLOCK || block::length(&loaded) != 1) return false;
    Cell w = *block::head(&loaded);
    if (!is_all_word_type(type_of(&w))) return false;
    if (symbol::spelling(word_symbol(&w)) != text) return false;
    w.header = TYPE_WORD;
    *out = w;
    return true;
}

// The unit a text needs for its widest code point.
inline uint32_t unit_for(uint32_t widest) { return widest <= 0xFF ? 1 : widest <= 0xFFFF ? 2 : 4; }

// A new string! of n code points read by get(k), stored in the unit widest needs.
template <typename Get>
void make_string(Cell* out, size_t n, uint32_t widest, Get get) {
    uint32_t unit = unit_for(widest);
    uint32_t node = string::new_node(n * unit, unit);
    SeriesBuf* b = buf(node);
    uint8_t* d = b->data();
    switch (unit) {
        case 1: for (size_t k = 0; k < n; k++) d[k] = uint8_t(get(k)); break;
        case 2: for (size_t k = 0; k < n; k++) reinterpret_cast<uint16_t*>(d)[k] = uint16_t(get(k)); break;
        default: for (size_t k = 0; k < n; k++) reinterpret_cast<uint32_t*>(d)[k] = get(k); break;
    }
    b->tail = uint32_t(n * unit);
    set_series(out, TYPE_STRING, node, 0, 0);
}

// Names met before, by their text as it stands in the input (names without escapes only):
// whether each became a word, and which. Direct-mapped, so that a document of many distinct
// names keeps it small.
template <typename T>
class NameCache {
public:
    static constexpr size_t LONGEST = 64;
    struct Entry {
        std::vector<T> text;
        Cell word;
        bool is_word = false;
        bool used = false;
    };
    Entry* find(const T* s, size_t n, uint32_t hash) {
        Entry& e = slots_[hash % SLOTS];
        // (An empty name compares without memcmp, whose pointers may not be null.)
        if (!e.used || e.text.size() != n || (n && std::memcmp(e.text.data(), s, n * sizeof(T)) != 0)) return nullptr;
        return &e;
    }
    void put(const T* s, size_t n, uint32_t hash, bool is_word, const Cell& word) {
        Entry& e = slots_[hash % SLOTS];
        e.text.assign(s, s + n);
        e.word = word;
        e.is_word = is_word;
        e.used = true;
    }
    static uint32_t hash_of(const T* s, size_t n) {
        uint32_t h = 2166136261u;
        for (size_t k = 0; k < n; k++) h = (h ^ uint32_t(s[k])) * 16777619u;
        return h;
    }

private:
    static constexpr size_t SLOTS = 256;
    Entry slots_[SLOTS];
};

// Stops a run of string characters: the double quote, the backslash and the controls.
struct StopTable {
    bool stop[256];
    constexpr StopTable() : stop() {
        for (int c = 0; c < 32; c++) stop[c] = true;
        stop[uint8_t('"')] = stop[uint8_t('\\')] = true;
    }
};
constexpr StopTable STOPS;

template <typename T>
class Decoder {
public:
    Decoder(const Cell* input, uint32_t work) : node_(series_node(input)), work_(work) {
        i_ = string::head_index(input);
        end_ = string::total_length(input);
        // Until a newline or a value moves them, both stand where the input stands.
        mark = last_lf = uint32_t(series_head(input));
        refetch();
    }

    uint32_t mark = 0, last_lf = 0, line_ct = 1;

    // True when the whole input is one JSON value: it is then the work block's only cell.
    bool run() {
    value:
        // json-value: ws*, one of the alternatives, mark after it, ws*.
        ws();
        if (i_ >= end_) return false;
        switch (uint32_t(s_[i_])) {
            case '{':
                open(true);
                ws();
                if (at('}')) {
                    i_++;
                    close();
                    goto after;
                }
                goto property;
            case '[':
                open(false);
                ws();
                if (at(']')) {
                    i_++;
                    close();
                    goto after;
                }
                goto value;
            case '"':
                if (!string_literal(false)) return false;
                goto after;
            case 't':
                if (!literal("true")) return false;
                push_logic(true);
                goto after;
            case 'f':
                if (!literal("false")) return false;
                push_logic(false);
                goto after;
            case 'n':
                if (!literal("null")) return false;
                push_none();
                goto after;
            default:
                if (!number()) return false;
                goto after;
        }
    property:
        // json-name: ws* string-literal ws* ":" (the key is emitted), then json-value.
        ws();
        if (!at('"') || !string_literal(true)) return false;
        ws();
        if (!at(':')) return false;
        i_++;
        goto value;
    after:
        mark = i_;
        ws();
        if (opens_.empty()) return i_ == end_;
        // sep: [ws* "," ws*] before the next property or value, else the closing bracket.
        if (at(',')) {
            i_++;
            ws();
            if (opens_.back().object) goto property;
            goto value;
        }
        if (at(opens_.back().object ? '}' : ']')) {
            i_++;
            close();
            goto after;
        }
        return false;
    }

private:
    struct Open {
        bool object;
        uint32_t first;   // the work block's length when it opened
    };

    uint32_t node_;       // the input's buffer
    const T* s_ = nullptr;
    uint32_t i_ = 0, end_ = 0;
    uint32_t work_;
    std::vector<Open> opens_;
    std::vector<uint32_t> text_;
    NameCache<T> names_;

    void refetch() { s_ = reinterpret_cast<const T*>(buf(node_)->data()); }
    bool at(uint32_t c) const { return i_ < end_ && uint32_t(s_[i_]) == c; }

    void ws() {
        while (i_ < end_) {
            uint32_t c = uint32_t(s_[i_]);
            if (c == ' ' || c == '\t' || c == '\r') {
                i_++;
            } else if (c == '\n') {
                i_++;
                mark = last_lf = i_;
                line_ct++;
            } else {
                break;
            }
        }
    }

    bool literal(std::string_view word) {
        if (end_ - i_ < word.size()) return false;
        for (size_t k = 0; k < word.size(); k++)
            if (uint32_t(s_[i_ + k]) != uint32_t(uint8_t(word[k]))) return false;
        i_ += uint32_t(word.size());
        return true;
    }

    uint32_t work_length() const { return buf(work_)->cell_count(); }
    void push(const Cell& v) { block::append(work_, &v); }
    void push_logic(bool v) {
        Cell c;
        set_logic(&c, v);
        push(c);
    }
    void push_none() {
        Cell c;
        set_none(&c);
        push(c);
    }

    // An object or array opens: its values gather at the work block's tail.
    void open(bool object) {
        if (opens_.size() >= MAX_DEPTH) error::raise(error::ERR_SCRIPT_PARSE_STACK);
        i_++;
        opens_.push_back({object, work_length()});
    }

    // The innermost object or array closes: its values leave the work block for a series of
    // their own (an object's names and values become a map).
    void close() {
        Open o = opens_.back();
        opens_.pop_back();
        uint32_t n = work_length() - o.first;
        uint32_t node = block::new_node(n);
        SeriesBuf* w = buf(work_);
        SeriesBuf* b = buf(node);
        std::memcpy(b->cells(), w->cells() + o.first, size_t(n) * sizeof(Cell));
        b->tail = n * uint32_t(sizeof(Cell));
        w->tail = o.first * uint32_t(sizeof(Cell));
        Cell v;
        if (o.object) map::adopt_cells(&v, node);
        else set_series(&v, TYPE_BLOCK, node, 0, 0);
        push(v);
    }

    // string-literal at a double quote: the text up to the closing quote, its escapes
    // decoded, pushed as a string (as a name: as the key the rules emit for it). False when
    // the literal does not close or holds a control character or a malformed escape.
    bool string_literal(bool name) {
        uint32_t first = i_ + 1, j = first, widest = 0;
        bool escaped = false;
        for (;;) {
            if constexpr (sizeof(T) == 1) {
                while (j < end_ && !STOPS.stop[s_[j]]) j++;
            } else {
                while (j < end_) {
                    uint32_t c = uint32_t(s_[j]);
                    if (c < 256 && STOPS.stop[c]) break;
                    if (c > widest) widest = c;
                    j++;
                }
            }
            if (j >= end_) return false;
            uint32_t c = uint32_t(s_[j]);
            if (c == '"') break;
            if (c != '\\' || j + 1 >= end_) return false;
            uint32_t e = uint32_t(s_[j + 1]);
            if (e == 'u') {
                if (hex4_at(s_, end_, j + 2) < 0) return false;
                j += 6;
            } else if (e == '"' || e == 't' || e == '\\' || e == '/' || e == 'n' || e == 'r' || e == 'b' ||
                       e == 'f') {
                j += 2;
            } else {
                return false;
            }
            escaped = true;
        }
        if constexpr (sizeof(T) == 1) widest = 0xFF;
        const T* text = s_ + first;
        size_t n = j - first;
        i_ = j + 1;
        auto raw = [text](size_t k) { return uint32_t(text[k]); };
        if (escaped) {
            text_.clear();
            if (!unescape_units(text, n, text_, widest)) {
                // unescape raises with the text as it stood between the quotes.
                Cell as_read;
                make_string(&as_read, n, max_of(text, n), raw);
                error::raise(error::ERR_SCRIPT_INVALID_DATA, &as_read);
            }
        }
        if (name) {
            push_name(text, n, escaped);
            return true;
        }
        Cell v;
        if (escaped) make_string(&v, text_.size(), widest, [this](size_t k) { return text_[k]; });
        else make_string(&v, n, widest, raw);
        push(v);
        return true;
    }

    static uint32_t max_of(const T* s, size_t n) {
        uint32_t m = 0;
        for (size_t k = 0; k < n; k++) m = std::max(m, uint32_t(s[k]));
        return m;
    }

    // Pushes the key of a name whose text (n units at text) has been read; when escaped, its
    // decoded code points are in text_.
    void push_name(const T* text, size_t n, bool escaped) {
        uint32_t hash = 0;
        bool cached = !escaped && n <= NameCache<T>::LONGEST;
        if (cached) {
            hash = NameCache<T>::hash_of(text, n);
            if (auto* e = names_.find(text, n, hash)) {
                if (e->is_word) {
                    push(e->word);
                } else {
                    Cell v;
                    make_string(&v, n, max_of(text, n), [text](size_t k) { return uint32_t(text[k]); });
                    push(v);
                }
                return;
            }
        }
        if (!escaped) text_.assign(text, text + n);
        uint32_t at = uint32_t(text - s_);
        Cell word;
        bool is_word = name_as_word(text_, &word);
        // The name's conversion may have collected: the input's units are fetched again.
        refetch();
        text = s_ + at;
        if (cached) names_.put(text, n, hash, is_word, word);
        if (is_word) {
            push(word);
            return;
        }
        uint32_t widest = 0;
        for (uint32_t c : text_) widest = std::max(widest, c);
        Cell v;
        make_string(&v, text_.size(), widest, [this](size_t k) { return text_[k]; });
        push(v);
    }

    // numeric-literal: [opt "-" int opt frac opt exp], each optional part taken only when it
    // is whole; the text is read as `load` reads it. False when no int follows the sign.
    bool number() {
        uint32_t first = i_, j = i_;
        bool negative = at('-');
        if (negative) j++;
        if (j < end_ && uint32_t(s_[j]) == '0') {
            j++;
        } else if (j < end_ && uint32_t(s_[j]) >= '1' && uint32_t(s_[j]) <= '9') {
            while (j < end_ && is_digit(uint32_t(s_[j]))) j++;
        } else {
            return false;
        }
        bool integral = true;
        if (j + 1 < end_ && uint32_t(s_[j]) == '.' && is_digit(uint32_t(s_[j + 1]))) {
            j += 2;
            while (j < end_ && is_digit(uint32_t(s_[j]))) j++;
            integral = false;
        }
        if (j < end_ && (uint32_t(s_[j]) == 'e' || uint32_t(s_[j]) == 'E')) {
            uint32_t k = j + 1;
            if (k < end_ && (uint32_t(s_[k]) == '+' || uint32_t(s_[k]) == '-')) k++;
            if (k < end_ && is_digit(uint32_t(s_[k]))) {
                while (k < end_ && is_digit(uint32_t(s_[k]))) k++;
                j = k;
                integral = false;
            }
        }
        i_ = j;
        Cell v;
        size_t n = j - first;
        if (integral) {
            // An integer literal of at most ten digits that fits 32 bits is an integer!.
            size_t digits = n - (negative ? 1 : 0);
            if (digits <= 10) {
                int64_t x = 0;
                for (uint32_t k = first + (negative ? 1 : 0); k < j; k++) x = x * 10 + (uint32_t(s_[k]) - '0');
                if (negative ? x <= 2147483648LL : x <= 2147483647LL) {
                    set_integer(&v, int32_t(negative ? -x : x));
                    push(v);
                    return true;
                }
            }
        }
        char text[LONGEST_NUMBER + 1];
        std::string longer;
        char* t = text;
        if (n > LONGEST_NUMBER) {
            longer.resize(n);
            t = longer.data();
        }
        for (size_t k = 0; k < n; k++) t[k] = char(s_[first + k]);
        if (n <= LONGEST_NUMBER) {
            // Every other number is a float literal: `load` reads the double it stands for.
            set_float(&v, float_::from_text(t, t + n, nullptr));
        } else {
            // What `load` makes of a text the float syntax refuses (it raises).
            Cell loaded;
            lexer::load_utf8(&loaded, std::string_view(t, n));
            v = block::length(&loaded) == 1 ? *block::head(&loaded) : loaded;
        }
        push(v);
        return true;
    }
};

template <typename T>
bool decode_with(const Cell* input, uint32_t work, Cell* positions) {
    Decoder<T> d(input, work);
    bool ok = d.run();
    // [mark last-lf line-ct] as the rules leave them: positions in the input, a count.
    SeriesBuf* b = buf(series_node(positions));
    Cell* c = b->cells();
    c[0] = *input;
    set_series_head(&c[0], int32_t(d.mark));
    c[1] = *input;
    set_series_head(&c[1], int32_t(d.last_lf));
    set_integer(&c[2], int32_t(d.line_ct));
    b->tail = 3 * uint32_t(sizeof(Cell));
    return ok;
}

}  // namespace

void decode_routine(Cell* args) {
    Cell* input = &args[0];
    Cell work;
    block::init_cell(&work, 64);
    collector::RootGuard keep_work(&work);
    Cell positions;
    block::init_cell(&positions, 3);
    collector::RootGuard keep_positions(&positions);
    bool ok;
    switch (buf(series_node(input))->unit()) {
        case 1: ok = decode_with<uint8_t>(input, series_node(&work), &positions); break;
        case 2: ok = decode_with<uint16_t>(input, series_node(&work), &positions); break;
        default: ok = decode_with<uint32_t>(input, series_node(&work), &positions); break;
    }
    if (ok) block::append(series_node(&args[1]), block::at(series_node(&work), 0));
    args[0] = positions;
}

}  // namespace zel::library::json
