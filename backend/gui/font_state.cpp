// A font's state block (see font_state.h).
#include "backend/gui/font_state.h"

#include "core/block.h"
#include "core/collector.h"
#include "core/object.h"
#include "core/symbol.h"
#include "datatypes/scalar/handle.h"

namespace zel::gui {

namespace {

constexpr int32_t STATE_VALUES = 3;

// The font's state block, none when it has no block.
Cell* state_of(Cell* font) {
    if (type_of(font) != TYPE_OBJECT) return nullptr;
    Cell* state = object::field(font, symbol::intern("state"));
    return state && type_of(state) == TYPE_BLOCK ? state : nullptr;
}

// A handle no font has had before in this process.
void new_font_handle(Cell* out) {
    static uint32_t last = 0;
    if (++last == 0) last = 1;
    handle::write_cell(out, last, handle::FONT);
}

// The state block with its three values: made when missing, filled up with none when short.
Cell* full_state(Cell* font) {
    Cell none;
    set_none(&none);
    if (!state_of(font)) {
        Cell* slot = type_of(font) == TYPE_OBJECT ? object::field(font, symbol::intern("state")) : nullptr;
        if (!slot) return nullptr;
        collector::RootedCell fresh;
        block::init_cell(&fresh, STATE_VALUES);
        for (int32_t i = 0; i < STATE_VALUES; i++) block::append(series_node(&fresh), &none);
        // The collector may have run: the field is looked up again.
        if ((slot = object::field(font, symbol::intern("state")))) *slot = *fresh;
    }
    Cell* state = state_of(font);
    // A block positioned past its tail is left as it is.
    if (state && series_head(state) > int32_t(memory::buf(series_node(state))->length())) return nullptr;
    while (state && block::length(state) < STATE_VALUES) {
        block::append(series_node(state), &none);
        state = state_of(font);
    }
    return state;
}

void make_handles(Cell* state) {
    Cell* v = block::head(state);
    new_font_handle(&v[0]);
    if (type_of(&v[2]) != TYPE_HANDLE) new_font_handle(&v[2]);
}

}  // namespace

void use_font(Cell* font) {
    Cell* state = full_state(font);
    if (state && type_of(block::head(state)) != TYPE_HANDLE) make_handles(state);
}

void rebuild_font(Cell* font, int32_t index) {
    // name 0, size 1, style 2, weight 3, angle 4, anti-alias? 6
    if (index < 0 || index > 6 || index == 5) return;
    Cell* state = full_state(font);
    if (!state) return;
    Cell* v = block::head(state);
    for (int32_t i = 0; i < STATE_VALUES; i++) set_none(&v[i]);
    make_handles(state);
}

}  // namespace zel::gui
