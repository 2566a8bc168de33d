// The block cell operations of the core (see block.h).
#include "core/block.h"

#include <cstring>
#include <vector>

namespace zel::block {

using memory::buf;

namespace {

// True when p points into the data area of the node's buffer.
bool points_into(uint32_t node, const Cell* p) {
    SeriesBuf* b = buf(node);
    return p >= b->cells() && p < b->cells() + b->capacity();
}

}  // namespace

void append_cells(uint32_t node, const Cell* first, uint32_t count) {
    if (count == 0) return;
    if (points_into(node, first)) {
        std::vector<Cell> tmp(first, first + count);
        append_cells(node, tmp.data(), count);
        return;
    }
    SeriesBuf* b = memory::ensure_room(node, size_t(count) * sizeof(Cell));
    std::memcpy(b->cell_tail(), first, size_t(count) * sizeof(Cell));
    b->tail += count * uint32_t(sizeof(Cell));
}

void insert_cells(uint32_t node, uint32_t index, const Cell* first, uint32_t count) {
    if (count == 0) return;
    if (points_into(node, first)) {
        std::vector<Cell> tmp(first, first + count);
        insert_cells(node, index, tmp.data(), count);
        return;
    }
    SeriesBuf* b = memory::ensure_room(node, size_t(count) * sizeof(Cell));
    uint32_t len = b->length();
    if (index > len) index = len;
    Cell* c = b->cells();
    std::memmove(c + index + count, c + index, size_t(len - index) * sizeof(Cell));
    std::memcpy(c + index, first, size_t(count) * sizeof(Cell));
    b->tail += count * uint32_t(sizeof(Cell));
}

uint32_t copy_node(const Cell* b) {
    return memory::copy_range(series_node(b), head_index(b), uint32_t(length(b)));
}

// Reads a comparator's answer: true puts x first; false and none put x after y; a number is
// three-way; anything else puts x first.
int32_t comparator_answer(const Cell* r) {
    switch (type_of(r)) {
        case TYPE_LOGIC: return logic_value(r) ? -1 : 1;
        case TYPE_NONE: return 1;
        case TYPE_INTEGER: return int_value(r) < 0 ? -1 : int_value(r) > 0 ? 1 : 0;
        case TYPE_FLOAT: {
            double d = float_value(r);
            return d < 0 ? -1 : d > 0 ? 1 : 0;
        }
        default: return -1;
    }
}

}  // namespace zel::block
