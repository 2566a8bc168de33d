// The GUI backend's routines (backend/gui/platform.def): each checks and converts its
// arguments, calls one operation of the views, the events or the host, and sets its result.
//
// They reach the front end as two blocks of word and routine pairs, gui-platform-routines (in
// system/view/platform's order) and gui-backend-routines, which view/26-backend.zel takes into
// the `gui` context and system/view/platform; the globals are then unset. Routines that have
// nothing to do before the GUI runs (the null handle, the no-wait loop, a view's end) never
// start Qt.
#include "backend/gui/routines.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backend/gui/dialogs.h"
#include "backend/gui/draw_dialect.h"
#include "backend/gui/drawing.h"
#include "backend/gui/events.h"
#include "backend/gui/font_state.h"
#include "backend/gui/host.h"
#include "backend/gui/menus.h"
#include "backend/gui/services.h"
#include "backend/gui/text_box.h"
#include "backend/gui/views.h"
#include "backend/gui/widget_facets.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/ownership.h"
#include "core/routines.h"
#include "core/symbol.h"
#include "core/text.h"
#include "core/word.h"
#include "datatypes/event/event.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/image.h"
#include "datatypes/series/series.h"
#include "datatypes/lexer/lexer.h"
#include "platform/environment.h"

namespace zel::gui {

// The routines' bodies, apart from the operations of the same names they call.
namespace body {

namespace {

uint32_t sym(const char* s) { return symbol::intern(s); }

bool is_type_word(const Cell* face, const char* type) {
    const Cell* t = facet(face, words().type);
    return t && (type_of(t) == TYPE_WORD || type_of(t) == TYPE_LIT_WORD) && symbol::same_canonical(word_symbol(t), sym(type));
}

// The view id a handle! names (a window handle), 0 for the null handle and others.
uint32_t view_of_handle(const Cell* h) {
    return type_of(h) == TYPE_HANDLE && handle::subtype_of(h) == handle::WINDOW ? handle::cell_value(h) : 0;
}

void set_tuple3(Cell* out, uint32_t rgb) {
    const uint8_t b[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    tuple::write_cell(out, b, 3);
}

// ---- system/view/platform ----

void make_null_handle(Cell* args) { handle::write_cell(&args[0], 0, handle::PLAIN); }

void fetch_all_screens(Cell* args) {
    const ZelQtGuiApi& h = host();
    std::vector<ZelGuiScreen> list(8);
    int32_t n = h.screens(list.data(), int32_t(list.size()));
    if (n > int32_t(list.size())) {
        list.resize(size_t(n));
        n = h.screens(list.data(), n);
    }
    collector::RootedCell out;
    block::init_cell(&out, int64_t(n) * 4);
    const uint32_t node = series_node(&out);
    for (int32_t i = 0; i < n && i < int32_t(list.size()); i++) {
        Cell v;
        set_pair(&v, list[size_t(i)].x, list[size_t(i)].y);
        block::append(node, &v);
        set_pair(&v, list[size_t(i)].width, list[size_t(i)].height);
        block::append(node, &v);
        set_float(&v, list[size_t(i)].scale);
        block::append(node, &v);
        handle::write_cell(&v, list[size_t(i)].id, handle::MONITOR);
        block::append(node, &v);
    }
    args[0] = *out;
}

void get_current_screen(Cell* args) { handle::write_cell(&args[0], host().current_screen(), handle::MONITOR); }

void get_screen_size(Cell* args) {
    ZelGuiScreen primary{};
    if (host().screens(&primary, 1) < 1 || primary.scale <= 0) return set_pair(&args[0], 0, 0);
    // The resolution in device-independent units: pixels × 96 / DPI, cut to whole units as
    // the screen faces' sizes are (1366 pixels at 120 DPI are 1092 units, not 1093).
    const int64_t dpi = std::max<int64_t>(1, std::llround(primary.scale * 96.0));
    set_pair(&args[0], int32_t(int64_t(primary.width) * 96 / dpi), int32_t(int64_t(primary.height) * 96 / dpi));
}

void size_text(Cell* args) {
    const Cell* face = &args[0];
    const Cell* value = &args[1];
    const Cell* text = nullptr;
    if (type_of(value) == TYPE_STRING) text = value;
    else if (type_of(value) == TYPE_NONE) text = facet(face, words().text);
    else error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(value));
    if (!text || type_of(text) != TYPE_STRING) return set_none(&args[0]);
    const std::string utf8 = string::to_utf8(text);
    // The face's font: its name (cut to its limit), size (0: the default), style words and weight.
    draw::FontSpec font;
    if (const Cell* f = facet(face, words().font); !f || !draw::read_font(f, font)) font = draw::FontSpec{};
    const ZelQtGuiApi& h = host();
    double w = 0, hgt = 0;
    h.measure_text(&font.font, utf8.data(), utf8.size(), &w, &hgt);
    point2D::write_cell(&args[0], w, hgt);
}

// A series tells its owner of a change twice, before it with the action's word and after it with
// the word's past form (series.h: the even entries of Change are the words told before).
bool told_before_change(const Cell* action) {
    if (type_of(action) != TYPE_WORD) return false;
    for (int c = int(series::Change::CLEAR); c <= int(series::Change::TRIMMED); c += 2)
        if (symbol::same_canonical(word_symbol(action), sym(series::change_word(series::Change(c))))) return true;
    return false;
}

// Whether the face's pending changes (the integer of its state block) hold its draw block's:
// update_view then draws it again.
bool draw_change_pending(const Cell* face) {
    const Cell* state = facet(face, words().state);
    if (!state || type_of(state) != TYPE_BLOCK || block::length(state) < 2) return false;
    const Cell* mask = block::head(state) + 1;
    return type_of(mask) == TYPE_INTEGER && (uint32_t(int_value(mask)) & FACET_CHANGED_DRAW);
}

void on_change_facet(Cell* args) {
    Cell owner = args[0];
    const Cell* word = &args[1];
    // A draw block is drawn once per change, from the block as it is after it: the notice
    // given before the change leaves the face (and its pending changes) for the one after.
    const bool draw_block = symbol::same_canonical(word_symbol(word), words().draw);
    if (draw_block && told_before_change(&args[3])) return set_unset(&args[0]);
    const bool drawn_by_update = draw_block && draw_change_pending(&owner);
    // A change inside a pane's series: the faces that came in were shown in the owner (their
    // views made) by the front end; here they are stacked in the pane's order. Any other facet
    // updates its owner as a whole.
    if (!symbol::same_canonical(word_symbol(word), words().pane)) gui::update_view(&owner);
    else if (type_of(&args[3]) == TYPE_WORD && type_of(&args[5]) == TYPE_INTEGER && type_of(&args[6]) == TYPE_INTEGER)
        gui::pane_changed(&owner, word_symbol(&args[3]), int_value(&args[5]), int_value(&args[6]));
    // Values about to leave a list's data (told before they go) leave its items now: the
    // data read as a whole would still hold them. A replayed removal (show) carries a copy of
    // the values gone, not the data, which the update above took as it is.
    const Cell* target = &args[2];
    const Cell* data = facet(&owner, words().data);
    if (symbol::same_canonical(word_symbol(word), words().data) && type_of(&args[3]) == TYPE_WORD &&
        is_any_block_type(type_of(target)) && data && is_any_block_type(type_of(data)) &&
        series_node(target) == series_node(data) && type_of(&args[5]) == TYPE_INTEGER && type_of(&args[6]) == TYPE_INTEGER) {
        const uint32_t action = word_symbol(&args[3]);
        if (symbol::same_canonical(action, sym("remove")) || symbol::same_canonical(action, sym("clear")) ||
            symbol::same_canonical(action, sym("take")))
            if (const uint32_t id = view_of_face(&owner))
                remove_list_items(id, find_record(id)->kind, &owner, int_value(&args[5]), int_value(&args[6]));
    }
    // A change inside the draw block draws the face again (once: update_view has when the
    // change was pending there).
    if (draw_block && !drawn_by_update)
        if (uint32_t id = view_of_face(&owner)) refresh_face_drawing(&owner, id);
    set_unset(&args[0]);
}

void update_text(Cell* args) {
    Cell face = args[0];
    refresh_text(&face);
    set_none(&args[0]);
}

void update_font(Cell* args) {
    if (type_of(&args[1]) == TYPE_INTEGER) rebuild_font(&args[0], int_value(&args[1]));
    set_none(&args[0]);
}
void update_para(Cell* args) {
    Cell face = args[0];
    gui::update_para(&face);
    set_none(&args[0]);
}
// A scroller! object changed (flags: the index of the word that changed): the scroll bar of its
// face follows. The position alone, the page and range, the bar shown or hidden, or all of them.
void update_scroller(Cell* args) {
    const Cell* scroller = &args[0];
    const int32_t changed = int_value(&args[1]);
    auto number = [&](const char* name, double fallback) {
        const Cell* v = object::field(scroller, sym(name));
        if (!v) return fallback;
        if (type_of(v) == TYPE_INTEGER) return double(int_value(v));
        if (type_of(v) == TYPE_FLOAT) return float_value(v);
        return fallback;
    };
    auto truthy = [&](const char* name) {
        const Cell* v = object::field(scroller, sym(name));
        return v && type_of(v) != TYPE_NONE && !(type_of(v) == TYPE_LOGIC && !logic_value(v));
    };
    const Cell* face = object::field(scroller, sym("parent"));
    const uint32_t view = face && type_of(face) == TYPE_OBJECT ? view_of_face(face) : 0;
    const ZelQtGuiApi* h = running_host();
    if (view && h) {
        ZelGuiWidgetValue w{};
        w.i[0] = truthy("vertical?") ? 1 : 2;
        switch (changed) {
        case 0: w.i[1] = 1; break;            // position
        case 1: case 3: w.i[1] = 2; break;    // page-size, max-size
        case 4: w.i[1] = 4; break;            // visible?
        default: w.i[1] = 1 | 2; break;
        }
        w.i[2] = truthy("visible?");
        w.d[0] = number("min-size", 1);
        w.d[1] = number("max-size", w.d[0]);
        w.d[2] = number("page-size", 1);
        w.d[3] = number("position", w.d[0]);
        h->set_widget(view, ZEL_WIDGET_SCROLL, &w);
    }
    set_none(&args[0]);
}

void destroy_view(Cell* args) {
    Cell face = args[0];
    const bool empty = logic_value(&args[1]);
    gui::destroy_view(&face);
    if (empty) loop_view_destroyed();
    set_none(&args[0]);
}

void detach_image(Cell* args) {
    ownership::drop_owner(&args[0]);
    set_none(&args[0]);
}

void update_view(Cell* args) {
    Cell value = args[0];
    if (type_of(&value) == TYPE_BLOCK) {
        // Every value is checked before any view changes.
        const Cell* v = block::head(&value);
        for (int32_t i = 0, n = block::length(&value); i < n; i++)
            if (type_of(&v[i]) != TYPE_OBJECT) error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(&v[i]));
        collector::RootGuard keep(&value);
        for (int32_t i = 0; i < block::length(&value); i++) {
            Cell face = block::head(&value)[i];
            gui::update_view(&face);
        }
    } else if (type_of(&value) == TYPE_OBJECT) {
        if (!is_type_word(&value, "screen")) gui::update_view(&value);
    } else {
        error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(&value));
    }
    set_none(&args[0]);
}

void refresh_window(Cell* args) {
    if (const ZelQtGuiApi* h = running_host())
        if (uint32_t id = view_of_handle(&args[0])) h->repaint(id, 0);
    set_unset(&args[0]);
}

// The face painted anew and at once: a drawn face's drawing is made again, a base or
// rich-text face without a draw block has its drawing event now (its handlers draw over it),
// then the widget repaints.
void redraw(Cell* args) {
    if (running_host())
        if (uint32_t id = view_of_face(&args[0])) {
            Cell face = args[0];
            collector::RootGuard keep(&face);
            refresh_face_drawing(&face, id);
            draw_now(id);
            if (const ZelQtGuiApi* again = running_host()) again->repaint(id, 1);
        }
    set_unset(&args[0]);
}

// A window shown now (not one already on its screen) gives the keys to the face its selected
// holds, when that face lies in it: a face chosen before the window had its controls (set-focus
// in a layout) gets them once they exist.
void show_window(Cell* args) {
    if (uint32_t id = view_of_handle(&args[0])) {
        ZelGuiWidgetValue shown{};
        const bool was_shown = host().get_widget(id, ZEL_WIDGET_SHOWN, &shown) && shown.i[0];
        host().show_window(id);
        const ViewRecord* r = find_record(id);
        if (!was_shown && r && r->kind == ZEL_VIEW_WINDOW) {
            const Cell* selected = facet(&r->face, words().selected);
            const uint32_t target = selected && type_of(selected) == TYPE_OBJECT ? view_of_face(selected) : 0;
            if (const ZelQtGuiApi* h = running_host(); h && target && target != id && window_of_view(target) == id) {
                ZelGuiWidgetValue w{};
                h->set_widget(target, ZEL_WIDGET_FOCUS, &w);
            }
        }
    }
    set_none(&args[0]);
}

void make_view(Cell* args) {
    Cell face = args[0];
    collector::RootGuard keep(&face);
    const uint32_t parent = view_of_handle(&args[1]);
    const uint32_t id = gui::make_view(&face, parent);
    // A view that could not be made has the null handle.
    handle::write_cell(&args[0], id, id ? handle::WINDOW : handle::PLAIN);
}

// The image comes back, drawn on.
void draw_image(Cell* args) { gui::draw_on_image(&args[0], &args[1]); }

void draw_face(Cell* args) {
    // Only on the face whose drawing event runs: outside it there is no paint to draw into.
    if (uint32_t id = view_of_face(&args[0]); id && id == drawing_event_view()) draw_over_face(&args[0], id, &args[1]);
    set_unset(&args[0]);
}

void do_event_loop(Cell* args) { set_logic(&args[0], do_events(logic_value(&args[0]))); }

void exit_event_loop(Cell* args) {
    exit_loop();
    set_unset(&args[0]);
}

void request_font(Cell* args) { gui::request_font(args); }
void request_file(Cell* args) { gui::request_file(args); }
void request_dir(Cell* args) { gui::request_dir(args); }

void text_box_metrics(Cell* args) { gui::text_box_metrics(args); }

// Where input methods are told a face's caret is: [offset size] in the face, or none.
void caret_box(Cell* args) {
    const uint32_t id = view_of_face(&args[0]);
    const ZelQtGuiApi* h = running_host();
    double r[4];
    if (!id || !h || !h->caret_rect(id, r)) return set_none(&args[0]);
    collector::RootedCell out;
    block::init_cell(&out, 2);
    Cell v;
    set_pair(&v, int32_t(r[0]), int32_t(r[1]));
    block::append(series_node(&out), &v);
    set_pair(&v, int32_t(r[2]), int32_t(r[3]));
    block::append(series_node(&out), &v);
    args[0] = *out;
}

// The cursor shown over a face's view: the word of its shape (default: none of its own), the
// size of an image cursor, or none without a view.
void view_cursor(Cell* args) {
    const uint32_t id = view_of_face(&args[0]);
    const ZelQtGuiApi* h = running_host();
    ZelGuiWidgetValue out{};
    if (!id || !h || !h->get_widget(id, ZEL_WIDGET_CURSOR, &out)) return set_none(&args[0]);
    if (out.i[0] == ZEL_CURSOR_IMAGE) return set_pair(&args[0], out.i[1], out.i[2]);
    static const char* const names[] = {"default", "arrow", "I-beam", "hand", "cross", "resize-ns", "resize-ew"};
    const int32_t k = out.i[0] >= 0 && out.i[0] < 7 ? out.i[0] : 0;
    set_word(&args[0], TYPE_WORD, 0, sym(names[k]), -1);
}

void set_dark_mode(Cell* args) {
    if (uint32_t id = view_of_face(&args[0])) host().set_dark(id, logic_value(&args[1]));
    set_unset(&args[0]);
}

// Qt offers a dark palette everywhere.
void support_dark_mode_q(Cell* args) { set_logic(&args[0], true); }

// Qt chooses its own rendering: nothing to re-create.
void toggle_gpu(Cell* args) { set_unset(&args[0]); }

// ---- the gui context ----

// What the front end's start takes from the backend's, in this order: version (a tuple of
// Qt's run-time version), dpi, the scroll bars' size, the colours of text, window and panel,
// the GUI font's family and size.
void start(Cell* args) {
    Cell platform = args[0];
    collector::RootGuard keep(&platform);
    host();
    const ZelGuiInfo& i = info();
    Cell v;
    const uint8_t version[3] = {uint8_t(i.version[0]), uint8_t(i.version[1]), uint8_t(i.version[2])};
    tuple::write_cell(&v, version, 3);
    if (Cell* f = object::field(&platform, sym("version"))) *f = v;
    set_integer(&v, 0);
    if (Cell* f = object::field(&platform, sym("build"))) *f = v;
    if (Cell* f = object::field(&platform, sym("product"))) *f = v;
    collector::RootedCell out;
    block::init_cell(&out, 8);
    const uint32_t node = series_node(&out);
    set_integer(&v, i.dpi);
    block::append(node, &v);
    set_pair(&v, i.scroller_w, i.scroller_h);
    block::append(node, &v);
    set_tuple3(&v, i.text_color);
    block::append(node, &v);
    set_tuple3(&v, i.window_color);
    block::append(node, &v);
    set_tuple3(&v, i.panel_color);
    block::append(node, &v);
    string::from_utf8(&v, i.font);
    block::append(node, &v);
    if (i.font_size == std::floor(i.font_size)) set_integer(&v, int32_t(i.font_size));
    else set_float(&v, i.font_size);
    block::append(node, &v);
    // The style's paddings: a face type, then [left x right  top x bottom], for each.
    {
        collector::RootedCell paddings;
        block::init_cell(&paddings, 18);
        const char* const kinds[] = {ZEL_STYLE_PADDING_KINDS};
        for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
            set_word(&v, TYPE_WORD, 0, sym(kinds[k]), -1);
            block::append(series_node(&paddings), &v);
            collector::RootedCell pair;
            block::init_cell(&pair, 2);
            set_pair(&v, i.paddings[k][0], i.paddings[k][1]);
            block::append(series_node(&pair), &v);
            set_pair(&v, i.paddings[k][2], i.paddings[k][3]);
            block::append(series_node(&pair), &v);
            block::append(series_node(&paddings), &pair);
        }
        block::append(series_node(&out), &paddings);
    }
    set_pair(&v, i.calendar_size[0], i.calendar_size[1]);
    block::append(series_node(&out), &v);
    args[0] = *out;
}

void system_fonts(Cell* args) {
    host();
    const ZelGuiInfo& i = info();
    collector::RootedCell out;
    block::init_cell(&out, 3);
    for (const char* name : {i.fixed_font, i.sans_font, i.serif_font}) {
        Cell v;
        string::from_utf8(&v, name);
        block::append(series_node(&out), &v);
    }
    args[0] = *out;
}

void system_dark_mode_q(Cell* args) {
    host();
    set_logic(&args[0], info().dark != 0);
}

// Qt's platform (xcb, offscreen ...): the console opens its window only on a real display.
void platform_name(Cell* args) {
    host();
    string::from_utf8(&args[0], info().platform);
}

// How long the text caret stays shown (or hidden) in milliseconds, half of Qt's whole flash
// cycle; negative for a caret that does not blink.
void caret_blink_time(Cell* args) {
    host();
    const int32_t ms = info().caret_blink_ms;
    set_integer(&args[0], ms > 0 ? (ms + 1) / 2 : -1);
}

void send_event_os(Cell* args) {
    Cell ev = args[0];
    collector::RootGuard keep(&ev);
    set_logic(&args[0], send_event(&ev, logic_value(&args[1])));
}

void face_to_image(Cell* args) {
    Cell face = args[0];
    collector::RootGuard keep(&face);
    Cell out;
    if (!gui::face_to_image(&out, &face)) set_none(&out);
    args[0] = out;
}

void user_input(Cell* args) {
    Cell face = args[0], ev = args[1];
    collector::RootGuard keep_face(&face);
    collector::RootGuard keep_event(&ev);
    const uint32_t t = type_of(&args[2]);
    set_logic(&args[0], gui::user_input(&face, &ev, t == TYPE_WORD || t == TYPE_STRING ? &args[2] : nullptr));
}

void timer_interval(Cell* args) { set_integer(&args[0], gui::timer_interval(&args[0])); }

// The window console evaluates a command in its window (a window face), or waits for input
// (none): see set_busy_window.
void console_busy(Cell* args) {
    gui::set_busy_window(type_of(&args[0]) == TYPE_OBJECT ? view_of_face(&args[0]) : 0);
    set_unset(&args[0]);
}

// The host's views and Qt's widgets alive, as a pair (0x0 before the GUI runs): what the tests
// look at to see that ending views leaves nothing behind.
void views_alive(Cell* args) {
    ZelGuiWidgetValue count{};
    const ZelQtGuiApi* h = running_host();
    if (h) h->get_widget(0, ZEL_WIDGET_COUNT, &count);
    set_pair(&args[0], count.i[0], count.i[1]);
}

// Compares two images pixel by pixel, each channel (alpha too) within tolerance: none when they
// are alike, else an image of the first one's size that shows where they differ (red), the
// rest of the first one faded. Images of different sizes differ everywhere. The GUI's pixel
// tests write it beside the image they took.
void image_difference(Cell* args) {
    const Cell* a = &args[0];
    const Cell* b = &args[1];
    const int32_t tolerance = int_value(&args[2]);
    const uint32_t w = image::width_of(a), h = image::height_of(a);
    const bool same_size = w == image::width_of(b) && h == image::height_of(b);
    const uint64_t n = uint64_t(w) * h;
    std::vector<uint32_t> diff(n ? n : 1, 0xFFFF0000u);
    bool alike = same_size;
    const uint32_t* pa = n ? image::lock_pixels(a, false) : nullptr;
    const uint32_t* pb = n && same_size ? image::lock_pixels(b, false) : nullptr;
    for (uint64_t i = 0; i < n; i++) {
        const uint32_t x = pa ? pa[i] : 0;
        bool near = same_size && pb;
        if (near) {
            const uint32_t y = pb[i];
            for (int shift = 0; shift < 32 && near; shift += 8) {
                const int32_t d = int32_t((x >> shift) & 0xFF) - int32_t((y >> shift) & 0xFF);
                near = d <= tolerance && -d <= tolerance;
            }
        }
        if (near) {
            // Faded toward white, so that the differences stand out.
            uint32_t faded = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) faded |= ((((x >> shift) & 0xFF) + 3 * 255) / 4) << shift;
            diff[i] = faded;
        } else {
            alike = false;
        }
    }
    if (alike) return set_none(&args[0]);
    if (!n) return set_logic(&args[0], false);
    const uint32_t node = image::from_pixels(w, h, diff.data());
    image::init_cell(&args[0], node, w, h);
}

void show_error_box(Cell* args) { set_logic(&args[0], gui::show_error_box(&args[0], &args[1])); }

void user_menu(Cell* args) {
    Cell face = args[0], path = args[1];
    collector::RootGuard keep_face(&face);
    collector::RootGuard keep_path(&path);
    set_logic(&args[0], gui::user_menu(&face, &path));
}

// A test's screens on the offscreen platform (its configuration's JSON text): screens come,
// change and go as on a desktop.
void set_test_screens(Cell* args) {
    const ZelQtGuiServicesApi* s = services();
    const std::string json = string::to_utf8(&args[0]);
    set_logic(&args[0], s && s->set_test_screens(json.c_str()));
}

// `to image!` of a face, through the backend when the GUI is Qt's.
bool capture_face(Cell* out, const Cell* face) {
    Cell f = *face;
    collector::RootGuard keep(&f);
    Cell img;
    if (!gui::face_to_image(&img, &f)) set_none(&img);
    *out = img;
    return true;
}

// Makes the routines of one list into a block of word and routine pairs.
struct Entry {
    const char* word;
    routines::RoutineFn fn;
    const char* spec;
};

void define_list(const char* global, const Entry* entries, size_t n) {
    collector::RootedCell list;
    block::init_cell(&list, int64_t(n) * 2);
    for (size_t i = 0; i < n; i++) {
        collector::RootedCell spec;
        lexer::load_utf8(&spec, entries[i].spec);
        Cell routine;
        routines::make(&spec, entries[i].fn, &routine);
        Cell name;
        word::make_global(&name, TYPE_WORD, entries[i].word);
        block::append(series_node(&list), &name);
        block::append(series_node(&list), &routine);
    }
    word::set_global(global, &list);
}

}  // namespace

}  // namespace body

bool qt_selected() {
    static const bool stand_in = [] {
        std::optional<std::string> v = platform::read_env_var("ZEL_GUI_BACKEND");
        return v && *v == "stand-in";
    }();
    return !stand_in;
}

void define_routines() {
    using body::Entry;
    static const Entry platform_entries[] = {
#define ZEL_PLATFORM(word, fn, spec) {word, body::fn, spec},
#define ZEL_GUI(word, fn, spec)
#include "backend/gui/platform.def"
#undef ZEL_PLATFORM
#undef ZEL_GUI
    };
    static const Entry gui_entries[] = {
#define ZEL_PLATFORM(word, fn, spec)
#define ZEL_GUI(word, fn, spec) {word, body::fn, spec},
#include "backend/gui/platform.def"
#undef ZEL_PLATFORM
#undef ZEL_GUI
    };
    body::define_list("gui-platform-routines", platform_entries, std::size(platform_entries));
    body::define_list("gui-backend-routines", gui_entries, std::size(gui_entries));
    if (qt_selected()) image::set_face_capture(body::capture_face);
}

}  // namespace zel::gui
