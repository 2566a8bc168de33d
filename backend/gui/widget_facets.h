// The facets a native control shows beyond its geometry, text and colour (data, selected,
// image, options), written into the control, and the control's state read back into the face
// when the user acts, before the event that reports it.
#pragma once
#include <cstdint>

#include "backend/gui/host_api.h"
#include "core/cell.h"

namespace zel::gui {

// Bits of the change mask (state/2) that set_widget_facets applies.
enum : uint32_t {
    FACET_IMAGE = 16,
    FACET_SIZE = 4,
    FACET_DATA = 128,
    FACET_VISIBLE = 512,
    FACET_SELECTED = 1024,
    FACET_PANE = 16384,
    FACET_OPTIONS = 4096,
};

// Writes the facets of the mask's bits into the face's control. At make-view, mask is every
// bit (the type's set-up). May change the face's facets as the control's rules say (a
// tab-panel's selected clamped, a scroller's page, a page of a tab-panel fitted to it).
void set_widget_facets(uint32_t id, int32_t kind, Cell* face, uint32_t mask, bool made);

// Writes what a record carries of its control (ZEL_GUI_TAKE_DATA, _SELECTED, _TEXT, _FOCUS)
// into the face (held in a rooted cell by the caller).
void take_widget_state(Cell* face, const ZelGuiEvent& r);

// A text-list's, drop-list's or drop-down's items when count values of its data from index
// (from 0) are about to be removed: its items without them. The face's selected follows its
// item: it moves back over the items removed before it, and names none when its own item goes.
// False when the face is of no such type, or its data is no block.
bool remove_list_items(uint32_t id, int32_t kind, Cell* face, int32_t index, int32_t count);

// Shows the page of a tab-panel at index (from 0) and hides its other pages.
void show_tab_page(Cell* tab_panel, int32_t index);

}  // namespace zel::gui
