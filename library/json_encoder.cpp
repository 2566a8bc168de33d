// The native JSON encoder: what the encoder context's zel-to-json-value writes
// (library/70-json.zel), written straight into the output string's buffer.
//
// By type: none, logic values, integers and floats (percents as their float) as JSON
// literals, a float in the shortest text that reads back as it (its molded text) and a
// non-finite one as null; strings with their escapes; blocks and every other any-block from
// their index as arrays; maps and objects as objects; any other text by its formed text and
// anything else by its molded text, as strings. Nothing here evaluates Zel code, so no
// collection runs: only the output's own buffer moves, when it grows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "core/actions.h"
#include "core/context.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/map.h"
#include "library/json_internal.h"

namespace zel::library::json {

namespace {

using memory::buf;

// Arrays and objects nested deeper than this (a block that holds itself among them) raise
// stack-overflow, as the recursion of the encoder's functions ran out of stack before.
constexpr uint32_t MAX_DEPTH = 2000;

// The output string's buffer, written at its tail; the unit widens when a character needs it.
class Output {
public:
    explicit Output(uint32_t node) : node_(node) { fetch(); }
    ~Output() = default;

    // Writes the tail back into the buffer (before anything else reads the string).
    void sync() { buf(node_)->tail = uint32_t(len_ << shift_); }

    void reserve(size_t n) {
        if (len_ + n > cap_) grow(n);
    }
    void put(uint32_t c) {
        if (c > limit_) widen_for(c);
        reserve(1);
        store(c);
    }
    // ASCII text.
    void put_ascii(std::string_view s) {
        reserve(s.size());
        if (shift_ == 0) {
            std::memcpy(data_ + len_, s.data(), s.size());
            len_ += s.size();
        } else {
            for (char c : s) store(uint8_t(c));
        }
    }
    // n code points, the widest of them widest (0 when S holds no more than the unit 1 does).
    template <typename S>
    void put_run(const S* s, size_t n, uint32_t widest) {
        if (widest > limit_) widen_for(widest);
        reserve(n);
        if (shift_ == 0 && sizeof(S) == 1) {
            std::memcpy(data_ + len_, s, n);
            len_ += n;
        } else {
            for (size_t k = 0; k < n; k++) store(uint32_t(s[k]));
        }
    }

private:
    uint32_t node_;
    uint8_t* data_ = nullptr;
    size_t len_ = 0, cap_ = 0;   // in code points
    uint32_t shift_ = 0;
    uint32_t limit_ = 0xFF;      // the widest code point the unit holds

    void fetch() {
        SeriesBuf* b = buf(node_);
        shift_ = b->unit_shift();
        data_ = b->data();
        len_ = b->tail >> shift_;
        cap_ = b->size >> shift_;
        limit_ = shift_ == 0 ? 0xFF : shift_ == 1 ? 0xFFFF : 0xFFFFFFFF;
    }
    void grow(size_t n) {
        sync();
        SeriesBuf* b = buf(node_);
        size_t need = (len_ + n) << shift_;
        memory::grow(node_, memory::grown_size(b->size, need));
        fetch();
    }
    void widen_for(uint32_t c) {
        sync();
        string::widen(node_, c <= 0xFFFF ? 2 : 4);
        fetch();
    }
    // A code point that fits the unit, in room reserved.
    void store(uint32_t c) {
        switch (shift_) {
            case 0: data_[len_++] = uint8_t(c); break;
            case 1: reinterpret_cast<uint16_t*>(data_)[len_++] = uint16_t(c); break;
            default: reinterpret_cast<uint32_t*>(data_)[len_++] = c; break;
        }
    }
};

class Encoder {
public:
    Encoder(uint32_t output, const Cell* indent, bool ascii) : out_(output), ascii_(ascii) {
        if (type_of(indent) == TYPE_STRING) {
            pretty_ = true;
            indent_ = *indent;
        }
    }
    ~Encoder() { out_.sync(); }

    void value(const Cell* v) {
        uint32_t t = type_of(v);
        switch (t) {
            case TYPE_NONE: out_.put_ascii("null"); return;
            case TYPE_LOGIC: out_.put_ascii(logic_value(v) ? "true" : "false"); return;
            case TYPE_INTEGER: {
                char digits[16];
                auto r = std::to_chars(digits, digits + sizeof digits, int_value(v));
                out_.put_ascii(std::string_view(digits, size_t(r.ptr - digits)));
                return;
            }
            case TYPE_FLOAT: case TYPE_PERCENT: {
                // The molded text; JSON has no NaN or infinities.
                double x = float_value(v);
                if (!std::isfinite(x)) out_.put_ascii("null");
                else out_.put_ascii(float_::format_digits(x, 0, true));
                return;
            }
            case TYPE_STRING: string_value(v); return;
            case TYPE_MAP: map_value(v); return;
            case TYPE_OBJECT: object_value(v); return;
            default: break;
        }
        if (is_any_block_type(t)) return block_value(v);
        // Other texts by their formed text, anything else by its molded text.
        Cell text;
        string::init_cell(&text, 64);
        if (is_text_type(t)) actions::form_into(v, series_node(&text));
        else actions::mold_into(v, series_node(&text));
        string_value(&text);
    }

private:
    Output out_;
    bool ascii_;
    bool pretty_ = false;
    Cell indent_{};
    uint32_t level_ = 0;
    uint32_t depth_ = 0;

    void enter() {
        if (++depth_ > MAX_DEPTH) error::raise(error::ERR_INTERNAL_STACK_OVERFLOW);
        interp::check_native_stack();
    }

    // emit-indent: the indent string indent-level times, after the level changed.
    void put_indent() {
        uint32_t node = series_node(&indent_);
        uint32_t from = string::head_index(&indent_), to = string::total_length(&indent_);
        for (uint32_t k = 0; k < level_; k++) {
            const SeriesBuf* b = buf(node);
            switch (b->unit()) {
                case 1: put_text_run(b->data() + from, to - from); break;
                case 2: put_text_run(reinterpret_cast<const uint16_t*>(b->data()) + from, to - from); break;
                default: put_text_run(reinterpret_cast<const uint32_t*>(b->data()) + from, to - from); break;
            }
        }
    }
    template <typename S>
    void put_text_run(const S* s, size_t n) {
        uint32_t widest = 0;
        if (sizeof(S) > 1)
            for (size_t k = 0; k < n; k++) widest = std::max(widest, uint32_t(s[k]));
        out_.put_run(s, n, sizeof(S) == 1 ? 0 : widest);
    }
    // After "[" or "{": under /pretty a new line one level in.
    void open_lines() {
        if (!pretty_) return;
        out_.put('\n');
        level_++;
        put_indent();
    }
    // Between two values: a comma, under /pretty a new line.
    void separate() {
        out_.put(',');
        if (!pretty_) return;
        out_.put('\n');
        put_indent();
    }
    // Before "]" or "}": under /pretty a new line one level out.
    void close_lines() {
        if (!pretty_) return;
        out_.put('\n');
        level_--;
        put_indent();
    }

    // A character outside normal-chars: its escape, else \u with four upper-case hex digits,
    // else a surrogate pair of those.
    void escape(uint32_t c) {
        const char* e = nullptr;
        switch (c) {
            case '"': e = "\\\""; break;
            case '\\': e = "\\\\"; break;
            case 8: e = "\\b"; break;
            case 12: e = "\\f"; break;
            case 10: e = "\\n"; break;
            case 13: e = "\\r"; break;
            case 9: e = "\\t"; break;
            default: break;
        }
        if (e) return out_.put_ascii(e);
        if (c <= 0xFFFF) return hex4(c);
        hex4(((c - 0x10000) >> 10) + 0xD800);
        hex4(((c - 0x10000) & 1023) + 0xDC00);
    }
    void hex4(uint32_t c) {
        static const char digits[] = "0123456789ABCDEF";
        char t[6] = {'\\', 'u', digits[(c >> 12) & 15], digits[(c >> 8) & 15], digits[(c >> 4) & 15], digits[c & 15]};
        out_.put_ascii(std::string_view(t, 6));
    }

    // normal-chars: under /ascii 32, 33, 35..91 and 93..127; else every character but 0..31,
    // the double quote and the backslash.
    bool is_normal(uint32_t c) const {
        return c >= 32 && c != '"' && c != '\\' && (!ascii_ || c <= 127);
    }

    // A JSON string of n code points: runs of normal characters copied, the others escaped.
    template <typename S>
    void text(const S* s, size_t n) {
        out_.put('"');
        size_t k = 0;
        while (k < n) {
            size_t run = k;
            uint32_t widest = 0;
            while (run < n && is_normal(uint32_t(s[run]))) {
                if (sizeof(S) > 1) widest = std::max(widest, uint32_t(s[run]));
                run++;
            }
            if (run > k) out_.put_run(s + k, run - k, widest);
            if (run == n) break;
            escape(uint32_t(s[run]));
            k = run + 1;
        }
        out_.put('"');
    }
    void string_value(const Cell* str) {
        uint32_t node = series_node(str);
        uint32_t from = string::head_index(str), to = string::total_length(str);
        const SeriesBuf* b = buf(node);
        switch (b->unit()) {
            case 1: text(b->data() + from, to - from); break;
            case 2: text(reinterpret_cast<const uint16_t*>(b->data()) + from, to - from); break;
            default: text(reinterpret_cast<const uint32_t*>(b->data()) + from, to - from); break;
        }
    }
    // A name's UTF-8 spelling as a JSON string.
    void utf8_text(std::string_view s) {
        bool plain = std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
        if (plain) return text(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        Cell str;
        string::from_utf8(&str, s);
        string_value(&str);
    }

    void block_value(const Cell* v) {
        uint32_t node = series_node(v);
        int32_t h = series_head(v);
        uint32_t first = h < 0 ? 0 : uint32_t(h);
        enter();
        if (first >= buf(node)->cell_count()) {
            out_.put_ascii("[]");
            depth_--;
            return;
        }
        out_.put('[');
        open_lines();
        for (uint32_t k = first; k < buf(node)->cell_count(); k++) {
            if (k > first) separate();
            Cell item = buf(node)->cells()[k];
            value(&item);
        }
        close_lines();
        out_.put(']');
        depth_--;
    }

    // A key of a map or object as emit-key-value writes it: an any-word (word, set-word,
    // lit-word, get-word) by its formed text, a string as itself, anything else molded, so
    // an issue or refinement key keeps its # or /.
    void key(const Cell* k) {
        uint32_t t = type_of(k);
        if (t == TYPE_WORD || t == TYPE_SET_WORD) return utf8_text(symbol::spelling(word_symbol(k)));
        if (t == TYPE_STRING) return string_value(k);
        Cell text;
        string::init_cell(&text, 64);
        if (is_any_word_type(t)) {
            Cell w = *k;
            actions::form_into(&w, series_node(&text));
        } else {
            actions::mold_into(k, series_node(&text));
        }
        string_value(&text);
    }
    void key_value(const Cell* k, const Cell* v) {
        key(k);
        out_.put_ascii(pretty_ ? ": " : ":");
        value(v);
    }

    void map_value(const Cell* m) {
        enter();
        if (map::count(m) == 0) {
            out_.put_ascii("{}");
            depth_--;
            return;
        }
        out_.put('{');
        open_lines();
        uint32_t node = series_node(m);
        bool first = true;
        for (uint32_t p = 0; p + 1 < buf(node)->cell_count(); p += 2) {
            Cell k = buf(node)->cells()[p], v = buf(node)->cells()[p + 1];
            if (v.header == 0) continue;   // a removed pair
            if (!first) separate();
            first = false;
            key_value(&k, &v);
        }
        close_lines();
        out_.put('}');
        depth_--;
    }

    void object_value(const Cell* o) {
        uint32_t ctx = object_ctx(o);
        uint32_t n = context::word_count(ctx);
        enter();
        if (n == 0) {
            out_.put_ascii("{}");
            depth_--;
            return;
        }
        out_.put('{');
        open_lines();
        for (uint32_t k = 0; k < n; k++) {
            if (k > 0) separate();
            Cell w;
            object::field_word(&w, ctx, k);
            Cell v;
            object::select_word_value(&v, o, word_symbol(&w));
            key_value(&w, &v);
        }
        close_lines();
        out_.put('}');
        depth_--;
    }
};

}  // namespace

void encode_routine(Cell* args) {
    Cell* output = &args[0];
    Encoder e(series_node(output), &args[2], !is_falsy(&args[3]));
    e.value(&args[1]);
}

}  // namespace zel::library::json
