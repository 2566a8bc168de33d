// The GUI backend's routines (backend/gui/platform.def), defined before the front end's source
// runs (library/view_routines.cpp calls define_routines).
#pragma once

namespace zel::gui {

void define_routines();
// Whether the GUI is Qt's: true unless ZEL_GUI_BACKEND=stand-in keeps the front end's
// headless stand-in (view/25-backend-stand-in.zel).
bool qt_selected();

}  // namespace zel::gui
