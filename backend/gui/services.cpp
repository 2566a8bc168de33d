// Finding the host's second table (see services.h): the module that holds the host's first
// table is opened again by its file name, and asked for the other symbol.
#include "backend/gui/services.h"

#include <dlfcn.h>

#include "backend/gui/host.h"

namespace zel::gui {

namespace {

const ZelQtGuiServicesApi* find_table(const ZelQtGuiApi& host_table) {
    Dl_info info{};
    if (!dladdr(&host_table, &info) || !info.dli_fname) return nullptr;
    // Loaded already: this only takes another reference.
    void* module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<const ZelQtGuiServicesApi* (*)()>(dlsym(module, "zel_qt_gui_services_api"));
    const ZelQtGuiServicesApi* t = entry ? entry() : nullptr;
    return t && t->version == ZEL_QT_GUI_SERVICES_API_VERSION ? t : nullptr;
}

const ZelQtGuiServicesApi* table = nullptr;
bool looked = false;

}  // namespace

const ZelQtGuiServicesApi* services() {
    const ZelQtGuiApi& h = host();
    if (!looked) {
        looked = true;
        table = find_table(h);
    }
    return table;
}

const ZelQtGuiServicesApi* running_services() { return running_host() ? services() : nullptr; }

}  // namespace zel::gui
