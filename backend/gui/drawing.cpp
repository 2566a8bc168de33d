// Where the draw dialect draws (see drawing.h).
#include "backend/gui/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "backend/gui/draw_dialect.h"
#include "backend/gui/events.h"
#include "backend/gui/host.h"
#include "backend/gui/text_box.h"
#include "backend/gui/views.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/text.h"
#include "datatypes/scalar/point.h"
#include "datatypes/series/image.h"
#include "datatypes/series/series.h"

namespace zel::gui {

namespace {

// A size facet in whole pixels (0 for none).
void size_of(const Cell* face, int32_t& w, int32_t& h) {
    w = h = 0;
    const Cell* s = facet(face, words().size);
    if (!s) return;
    double x = 0, y = 0;
    if (type_of(s) == TYPE_PAIR) x = pair_x(s), y = pair_y(s);
    else if (type_of(s) == TYPE_POINT2D) x = point::component(s, 0), y = point::component(s, 1);
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    w = int32_t(std::clamp(std::lround(x), 0l, long(image::MAX_SIDE)));
    h = int32_t(std::clamp(std::lround(y), 0l, long(image::MAX_SIDE)));
}

bool is_kind_drawn(int32_t kind) { return kind == ZEL_VIEW_WINDOW || kind == ZEL_VIEW_PANEL || kind == ZEL_VIEW_BASE; }

// The face's own painting before its draw block: its colour when clear (a view paints its own
// background), its image stretched over its size, and unless it is a window its text at its
// top-left in its font, in the font's colour or the window text colour.
void paint_face(const draw::Target& t, const Cell* face, bool window, bool clear) {
    if (clear) {
        uint32_t argb = 0;
        const Cell* c = facet(face, words().color);
        const bool has = c && draw::read_color(c, argb);
        t.api->clear(t.canvas, has, argb);
    }
    int32_t w, h;
    size_of(face, w, h);
    const Cell* img = facet(face, words().image);
    if (img && type_of(img) == TYPE_IMAGE && series_node(img)) {
        const uint32_t node = series_node(img);
        ZelDrawImage d{};
        d.source = ZelDrawPixels{image::buffer_pixels(node), int32_t(image::buffer_width(node)),
                                 int32_t(image::buffer_height(node)), node == t.image_node};
        d.sw = d.source.width;
        d.sh = d.source.height;
        d.dw = w;
        d.dh = h;
        t.api->image(t.canvas, &d);
    }
    if (window) return;
    // Its text in its box: a rich-text face's with its styles (a bad styles block shows none),
    // another's in its paragraph's alignment, centred by default.
    TextBoxSpec box;
    uint32_t bad_node = 0, bad_index = 0;
    if (read_text_box(face, box, bad_node, bad_index) != TextBoxRead::OK) return;
    if (!box.box.font.has_color) {
        box.box.font.has_color = 1;
        box.box.font.color = 0xFF000000u | info().text_color;
    }
    t.api->text_box(t.canvas, 0, 0, &box.box);
}

}  // namespace

void draw_on_image(Cell* image, const Cell* commands) {
    if (!image::width_of(image) || !image::height_of(image)) return;
    // No commands: nothing to draw, and the image is left as it is, unchanged for its owner.
    if (type_of(commands) == TYPE_BLOCK && block::length(commands) == 0) return;
    Cell img = *image, cmds = *commands;
    collector::RootGuard keep_image(&img);
    collector::RootGuard keep_commands(&cmds);
    const ZelQtGuiApi& h = host();   // may start the front end: buffers move
    const uint32_t node = series_node(&img);
    if (!node) return;
    uint32_t* pixels = image::lock_pixels(&img, true);
    ZelDrawCanvas* canvas = h.canvas_on_image(pixels, int32_t(image::buffer_width(node)), int32_t(image::buffer_height(node)));
    if (!canvas) error::raise(error::ERR_INTERNAL_NO_MEMORY);
    draw::do_draw(draw::Target{h.canvas, canvas, node}, &cmds, false);
    // The owners hear that the whole image changed.
    series::notify_owner(&img, series::Change::POKE, nullptr, -1, -1);
}

namespace {
// The views of rich-text faces drawn again and not painted yet, and whether their styles held.
struct LaidOut {
    uint32_t view;
    bool ok;
};
std::vector<LaidOut> laid_out_unpainted;
}  // namespace

void note_painted_layouts() {
    if (laid_out_unpainted.empty()) return;
    std::vector<LaidOut> painted;
    painted.swap(laid_out_unpainted);
    for (const LaidOut& p : painted) {
        const ViewRecord* r = find_record(p.view);
        if (!r) continue;
        // note_laid_out allocates: the face is held apart from the record, which may move.
        Cell face = r->face;
        collector::RootGuard keep(&face);
        note_laid_out(&face, p.ok);
    }
}

void refresh_face_drawing(const Cell* face, uint32_t view) {
    const ViewRecord* r = find_record(view);
    const ZelQtGuiApi* h = running_host();
    if (!r || !h || !is_kind_drawn(r->kind)) return;
    const Cell* commands = facet(face, words().draw);
    const bool block = commands && type_of(commands) == TYPE_BLOCK;
    // A base or rich-text face without a draw block still shows its text.
    const Cell* text = facet(face, words().text);
    const bool shows_text = r->kind == ZEL_VIEW_BASE && text && type_of(text) == TYPE_STRING;
    // A base or rich-text face without a draw block has a drawing event on which its handlers
    // draw over it (draw-face).
    if (r->kind == ZEL_VIEW_BASE && !block) queue_drawing_event(view);
    if (!block && !shows_text) return h->set_view_drawing(view, 0, nullptr);
    int32_t w, hgt;
    size_of(face, w, hgt);
    ZelDrawCanvas* canvas = h->canvas_for_view(w, hgt);
    if (!canvas) return;
    Cell f = *face, cmds;
    if (block) cmds = *commands;
    else set_none(&cmds);
    collector::RootGuard keep_face(&f);
    collector::RootGuard keep_commands(&cmds);
    const bool window = r->kind == ZEL_VIEW_WINDOW;
    // A rich-text face's handles tell what its drawing lays out, once its view paints.
    if (is_rich_text(&f)) {
        TextBoxSpec box;
        uint32_t bad_node = 0, bad_index = 0;
        const TextBoxRead read = read_text_box(&f, box, bad_node, bad_index);
        if (read != TextBoxRead::NO_TEXT) laid_out_unpainted.push_back({view, read == TextBoxRead::OK});
    }
    draw::do_draw(
        draw::Target{h->canvas, canvas, 0}, &cmds, true,
        [&](const draw::Target& t) { paint_face(t, &f, window, false); },
        [&] { h->set_view_drawing(view, 0, canvas); });
}

void draw_over_face(const Cell* face, uint32_t view, const Cell* commands) {
    const ViewRecord* r = find_record(view);
    const ZelQtGuiApi* h = running_host();
    if (!r || !h || !is_kind_drawn(r->kind)) return;
    int32_t w, hgt;
    size_of(face, w, hgt);
    ZelDrawCanvas* canvas = h->canvas_for_view(w, hgt);
    if (!canvas) return;
    Cell cmds = *commands;
    collector::RootGuard keep_commands(&cmds);
    draw::do_draw(draw::Target{h->canvas, canvas, 0}, &cmds, true, {}, [&] { h->set_view_drawing(view, 1, canvas); });
}

bool draw_face_to_image(Cell* out, const Cell* face, uint32_t view) {
    const ViewRecord* r = find_record(view);
    const Cell* commands = facet(face, words().draw);
    if (!r || r->kind != ZEL_VIEW_BASE || !commands || type_of(commands) != TYPE_BLOCK) return false;
    int32_t w, h;
    size_of(face, w, h);
    if (!w || !h) {
        image::init_cell(out, 0, uint32_t(w), uint32_t(h));
        return true;
    }
    Cell f = *face, cmds = *commands;
    collector::RootGuard keep_face(&f);
    collector::RootGuard keep_commands(&cmds);
    const ZelQtGuiApi& host_api = host();
    const uint32_t node = image::new_buffer(uint32_t(w), uint32_t(h));
    Cell img;
    image::init_cell(&img, node, uint32_t(w), uint32_t(h));
    collector::RootGuard keep_image(&img);
    uint32_t* pixels = image::lock_pixels(&img, true);
    // Fully transparent white: where the face has no colour and nothing is drawn, the image
    // shows what the cleared face shows.
    std::fill(pixels, pixels + size_t(w) * size_t(h), 0x00FFFFFFu);
    ZelDrawCanvas* canvas = host_api.canvas_on_image(pixels, w, h);
    if (!canvas) error::raise(error::ERR_INTERNAL_NO_MEMORY);
    draw::do_draw(draw::Target{host_api.canvas, canvas, node}, &cmds, true,
                  [&](const draw::Target& t) { paint_face(t, &f, false, true); });
    *out = img;
    return true;
}

}  // namespace zel::gui
