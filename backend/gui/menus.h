// Menus of faces: the menu block read into entries for the host, a window's menu bar, the
// context menu a right press offers, and the menu event's position.
#pragma once
#include <cstdint>

#include "backend/gui/host_api.h"
#include "core/cell.h"

namespace zel::gui {

// A window's menu bar from its menu facet (none when the facet asks for none): after the
// window is made and when the facet changes.
void apply_menu(uint32_t view, const Cell* face);
// After the handlers of a right press ran: the face's context menu, when it has one, pops up
// at the press. True when it was shown (the press then goes no further).
bool offer_context_menu(const Cell* face, const ZelGuiEvent& press);
// A menu event's offset: the position of the last right press.
void place_menu_event(ZelGuiEvent& record);
// A user's choice in the menu the face shows (its window's bar, or the context menu open):
// the texts of the items from the top, through the window system's input. True when the
// item was clicked.
bool user_menu(const Cell* face, const Cell* path);

}  // namespace zel::gui
