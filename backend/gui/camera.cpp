// Camera faces (see camera.h). The devices are the camera module's (Qt Multimedia); without
// it, or without a device, the list is empty and frames answer none.
#include "backend/gui/camera.h"

#include <cstdio>
#include <memory>
#include <string>

#include "backend/gui/services.h"
#include "backend/gui/views.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/series/image.h"

namespace zel::gui {

namespace {

// How long a frame is waited for.
constexpr int32_t FRAME_WAIT_MS = 3000;

// How many devices there were when a camera face was last made (the indexes selected names).
int32_t device_count = 0;

int32_t list_devices(Cell* names_out) {
    const ZelQtGuiServicesApi* s = services();
    block::init_cell(names_out, 4);
    if (!s) return 0;
    char* names = nullptr;
    size_t size = 0;
    const int32_t n = s->camera_devices(&names, &size);
    std::unique_ptr<char, void (*)(void*)> owned(names, s->free_bytes);
    if (n <= 0) {
        std::fputs("No video capture hardware\n", stderr);
        return 0;
    }
    std::string_view rest(names ? names : "", size);
    for (int32_t i = 0; i < n && !rest.empty(); i++) {
        const size_t end = rest.find('\n');
        Cell name;
        string::from_utf8(&name, rest.substr(0, end));
        block::append(series_node(names_out), &name);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return n;
}

// The device index selected names (0-based), raising cannot-open when it names none; -1 for
// none (the camera closed).
int32_t device_index(const Cell* selected) {
    if (type_of(selected) != TYPE_INTEGER) return -1;
    const int64_t n = int_value(selected);
    if (n < 1 || n > device_count) error::raise(error::ERR_ACCESS_CANNOT_OPEN, selected);
    return int32_t(n - 1);
}

void open_device(uint32_t view, Cell* face, int32_t index) {
    const ZelQtGuiServicesApi* s = services();
    if (!s) return;
    double ratio = 0;
    const int32_t r = s->camera_select(view, index, &ratio);
    if (r != ZEL_CAMERA_OK) {
        if (index >= 0) std::fputs("*** Rozo Error: the camera did not start\n", stderr);
        return;
    }
    // A camera face's ratio member receives the picture's width / height.
    if (Cell* member = object::field(face, symbol::intern("ratio")); member && type_of(member) == TYPE_FLOAT && ratio > 0)
        set_float(member, ratio);
}

}  // namespace

bool is_camera(const Cell* face) {
    static const uint32_t camera = symbol::intern("camera");   // asked of every view made
    const Cell* t = facet(face, words().type);
    return t && type_of(t) == TYPE_WORD && symbol::same_canonical(word_symbol(t), camera);
}

void prepare_camera(Cell* face) {
    collector::RootedCell names;
    device_count = list_devices(&names);
    if (Cell* data = facet(face, words().data)) *data = *names;
    if (const Cell* selected = facet(face, words().selected)) device_index(selected);
}

void open_camera(uint32_t view, Cell* face) {
    const Cell* selected = facet(face, words().selected);
    if (!selected || type_of(selected) != TYPE_INTEGER || device_count == 0) return;
    open_device(view, face, device_index(selected));
}

void update_camera(uint32_t view, Cell* face, uint32_t mask) {
    enum : uint32_t { IMAGE = FACET_CHANGED_IMAGE, SELECTED = FACET_CHANGED_SELECTED };
    if (mask & SELECTED) {
        const Cell* selected = facet(face, words().selected);
        open_device(view, face, selected ? device_index(selected) : -1);
    }
    if (mask & IMAGE) {
        const Cell* image = facet(face, words().image);
        Cell frame;
        if (image && type_of(image) == TYPE_NONE) grab_camera(&frame, face);
    }
}

bool grab_camera(Cell* out, const Cell* face) {
    const uint32_t view = view_of_face(face);
    const ZelQtGuiServicesApi* s = running_services();
    if (!view || !s) return false;
    uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!s->camera_grab(view, FRAME_WAIT_MS, &pixels, &w, &h)) return false;
    std::unique_ptr<uint32_t, void (*)(void*)> owned(pixels, s->free_bytes);
    const uint32_t node = image::from_pixels(uint32_t(w), uint32_t(h), pixels);
    image::init_cell(out, node, uint32_t(w), uint32_t(h));
    if (Cell* image = facet(face, words().image)) *image = *out;
    return true;
}

}  // namespace zel::gui
