// The GUI host's second table (backend/gui/services_api.h): menus, dialogs, the error box,
// the camera. Found in the module the host was loaded from.
#pragma once
#include "backend/gui/services_api.h"

namespace zel::gui {

// The table of the started host (starting it when it is not, as host() does: every buffer
// may move); null when the module has none.
const ZelQtGuiServicesApi* services();
// The table when the host runs, else null.
const ZelQtGuiServicesApi* running_services();

}  // namespace zel::gui
