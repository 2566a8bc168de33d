// The GUI host module, loaded and started on the first GUI use (backend/gui/host_api.h).
//
// Nothing here runs at start-up: a process that never opens a window, asks for a screen or
// measures a text never maps Qt. The first call that needs the platform loads the module,
// hands the clipboard over to it, starts the application and, when the front end has not
// started yet (system/view/screens is none), runs system/view/platform/init.
#pragma once
#include "backend/gui/host_api.h"

namespace zel::gui {

// The started host, starting it when it is not; raises an error when it cannot start (the
// module or Qt's platform is missing). May evaluate Zel code (the front end's start): every
// buffer may move.
const ZelQtGuiApi& host();
// The host when it runs, else null: for calls that have nothing to do without it.
const ZelQtGuiApi* running_host();
// What the host told at its start.
const ZelGuiInfo& info();

}  // namespace zel::gui
