// The camera faces' side of the host: the camera module (camera_module.h) is loaded when a
// camera face first asks for its devices, from the file ZEL_QT_CAMERA_MODULE names, beside
// this module, or where the build wrote it. Without it (Qt Multimedia missing) a camera lists
// no device.
#include <QPointer>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "backend/gui/services_api.h"
#include "backend/qt/camera_module.h"
#include "backend/qt/gui_host_internal.h"

namespace zel_gui {

namespace {

// Holds the preview widget opened for each view id; a QPointer turns null when its widget is
// destroyed elsewhere, so every use checks it first.
std::map<uint32_t, QPointer<QWidget>> previews;

// Yields the module's function table only when the library loads, exports zel_qt_camera_api and
// reports the version this host expects; otherwise the library is closed again and null returned.
const ZelQtCameraApi* try_load(const std::string& path) {
    if (path.empty()) return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto entry = reinterpret_cast<const ZelQtCameraApi* (*)()>(dlsym(handle, "zel_qt_camera_api"));
    const ZelQtCameraApi* api = entry ? entry() : nullptr;
    if (!api || api->version != ZEL_QT_CAMERA_API_VERSION) {
        dlclose(handle);
        return nullptr;
    }
    return api;
}

const ZelQtCameraApi* camera_module() {
    // The search runs once, on the first call, and its result is kept for the process's lifetime,
    // null included, so a module that appears later is not seen.
    static const ZelQtCameraApi* api = [] {
        const ZelQtCameraApi* found = nullptr;
        if (const char* named = std::getenv("ZEL_QT_CAMERA_MODULE"); named && *named) found = try_load(named);
        if (!found) {
            // Beside this module.
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(&camera_module), &info) && info.dli_fname) {
                std::string dir = info.dli_fname;
                const size_t slash = dir.rfind('/');
                // The directory keeps its trailing slash; with no slash at all the bare file name
                // is passed, which dlopen looks up on its library search path.
                dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
                found = try_load(dir + "libzel_qt_camera.so");
            }
        }
#ifdef ZEL_QT_CAMERA_MODULE_PATH
        if (!found) found = try_load(ZEL_QT_CAMERA_MODULE_PATH);
#endif
        return found;
    }();
    return api;
}

}  // namespace

int32_t camera_devices(char** names, size_t* size) {
    *names = nullptr;
    *size = 0;
    const ZelQtCameraApi* api = camera_module();
    // -1 tells the caller there is no camera module, as distinct from a count of zero devices.
    if (!api) return -1;
    char* list = nullptr;
    size_t n = 0;
    const int32_t count = api->devices(&list, &n);
    // Copied, so that the runtime frees it with this module's free.
    if (list) {
        auto* out = static_cast<char*>(std::malloc(n + 1));
        if (out) {
            // Copies the byte after the n as well, so the copy ends exactly as the module's list
            // does.
            std::memcpy(out, list, n + 1);
            *names = out;
            *size = n;
        }
        api->free_bytes(list);
    }
    return count;
}

int32_t camera_select(uint32_t view, int32_t index, double* ratio) {
    *ratio = 0;
    const ZelQtCameraApi* api = camera_module();
    // Any preview already open on the view is closed first, so a new selection replaces it, and a
    // negative index only closes.
    auto it = previews.find(view);
    if (it != previews.end()) {
        if (it->second && api) api->close(it->second.data());
        previews.erase(it);
    }
    if (index < 0) return ZEL_CAMERA_OK;
    View* v = find_view(view);
    // Without the view or the module this is reported as no device, not as a failure.
    if (!v || !api) return ZEL_CAMERA_NO_DEVICE;
    void* preview = api->open(v->widget.data(), index, ratio);
    if (!preview) return ZEL_CAMERA_FAILED;
    previews[view] = static_cast<QWidget*>(preview);
    return ZEL_CAMERA_OK;
}

int32_t camera_grab(uint32_t view, int32_t timeout_ms, uint32_t** pixels, int32_t* w, int32_t* h) {
    *pixels = nullptr;
    *w = *h = 0;
    const ZelQtCameraApi* api = camera_module();
    auto it = previews.find(view);
    if (!api || it == previews.end() || !it->second) return 0;
    uint32_t* p = nullptr;
    if (!api->grab(it->second.data(), timeout_ms, &p, w, h)) return 0;
    // Four bytes per pixel: 640 by 480 gives 1,228,800 bytes; an empty frame still allocates one
    // byte, so a successful grab never returns a null pointer.
    const size_t bytes = size_t(*w) * size_t(*h) * 4;
    auto* out = static_cast<uint32_t*>(std::malloc(bytes ? bytes : 1));
    if (out) std::memcpy(out, p, bytes);
    api->free_bytes(p);
    *pixels = out;
    return out ? 1 : 0;
}

}  // namespace zel_gui
