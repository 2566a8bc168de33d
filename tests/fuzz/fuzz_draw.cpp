// Feeds random blocks to the draw dialect. The first byte picks the canvas (bit 0 set: the
// QPainter canvas onto a small image, clear: the recording canvas), paint mode (bit 1) and
// system/view/silent? (bit 2); the rest is loaded as Zel source and walked as a draw block.
// The block's words may name the harness's images, font, colours and a face, so that every
// argument form can be reached. Draw errors are expected; crashes, hangs, reads past a block
// and sanitizer reports are not. The image drawn on keeps its size, and a drawing always
// ends its canvas, also after an error.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/gui/draw_dialect.h"
#include "tests/support/draw_recording.h"
#include "backend/qt/gui_canvas.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/stack.h"
#include "datatypes/series/image.h"
#include "fuzz_support.h"
#include "datatypes/lexer/lexer.h"

using namespace zel;

namespace {

// The values the blocks may name. `system/view/silent?` is set by the mode byte.
constexpr std::string_view DEFINITIONS = R"(
    fz-img: make image! reduce [5x4 255.0.0]
    fz-empty: make image! 0x0
    fz-font: make font! [name: "DejaVu Sans" size: 9 style: [bold underline] color: 0.0.255]
    fz-red: 255.0.0
    fz-clear: 0.0.0.255
    fz-face: make face! [text: "f" color: 1.2.3 size: 6x4]
)";

constexpr int32_t SIDE_X = 12, SIDE_Y = 9;

void set_silent(bool on) {
    fuzz::run_guarded([&] {
        Cell* code = stack::push_none();
        lexer::load_utf8(code, on ? "system/view/silent?: true" : "system/view/silent?: false");
        interp::eval_block(code, false);
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Text needs an application for its fonts; nothing is shown.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    fuzz::init_runtime();
    fuzz::define_once(DEFINITIONS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t mode;
    if (!fuzz::take_mode(data, size, mode)) return 0;
    const bool on_image = mode & 1, paint = mode & 2, silent = mode & 4;
    set_silent(silent);
    fuzz::run_guarded([&] {
        Cell* commands = stack::push_none();
        lexer::load_utf8(commands, std::string_view(reinterpret_cast<const char*>(data), size));
        if (!on_image) {
            gui::draw::Recording rec;
            stack::capture([&] {
                gui::draw::do_draw(gui::draw::Target{&gui::draw::Recording::api(), rec.canvas(), 0}, commands, paint);
            });
            if (!rec.ended()) std::abort();
            return;
        }
        const uint32_t node = image::new_buffer(SIDE_X, SIDE_Y);
        Cell* img = stack::push_none();
        image::init_cell(img, node, SIDE_X, SIDE_Y);
        uint32_t* pixels = image::lock_pixels(img, true);
        ZelDrawCanvas* canvas = zel_qt_canvas_on_image(pixels, SIDE_X, SIDE_Y);
        if (!canvas) std::abort();
        stack::capture([&] { gui::draw::do_draw(gui::draw::Target{zel_qt_canvas_api(), canvas, node}, commands, paint); });
        if (image::buffer_width(node) != SIDE_X || image::buffer_height(node) != SIDE_Y) std::abort();
    });
    return 0;
}
