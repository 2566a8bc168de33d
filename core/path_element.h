// One element of a plain path read: a block's position by an integer, an object's field by a
// word. Shared by the walker's path reads and compiled code's path operands, which must agree
// on what is read where.
#pragma once

#include "core/cell.h"
#include "core/context.h"
#include "core/memory.h"

namespace zel {

// The cell that element `el` reads in `v`, or nullptr where a plain read stops: another kind
// of value or element, a position outside the block, a missing field, or self.
inline const Cell* plain_path_element(const Cell* v, const Cell* el) {
    const uint32_t vt = type_of(v), et = type_of(el);
    if (vt == TYPE_BLOCK && et == TYPE_INTEGER) {
        if (series_head(v) >= 0 && int_value(el) >= 1) {
            SeriesBuf* b = memory::buf(series_node(v));
            uint64_t at = uint64_t(series_head(v)) + uint64_t(int_value(el)) - 1;
            if (at < b->cell_count()) return b->cells() + at;
        }
    } else if (vt == TYPE_OBJECT && et == TYPE_WORD) {
        uint32_t ctx = object_ctx(v);
        if (word_context(el) != ctx || word_index(el) != -1) {   // not self
            int32_t k = context::index_of(ctx, word_symbol(el), true);
            if (k >= 0) return context::value_at(ctx, k);
        }
    }
    return nullptr;
}

}  // namespace zel
