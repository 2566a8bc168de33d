// The text buffers of the core (see text.h): construction, widening, appending and UTF-8
// conversion.
#include "core/text.h"

#include <cstring>

#include "core/utf8.h"

namespace zel::string {

using memory::buf;

// The byte size is rounded up to whole units, e.g. 10 bytes at unit 4 give 3 units; 0 becomes 16,
// which gives 16 units at unit 1 or 4 at unit 4.
uint32_t new_node(size_t bytes, uint32_t unit) {
    if (bytes == 0) bytes = 16;
    return memory::new_series(bytes / unit + (bytes % unit ? 1 : 0), unit);
}

void init_cell(Cell* c, size_t bytes, uint32_t t) { set_series(c, t, new_node(bytes), 0, 0); }

void init_cell_unit(Cell* c, size_t bytes, uint32_t unit, uint32_t t) {
    set_series(c, t, new_node(bytes, unit), 0, 0);
}

// The head can lie past the tail, so a negative difference is clamped to 0.
int32_t length(const Cell* str) {
    const SeriesBuf* b = buf(series_node(str));
    int32_t n = int32_t(b->length()) - series_head(str);
    return n < 0 ? 0 : n;
}

// Does nothing unless the unit is wider. need also leaves room for one more unit, e.g. 3 code
// points widened from 1 to 2 need 8 bytes.
void widen(uint32_t node, uint32_t unit) {
    SeriesBuf* b = buf(node);
    uint32_t old = b->unit();
    if (unit <= old) return;
    uint32_t n = b->length();
    size_t need = size_t(n) * unit + unit;
    if (b->size < need) b = memory::grow(node, need);
    // Rewrite from the tail backwards so the widened units never overwrite unread ones.
    uint8_t* d = b->data();
    for (uint32_t i = n; i-- > 0;) {
        uint32_t cp = old == 1 ? d[i] : reinterpret_cast<uint16_t*>(d)[i];
        if (unit == 2) reinterpret_cast<uint16_t*>(d)[i] = uint16_t(cp);
        else reinterpret_cast<uint32_t*>(d)[i] = cp;
    }
    // The tail is a byte count, so it is rescaled to the new unit: 3 code points at unit 2 give a
    // tail of 6.
    b->flags = (b->flags & ~F_UNIT_MASK) | unit;
    b->tail = n * unit;
}

// A buffer already wider than 1 byte holds 0x80-0xFF without widening. A 1-byte buffer widens to 2
// for 0xE9 unless decode_rule is set.
void append_char(uint32_t node, uint32_t cp, bool decode_rule) {
    SeriesBuf* b = buf(node);
    uint32_t unit = b->unit();
    // A 1-byte buffer takes 0x80-0xFF only under the decode rule.
    uint32_t want = unit_for(cp, decode_rule || unit > 1);
    if (want > unit) {
        widen(node, want);
        b = buf(node);
    }
    // The buffer is fetched again after widening and after ensure_room, because both can move it.
    b = memory::ensure_room(node, b->unit());
    put_unit(b, b->length(), cp);
    b->tail += b->unit();
}

void write_char(uint32_t node, uint32_t index, uint32_t cp) {
    SeriesBuf* b = buf(node);
    // Always uses the decode rule and leaves the tail unchanged, so index has to lie inside the
    // content.
    if (unit_for(cp, true) > b->unit()) widen(node, unit_for(cp, true));
    put_unit(buf(node), index, cp);
}

void append_ascii(uint32_t node, std::string_view text) {
    SeriesBuf* b = buf(node);
    // A 1-byte buffer takes the bytes in one copy with no per-byte check. A wider buffer takes
    // them one code point at a time.
    if (b->unit() == 1) {
        b = memory::ensure_room(node, text.size());
        std::memcpy(b->tail_ptr(), text.data(), text.size());
        b->tail += uint32_t(text.size());
        return;
    }
    for (char ch : text) append_char(node, uint8_t(ch));
}

// decode reports a length of 1 on failure, so each rejected lead byte becomes one U+FFFD. Example:
// C3 28 gives U+FFFD, then '('.
void append_utf8(uint32_t node, std::string_view text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        // Runs of ASCII go in one copy when the buffer is 1-byte.
        size_t j = i;
        while (j < n && p[j] < 0x80) j++;
        if (j > i) {
            append_ascii(node, std::string_view(text.data() + i, j - i));
            i = j;
            continue;
        }
        size_t len;
        uint32_t cp = utf8::decode(p + i, n - i, len);
        append_char(node, cp == utf8::INVALID ? 0xFFFD : cp, true);
        i += len;
    }
}

uint32_t node_from_utf8(const char* text, size_t len) {
    // The buffer starts at unit 1 with one byte per input byte, which is enough for ASCII input;
    // wider code points make it widen.
    uint32_t node = new_node(len);
    append_utf8(node, std::string_view(text, len));
    return node;
}

void from_utf8(Cell* out, std::string_view text, uint32_t t) {
    uint32_t node = node_from_utf8(text.data(), text.size());
    set_series(out, t, node, 0, 0);
}

std::string node_to_utf8(uint32_t node, uint32_t from, uint32_t count) {
    const SeriesBuf* b = buf(node);
    uint32_t n = b->length();
    // Compares count with n - from rather than adding from + count, so the default UINT32_MAX
    // cannot overflow. Example: n 10, from 3, count 4 encodes code points 3 to 6; from at or past
    // n gives an empty string.
    if (from < n && count < n - from) n = from + count;
    std::string out;
    out.reserve(n > from ? n - from : 0);
    for (uint32_t i = from; i < n; i++) utf8::encode(out, char_at(b, i));
    return out;
}

std::string to_utf8(const Cell* str) {
    int32_t head = series_head(str);
    // A negative head index is read from the buffer start.
    return node_to_utf8(series_node(str), head < 0 ? 0 : uint32_t(head));
}

void append_range(uint32_t node, uint32_t src_node, uint32_t from, uint32_t to) {
    // An empty or reversed range appends nothing. The target is widened first so that every source
    // code point fits.
    if (to <= from) return;
    uint32_t src_unit = buf(src_node)->unit();
    if (src_unit > buf(node)->unit()) widen(node, src_unit);
    SeriesBuf* b = memory::ensure_room(node, size_t(to - from) * buf(node)->unit());
    // The source is fetched after ensure_room, so it stays valid when src_node is the target
    // buffer itself.
    const SeriesBuf* s = buf(src_node);
    uint32_t at = b->length();
    if (s->unit() == b->unit()) {
        std::memcpy(b->data() + size_t(at) * b->unit(), s->data() + size_t(from) * s->unit(),
                    size_t(to - from) * s->unit());
    } else {
        // Here the source is narrower than the target, so each code point is copied one by one
        // into the wider unit.
        for (uint32_t i = from; i < to; i++) put_unit(b, at + (i - from), char_at(s, i));
    }
    b->tail += (to - from) * b->unit();
}

void truncate(uint32_t node, uint32_t index) {
    SeriesBuf* b = buf(node);
    // An index at or past the length leaves the content unchanged.
    if (index < b->length()) b->tail = index * b->unit();
}

void empty_reset(Cell* str) {
    SeriesBuf* b = buf(series_node(str));
    // Only the unit bits and the tail change; the allocated size is kept.
    b->flags = (b->flags & ~F_UNIT_MASK) | 1;
    b->tail = 0;
    set_series_head(str, 0);
}

}  // namespace zel::string
