// The host's second table (backend/gui/services_api.h): menus, dialogs, the error box, the
// camera and a headless run's screens. Every entry catches everything and does nothing once
// the display went away.
#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "backend/gui/services_api.h"
#include "backend/qt/gui_host_internal.h"

// The platform's native interface, as far as a headless run's screens need it: its first
// virtual function after QObject's answers a named resource of the platform.
class QPlatformNativeInterface : public QObject {
public:
    // The call in set_test_screens goes through the platform object's own table of virtual
    // functions, so only this declaration's place after QObject's virtual functions matters; no
    // definition is given here.
    virtual void* nativeResourceForIntegration(const QByteArray& resource);
};

namespace zel_gui {

// gui_menus.cpp, gui_dialogs.cpp, gui_camera.cpp
void set_menu_bar(uint32_t view, const ZelGuiMenuEntry* entries, int32_t count);
// The wrappers below call these only while usable() holds, and turn any exception they throw into
// a failure answer.
int32_t popup_menu(uint32_t view, const ZelGuiMenuEntry* entries, int32_t count, double x, double y);
int32_t choose_menu_item(uint32_t view, const char* const* path, int32_t depth);
int32_t file_dialog(const ZelGuiFileDialog* spec, ZelGuiDialogAnswer* answer);
int32_t font_dialog(const ZelGuiFontChoice* start, int32_t fixed_pitch, ZelGuiFontChoice* chosen);
void error_box(const char* caption, const char* text);
int32_t camera_devices(char** names, size_t* size);
int32_t camera_select(uint32_t view, int32_t index, double* ratio);
int32_t camera_grab(uint32_t view, int32_t timeout_ms, uint32_t** pixels, int32_t* w, int32_t* h);

namespace {

// Both an application and alive() must hold; when either fails, the wrappers answer their failure
// value without calling in.
bool usable() { return application() && alive(); }

// The offscreen platform takes a new configuration of screens (as its configuration file
// holds them) through its native interface: screens are added, changed and removed as on a
// desktop.
int32_t set_test_screens(const char* json) {
    // Only the offscreen platform is asked. A null text, another platform or no display answers 0.
    if (!usable() || QGuiApplication::platformName() != QLatin1String("offscreen") || !json) return 0;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return 0;
    // The object the platform answers is taken as the class declared above, so the virtual call
    // below reaches its resource lookup.
    auto* native = reinterpret_cast<QPlatformNativeInterface*>(qGuiApp->platformNativeInterface());
    if (!native) return 0;
    using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    // The resource named "setConfiguration" comes back as a plain function pointer; when the
    // platform has none, the answer is 0 and nothing changes.
    auto set = reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"));
    if (!set) return 0;
    set(doc.object(), native);
    return 1;
}

void api_set_menu_bar(uint32_t view, const ZelGuiMenuEntry* e, int32_t n) {
    // Exceptions stop here: a void entry then simply does nothing, and the caller never sees a C++
    // exception.
    try {
        if (usable()) set_menu_bar(view, e, n);
    } catch (...) {
    }
}

int32_t api_popup_menu(uint32_t view, const ZelGuiMenuEntry* e, int32_t n, double x, double y) {
    try {
        return usable() ? popup_menu(view, e, n, x, y) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t api_choose_menu_item(uint32_t view, const char* const* path, int32_t depth) {
    try {
        return usable() ? choose_menu_item(view, path, depth) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t api_file_dialog(const ZelGuiFileDialog* spec, ZelGuiDialogAnswer* answer) {
    *answer = ZelGuiDialogAnswer{};
    try {
        return usable() && spec ? file_dialog(spec, answer) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t api_font_dialog(const ZelGuiFontChoice* start, int32_t fixed, ZelGuiFontChoice* chosen) {
    *chosen = ZelGuiFontChoice{};
    try {
        return usable() ? font_dialog(start, fixed, chosen) : 0;
    } catch (...) {
        return 0;
    }
}

void api_error_box(const char* caption, const char* text) {
    try {
        if (usable()) error_box(caption, text);
    } catch (...) {
    }
}

int32_t api_camera_devices(char** names, size_t* size) {
    *names = nullptr;
    *size = 0;
    try {
        return usable() ? camera_devices(names, size) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t api_camera_select(uint32_t view, int32_t index, double* ratio) {
    *ratio = 0;
    try {
        // Failure here answers ZEL_CAMERA_FAILED, not 0, both without a display and on an
        // exception.
        return usable() ? camera_select(view, index, ratio) : ZEL_CAMERA_FAILED;
    } catch (...) {
        return ZEL_CAMERA_FAILED;
    }
}

int32_t api_camera_grab(uint32_t view, int32_t timeout_ms, uint32_t** pixels, int32_t* w, int32_t* h) {
    *pixels = nullptr;
    *w = *h = 0;
    try {
        return usable() ? camera_grab(view, timeout_ms, pixels, w, h) : 0;
    } catch (...) {
        return 0;
    }
}

int32_t api_set_test_screens(const char* json) {
    try {
        // No usable() check here: set_test_screens makes it itself, together with the platform
        // check.
        return set_test_screens(json);
    } catch (...) {
        return 0;
    }
}

// Frees with std::free, so only memory from malloc, calloc or realloc may be handed back.
void api_free_bytes(void* bytes) { std::free(bytes); }

// Initialised by position: the order must match the fields of ZelQtGuiServicesApi, with the
// version first.
const ZelQtGuiServicesApi services_table = {
    ZEL_QT_GUI_SERVICES_API_VERSION,
    api_set_menu_bar,
    api_popup_menu,
    api_choose_menu_item,
    api_file_dialog,
    api_font_dialog,
    api_error_box,
    api_camera_devices,
    api_camera_select,
    api_camera_grab,
    api_set_test_screens,
    api_free_bytes,
};

}  // namespace

}  // namespace zel_gui

// Exported with C linkage and default visibility; the table it points to is static, so the address
// stays valid for the program's whole run.
extern "C" __attribute__((visibility("default"))) const ZelQtGuiServicesApi* zel_qt_gui_services_api() {
    return &zel_gui::services_table;
}
