// The block operations of the core (see block_ops.h): molding and forming the cells of a
// block, deep copies, the word search of specs and objects.
#include "core/block_ops.h"

#include "core/actions.h"
#include "core/block.h"
#include "core/cycle_stack.h"
#include "core/interrupt.h"
#include "core/symbol.h"
#include "core/text.h"

namespace zel::block_ops {

using memory::buf;

// Writes a block's cells into a string buffer by form or mold, copies a value deeply, and finds
// words in a block. Form and mold walk the cells from the head index under a cycle::Scope on the
// block's node, call each cell's own type handler and pass a character budget along, which every
// handler and separator lowers. copy_deep picks a copy handler by type and asks it for a deep
// copy. find_word_index scans for a word by symbol, and find_word returns the cell that follows
// that word.
int32_t form_body(const Cell* block_in, uint32_t b, const Cell* part, int32_t limit) {
    Cell block = *block_in;
    // When the marker call reports true, no cells are formed and the budget comes back unchanged.
    if (cycle::emit_marker(&block, b, limit, false)) return limit;
    uint32_t node = series_node(&block);
    cycle::Scope scope(node);
    uint32_t h = block::head_index(&block);
    for (uint32_t i = h; i < buf(node)->length(); i++) {
        // The budget stops the loop only when part is given; without part, limit may go below zero
        // and forming goes on.
        if (part && limit < 1) break;
        // A form of a huge or deeply shared block can be stopped by the user.
        interrupt::poll();
        // A space separates cells unless the buffer already ends in a tab or line break: 1 and "a"
        // form as "1 a". Each space costs one from the budget.
        if (i > h) {
            SeriesBuf* sb = buf(b);
            uint32_t n = sb->length();
            uint32_t last = n ? string::char_at(sb, n - 1) : 0;
            if (last != '\t' && last != '\n' && last != '\r') {
                string::append_char(b, ' ');
                limit--;
            }
        }
        Cell v = buf(node)->cells()[i];
        limit = actions::get<actions::FormFn>(type_of(&v), ACT_FORM)(&v, b, part, limit);
    }
    return limit;
}

int32_t mold_body_part(const Cell* block_in, uint32_t b, bool only, bool all, bool flat, const Cell* part,
                       int32_t limit, int32_t indent) {
    Cell block = *block_in;
    uint32_t node = series_node(&block);
    cycle::Scope scope(node);
    uint32_t h = block::head_index(&block);
    bool closing = false;
    for (uint32_t i = h; i < buf(node)->length(); i++) {
        // Returning here also skips the closing line break and indent.
        if (part && limit < 1) return limit;
        interrupt::poll();
        Cell v = buf(node)->cells()[i];
        bool first = (i == h);
        // A new-line cell breaks the line and indents. When it is the first cell and only is off,
        // the indent grows and the body later closes on its own line. With only on, the first cell
        // gets the indent but no line break.
        if (!flat && has_new_line(&v)) {
            if (first && !only) {
                indent++;
                closing = true;
            }
            if (!(first && only)) {
                string::append_char(b, '\n');
                limit--;
            }
            limit = cycle::emit_indent(b, indent, limit);
        } else if (!first) {
            string::append_char(b, ' ');
            limit--;
        }
        // Nested values are always molded with only off.
        limit = actions::get<actions::MoldFn>(type_of(&v), ACT_MOLD)(&v, b, false, all, flat, part, limit, indent);
    }
    if (closing) {
        indent--;
        string::append_char(b, '\n');
        // The minus one counts the closing line break.
        limit = cycle::emit_indent(b, indent, limit - 1);
    }
    return limit;
}

int32_t mold_body(const Cell* block, uint32_t buffer, bool only, bool all, bool flat, int32_t limit,
                  int32_t indent) {
    // A negative limit means no limit, and no part is passed.
    return mold_body_part(block, buffer, only, all, flat, nullptr, limit < 0 ? 0x7FFFFFFF : limit, indent);
}

void copy_deep(Cell* out, const Cell* value) {
    Cell v = *value;
    uint32_t t = type_of(&v);
    // Every any-block copies as a block! does; another series by its own copy, or else by the
    // shared series copy (the handler of series!), an image! not at all.
    actions::CopyFn fn = nullptr;
    // An any-block uses block!'s copy handler. An image! or any other type with no handler is
    // copied as a plain cell.
    if (is_any_block_type(t)) fn = actions::handler_of(TYPE_BLOCK, ACT_COPY);
    else if (is_series_type(t)) {
        fn = actions::handler_of(t, ACT_COPY);
        if (!fn && t != TYPE_IMAGE) fn = actions::handler_of(TYPE_SERIES, ACT_COPY);
    }
    if (fn) fn(out, &v, nullptr, true, nullptr);
    else *out = v;
}

int32_t find_word_index(const Cell* block, uint32_t symbol, bool strict) {
    SeriesBuf* b = buf(series_node(block));
    uint32_t len = b->length();
    // When strict is off, the canonical symbols of both sides are compared.
    uint32_t want = strict ? symbol : symbol::canonical(symbol);
    for (uint32_t i = block::head_index(block); i < len; i++) {
        const Cell* c = &b->cells()[i];
        uint32_t t = type_of(c);
        if (t != TYPE_WORD && t != TYPE_SET_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD) continue;
        uint32_t s = strict ? word_symbol(c) : symbol::canonical(word_symbol(c));
        if (s == want) return int32_t(i);
    }
    return -1;
}

Cell* find_word(const Cell* block, uint32_t symbol, bool strict) {
    int32_t i = find_word_index(block, symbol, strict);
    SeriesBuf* b = buf(series_node(block));
    // Returns nullptr when the word is missing or is the buffer's last cell: in [a: 1 b:], looking
    // up b gives nullptr.
    return i >= 0 && uint32_t(i) + 1 < b->length() ? &b->cells()[i + 1] : nullptr;
}

}  // namespace zel::block_ops
