// The requesters' routines: file, folder and font dialogs, and the error box. Each dialog runs
// in the host inside one call; the answer is turned into values here.
#pragma once
#include "core/cell.h"

namespace zel::gui {

// request-file: args are title, name, filter, save?, multi? (the result goes to args[0]).
void request_file(Cell* args);
// request-dir: title, dir, filter, keep?, multi?.
void request_dir(Cell* args);
// request-font: font, selected, mono?.
void request_font(Cell* args);
// The error box (caption, text) when the GUI runs; true when it was shown.
bool show_error_box(const Cell* caption, const Cell* text);

}  // namespace zel::gui
