// The runtime's view records and the face facets the host applies (see views.h).
//
// A face's change mask (state/2) is applied in the order update-view fixes: offset, size,
// text, data, enabled?, visible?, selected, flags, color, rate, image, options, then a
// window's menu and a camera's selected and image; a change of what the face's own drawing
// shows draws it again (drawing.h).
#include "backend/gui/views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "backend/gui/camera.h"
#include "backend/gui/draw_dialect.h"
#include "backend/gui/drawing.h"
#include "backend/gui/font_state.h"
#include "backend/gui/text_box.h"
#include "backend/gui/host.h"
#include "backend/gui/menus.h"
#include "backend/gui/widget_facets.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/ownership.h"
#include "core/word.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/point.h"
#include "datatypes/scalar/tuple.h"
#include "datatypes/series/image.h"
#include "datatypes/series/string.h"

namespace zel::gui {

namespace {

std::map<uint32_t, ViewRecord> records;
// The base views whose options named a caret face when they were made or last updated: a
// view made later may be that caret. Kept apart so that making a view does not look through
// every other view's options (a window of thousands of faces took seconds to show).
std::set<uint32_t> caret_owners;
uint32_t last_id = 0;
bool root_registered = false;

void mark_records() {
    for (auto& [id, r] : records) collector::mark_cell(&r.face);
}

uint32_t sym(const char* s) { return symbol::intern(s); }

// A word or lit-word spelled s; no value (a field the object lacks) is none.
bool is_word(const Cell* v, uint32_t s) {
    if (!v) return false;
    const uint32_t t = type_of(v);
    return (t == TYPE_WORD || t == TYPE_LIT_WORD) && symbol::same_canonical(word_symbol(v), s);
}

// A flags facet (one word or a block of words) holds the flag.
bool has_flag(const Cell* flags, const char* name) {
    // Most faces have no flags: the name is looked up only when there are some.
    if (!flags || (type_of(flags) != TYPE_WORD && type_of(flags) != TYPE_BLOCK)) return false;
    const uint32_t s = sym(name);
    if (type_of(flags) == TYPE_WORD) return is_word(flags, s);
    const Cell* v = block::head(flags);
    for (int32_t i = 0, n = block::length(flags); i < n; i++)
        if (is_word(&v[i], s)) return true;
    return false;
}

// The widget kind of a face type; 0 for a type that has none.
int32_t kind_of(const Cell* type) {
    struct Entry {
        const char* word;
        int32_t kind;
    };
    static const Entry table[] = {
        {"window", ZEL_VIEW_WINDOW},     {"panel", ZEL_VIEW_PANEL},         {"group-box", ZEL_VIEW_GROUP_BOX},
        {"tab-panel", ZEL_VIEW_TAB_PANEL},   {"base", ZEL_VIEW_BASE},           {"rich-text", ZEL_VIEW_BASE},
        {"camera", ZEL_VIEW_BASE},       {"button", ZEL_VIEW_BUTTON},       {"toggle", ZEL_VIEW_TOGGLE},
        {"check", ZEL_VIEW_CHECK},       {"radio", ZEL_VIEW_RADIO},         {"field", ZEL_VIEW_FIELD},
        {"area", ZEL_VIEW_AREA},         {"text", ZEL_VIEW_TEXT},           {"text-list", ZEL_VIEW_TEXT_LIST},
        {"drop-down", ZEL_VIEW_DROP_DOWN}, {"drop-list", ZEL_VIEW_DROP_LIST}, {"progress", ZEL_VIEW_PROGRESS},
        {"slider", ZEL_VIEW_SLIDER},     {"scroller", ZEL_VIEW_SCROLLER},   {"calendar", ZEL_VIEW_CALENDAR},
    };
    // The table's words, looked up once.
    static const std::vector<uint32_t> symbols = [] {
        std::vector<uint32_t> out;
        for (const Entry& e : table) out.push_back(sym(e.word));
        return out;
    }();
    if (type && (type_of(type) == TYPE_WORD || type_of(type) == TYPE_LIT_WORD))
        for (size_t i = 0; i < symbols.size(); i++)
            if (is_word(type, symbols[i])) return table[i].kind;
    return 0;
}

// Raises type-limit (integer!) when the face's size or offset is a point with a component that
// is no finite number (an infinity or NaN): no view can take such a place or size. Finite
// values beyond what the backend takes are brought within its range there.
void check_geometry(const Cell* face) {
    for (const Cell* v : {facet(face, words().size), facet(face, words().offset)}) {
        if (!v || type_of(v) != TYPE_POINT2D) continue;
        // As every float that must become an integer without a range check of its own does.
        if (!std::isfinite(point::component(v, 0)) || !std::isfinite(point::component(v, 1)))
            error::raise_type(error::ERR_SCRIPT_TYPE_LIMIT, TYPE_INTEGER);
    }
}

// Raises face-type for a face of the tree (the face and its pane's, to a depth of 64) whose
// type has no widget, and type-limit (integer!) for one whose size or offset is not finite, so that a
// window is not made when a face in it cannot be.
void check_face_types(const Cell* face, int32_t depth) {
    const Cell* type = facet(face, words().type);
    if (!kind_of(type)) {
        Cell bad;
        if (type) bad = *type;
        else set_none(&bad);
        error::raise(error::ERR_SCRIPT_FACE_TYPE, &bad);
    }
    check_geometry(face);
    const Cell* pane = facet(face, words().pane);
    if (depth >= 64 || !pane || type_of(pane) != TYPE_BLOCK) return;
    for (int32_t i = 0, n = block::length(pane); i < n; i++)
        if (type_of(block::head(pane) + i) == TYPE_OBJECT) check_face_types(block::head(pane) + i, depth + 1);
}

uint32_t options_of(const Cell* face) {
    const Cell* flags = facet(face, words().flags);
    struct Entry {
        const char* word;
        uint32_t bit;
    };
    static const Entry table[] = {
        {"all-over", ZEL_VIEW_ALL_OVER}, {"resize", ZEL_VIEW_RESIZE},         {"no-title", ZEL_VIEW_NO_TITLE},
        {"no-border", ZEL_VIEW_NO_BORDER}, {"no-min", ZEL_VIEW_NO_MIN},       {"no-max", ZEL_VIEW_NO_MAX},
        {"no-buttons", ZEL_VIEW_NO_BUTTONS}, {"modal", ZEL_VIEW_MODAL},       {"popup", ZEL_VIEW_POPUP},
        {"password", ZEL_VIEW_PASSWORD}, {"tri-state", ZEL_VIEW_TRI_STATE}, {"scrollable", ZEL_VIEW_SCROLLABLE},
    };
    uint32_t o = 0;
    for (const Entry& e : table)
        if (has_flag(flags, e.word)) o |= e.bit;
    return o;
}

// The value that follows a key (a word, set-word or lit-word of that name) in the face's
// options block, or null.
const Cell* option_value(const Cell* face, uint32_t key) {
    const Cell* options = facet(face, words().options);
    if (!options || type_of(options) != TYPE_BLOCK) return nullptr;
    const Cell* v = block::head(options);
    for (int32_t i = 0, n = block::length(options); i + 1 < n; i++) {
        const uint32_t t = type_of(&v[i]);
        if ((t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_LIT_WORD) && symbol::same_canonical(word_symbol(&v[i]), key))
            return &v[i + 1];
    }
    return nullptr;
}

// The value of the key cursor in the face's options, or null (the key interned once: every
// view made looks for it).
const Cell* cursor_option(const Cell* face) {
    static const uint32_t cursor = sym("cursor");
    return option_value(face, cursor);
}

// The cursor the face's options ask for (the key cursor: a word, or an image whose pixels
// become the cursor).
int32_t cursor_of(const Cell* face) {
    const Cell* c = cursor_option(face);
    if (!c) return ZEL_CURSOR_DEFAULT;
    if (type_of(c) == TYPE_IMAGE && series_node(c)) return ZEL_CURSOR_IMAGE;
    if (is_word(c, sym("I-beam"))) return ZEL_CURSOR_I_BEAM;
    if (is_word(c, sym("hand"))) return ZEL_CURSOR_HAND;
    if (is_word(c, sym("cross"))) return ZEL_CURSOR_CROSS;
    if (is_word(c, sym("resize-ns"))) return ZEL_CURSOR_RESIZE_NS;
    if (is_word(c, sym("resize-ew")) || is_word(c, sym("resize-we"))) return ZEL_CURSOR_RESIZE_EW;
    return ZEL_CURSOR_ARROW;
}

// Shows the cursor the face's options ask for over its view: a shape, or an image's pixels.
void apply_cursor(const ZelQtGuiApi& h, uint32_t id, const Cell* face) {
    const int32_t cursor = cursor_of(face);
    if (cursor != ZEL_CURSOR_IMAGE) return h.set_cursor(id, cursor);
    const Cell* c = cursor_option(face);
    const int32_t w = int32_t(image::width_of(c)), ht = int32_t(image::height_of(c));
    const std::vector<uint32_t> pixels(image::buffer_pixels(series_node(c)), image::buffer_pixels(series_node(c)) + size_t(w) * ht);
    ZelGuiWidgetValue value{};
    value.count = w > 0 && ht > 0 ? 1 : 0;
    value.pixels = pixels.data();
    value.widths = &w;
    value.heights = &ht;
    h.set_widget(id, ZEL_WIDGET_CURSOR, &value);
}

// The face's options ask for per-pixel composition (the key accelerated: true or the word
// true).
bool accelerated(const Cell* face) {
    static const uint32_t accelerated_word = sym("accelerated");
    const Cell* on = option_value(face, accelerated_word);
    return on && ((type_of(on) == TYPE_LOGIC && logic_value(on)) || is_word(on, sym("true")));
}

// The caret face a base face's options name (the key caret: a face), or null.
const Cell* caret_face_of(const Cell* face) {
    static const uint32_t caret = sym("caret");
    const Cell* v = option_value(face, caret);
    return v && type_of(v) == TYPE_OBJECT ? v : nullptr;
}

// A base face's caret goes to its view. A caret face made after the face is linked when its
// own view is made (make_view).
void apply_caret(uint32_t id, int32_t kind, const Cell* face, bool made = false) {
    if (kind != ZEL_VIEW_BASE) return;
    const Cell* caret = caret_face_of(face);
    // A view just made has no caret and is no caret's owner yet: nothing to take away.
    if (!caret && made) return;
    if (caret) caret_owners.insert(id);
    else caret_owners.erase(id);
    host().set_caret(id, caret ? view_of_face(caret) : 0);
}

// A pair! or point2D! as two numbers; false for anything else.
bool planar(const Cell* v, double& x, double& y) {
    if (!v) return false;
    if (type_of(v) == TYPE_PAIR) {
        x = pair_x(v);
        y = pair_y(v);
        return true;
    }
    if (type_of(v) == TYPE_POINT2D) {
        x = point::component(v, 0);
        y = point::component(v, 1);
        return true;
    }
    return false;
}

bool truthy(const Cell* v) {
    if (!v) return false;
    const uint32_t t = type_of(v);
    return !(t == TYPE_NONE || t == TYPE_UNSET || (t == TYPE_LOGIC && !logic_value(v)));
}

// A colour tuple as 0xAARRGGBB (the tuple's fourth byte is its transparency).
bool color_of(const Cell* v, uint32_t& argb) {
    if (!v || type_of(v) != TYPE_TUPLE || tuple::count(v) < 3) return false;
    const uint8_t* b = tuple::bytes(v);
    const uint32_t alpha = tuple::count(v) >= 4 ? 255u - b[3] : 255u;
    argb = (alpha << 24) | (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    return true;
}

std::string text_of(const Cell* v) { return v && type_of(v) == TYPE_STRING ? string::to_utf8(v) : std::string(); }

// A pair! offset becomes the point2D! of the same place (in the face itself): a view's offset
// is kept in device-independent units from then on.
void offset_to_point(const Cell* face) {
    Cell* offset = facet(face, words().offset);
    if (offset && type_of(offset) == TYPE_PAIR) point2D::write_cell(offset, pair_x(offset), pair_y(offset));
}

void apply_geometry(uint32_t id, const Cell* face, int32_t what) {
    check_geometry(face);
    if (what & 1) offset_to_point(face);
    double x = 0, y = 0, w = 0, h = 0;
    planar(facet(face, words().offset), x, y);
    planar(facet(face, words().size), w, h);
    host().set_geometry(id, what, x, y, w, h);
}

void apply_text(uint32_t id, const Cell* face) {
    const std::string t = text_of(facet(face, words().text));
    host().set_text(id, t.data(), t.size());
}

// The face's font on its widget: name (cut to its limit), size, style and colour.
void apply_font(uint32_t id, int32_t kind, const Cell* face) {
    // A font in use has a state block with the handles of its fonts, so that the front end
    // passes its changes on to the faces that use it.
    if (const Cell* f = facet(face, words().font); f && type_of(f) == TYPE_OBJECT) {
        Cell font = *f;
        collector::RootGuard keep(&font);
        use_font(&font);
    }
    // Windows and panels paint their own text; a drawn face's font is kept by its view for
    // what an input method composes on it.
    if (kind == ZEL_VIEW_WINDOW || kind == ZEL_VIEW_PANEL) return;
    draw::FontSpec font;
    const Cell* f = facet(face, words().font);
    const bool has = f && draw::read_font(f, font);
    host().set_font(id, has ? &font.font : nullptr);
}

// The paragraph of a control's text, by the face's kind: alignment across and down, and
// wrapping. A missing or unknown word takes the kind's default: buttons and toggles centre,
// check boxes and radios start left, all of them in the middle; text faces start left and top,
// and go down to the middle only (no lower). Text faces wrap unless wrap? is false; buttons
// keep their own wrapping. Without a para the control lays its text out as it would.
void apply_para(uint32_t id, int32_t kind, const Cell* face) {
    const bool button = kind == ZEL_VIEW_BUTTON || kind == ZEL_VIEW_TOGGLE;
    const bool boxed = kind == ZEL_VIEW_CHECK || kind == ZEL_VIEW_RADIO;
    const bool text = kind == ZEL_VIEW_FIELD || kind == ZEL_VIEW_AREA || kind == ZEL_VIEW_TEXT;
    if (!button && !boxed && !text) return;
    const Cell* para = facet(face, words().para);
    ZelGuiWidgetValue v{};
    v.i[3] = para && type_of(para) == TYPE_OBJECT;
    if (v.i[3]) {
        const Cell* align = object::field(para, sym("align"));
        const Cell* v_align = object::field(para, sym("v-align"));
        const Cell* wrap = object::field(para, sym("wrap?"));
        v.i[0] = is_word(align, sym("left")) ? 0 : is_word(align, sym("center")) ? 1 : is_word(align, sym("right")) ? 2 : button ? 1 : 0;
        if (text) v.i[1] = is_word(v_align, sym("middle")) ? 1 : 0;
        else v.i[1] = is_word(v_align, sym("top")) ? 0 : is_word(v_align, sym("bottom")) ? 2 : 1;
        v.i[2] = text && (!wrap || type_of(wrap) == TYPE_NONE || (type_of(wrap) == TYPE_LOGIC && logic_value(wrap)));
    }
    host().set_widget(id, ZEL_WIDGET_PARA, &v);
}

void apply_color(uint32_t id, const Cell* face) {
    uint32_t argb = 0;
    const bool has = color_of(facet(face, words().color), argb);
    host().set_color(id, has, argb);
}

void apply_rate(uint32_t id, const Cell* face, bool made = false) {
    const Cell* rate = facet(face, words().rate);
    const int32_t interval = rate ? rate_interval(rate) : 0;
    // A view just made has no timer to stop.
    if (interval || !made) host().set_timer(id, interval);
}

// Removes the cell at index from a block buffer (the backend's own bookkeeping: no owner
// hears of it).
void remove_cell(uint32_t node, uint32_t index) {
    SeriesBuf* b = memory::buf(node);
    const uint32_t n = b->length();
    if (index >= n) return;
    Cell* c = b->cells();
    std::memmove(c + index, c + index + 1, size_t(n - index - 1) * sizeof(Cell));
    b->tail -= sizeof(Cell);
}

// Takes the face out of the parent list of its font or para.
void unlink_from(const Cell* face, uint32_t word) {
    const Cell* sub = facet(face, word);
    if (!sub || type_of(sub) != TYPE_OBJECT) return;
    const Cell* parents = object::field(sub, words().parent);
    if (!parents || type_of(parents) != TYPE_BLOCK) return;
    const uint32_t node = series_node(parents);
    const Cell* v = memory::buf(node)->cells();
    for (uint32_t i = 0, n = memory::buf(node)->length(); i < n; i++) {
        if (type_of(&v[i]) == TYPE_OBJECT && object_ctx(&v[i]) == object_ctx(face)) {
            remove_cell(node, i);
            return;
        }
    }
}

// Frees the views of a face tree, the pane first: timers stop, fonts and paras let go of the
// faces, the state of every face becomes none. The records go; the widgets go with the top one.
void free_tree(Cell* face, std::vector<uint32_t>& ids) {
    const uint32_t id = view_of_face(face);
    if (Cell* pane = facet(face, words().pane); pane && type_of(pane) == TYPE_BLOCK) {
        const uint32_t node = series_node(pane);
        for (uint32_t i = 0; i < memory::buf(node)->length(); i++) {
            Cell child = memory::buf(node)->cells()[i];
            if (type_of(&child) == TYPE_OBJECT) free_tree(&child, ids);
        }
    }
    unlink_from(face, words().font);
    unlink_from(face, words().para);
    if (!id) return;
    if (const ZelQtGuiApi* h = running_host()) h->set_timer(id, 0);
    ViewRecord* r = find_record(id);
    if (r && r->kind == ZEL_VIEW_WINDOW) {
        if (Cell* selected = facet(face, words().selected)) set_none(selected);
    }
    if (Cell* state = facet(face, words().state)) set_none(state);
    ids.push_back(id);
}

// The views of a pane's faces stacked in the pane's order, the last one on top.
void restack_pane(const Cell* face) {
    const Cell* pane = facet(face, words().pane);
    const ZelQtGuiApi* h = running_host();
    if (!pane || type_of(pane) != TYPE_BLOCK || !h) return;
    ZelGuiWidgetValue none{};
    for (int32_t i = 0, n = block::length(pane); i < n; i++)
        if (const uint32_t child = view_of_face(block::head(pane) + i)) h->set_widget(child, ZEL_WIDGET_RAISE, &none);
}

}  // namespace

void pane_changed(Cell* owner, uint32_t action, int32_t index, int32_t part) {
    const uint32_t id = view_of_face(owner);
    const ViewRecord* r = id ? find_record(id) : nullptr;
    const ZelQtGuiApi* h = running_host();
    if (!r || !h || r->kind == ZEL_VIEW_TAB_PANEL) return;
    auto is = [action](const char* name) { return symbol::same_canonical(action, sym(name)); };
    const bool came_in = is("inserted") || is("appended") || is("poked") || is("changed") || is("moved") || is("put-ed");
    if (!came_in && !is("removed") && !is("cleared") && !is("taken")) return;
    const Cell* pane = facet(owner, words().pane);
    if (!pane || type_of(pane) != TYPE_BLOCK) return;
    if (came_in) {
        const uint32_t node = series_node(pane);
        const int32_t n = int32_t(memory::buf(node)->length());
        for (int32_t i = std::max(index, 0); i < std::min(n, index + std::max(part, 0)); i++) {
            const Cell* f = block::at(node, uint32_t(i));
            const uint32_t child = type_of(f) == TYPE_OBJECT ? view_of_face(f) : 0;
            ViewRecord* c = child ? find_record(child) : nullptr;
            if (!c || c->parent == id || c->kind == ZEL_VIEW_WINDOW) continue;
            ZelGuiWidgetValue w{};
            w.i[0] = int32_t(id);
            if (h->set_widget(child, ZEL_WIDGET_PARENT, &w)) c->parent = id;
        }
    }
    restack_pane(owner);
}

const char* const FACET_WORDS[FACET_INDEX_COUNT] = {
#define ZEL_FACET(name, word) word,
#include "backend/gui/face_facets.def"
};

const FacetWords& words() {
    static FacetWords w{};
    if (!w.type) {
        w = FacetWords{sym("type"),    sym("offset"),   sym("size"),     sym("text"),  sym("image"),   sym("color"),
                       sym("menu"),    sym("data"),     sym("enabled?"), sym("visible?"), sym("selected"),
                       sym("flags"),   sym("options"),  sym("parent"),   sym("pane"),  sym("state"),   sym("rate"),
                       sym("para"),    sym("font"),     sym("actors"),   sym("extra"), sym("draw")};
    }
    return w;
}

Cell* facet(const Cell* face, uint32_t word) {
    if (!face || type_of(face) != TYPE_OBJECT) return nullptr;
    return object::field(face, word);
}

ViewRecord* find_record(uint32_t id) {
    auto it = records.find(id);
    return it == records.end() ? nullptr : &it->second;
}

uint32_t view_of_face(const Cell* face) {
    const Cell* state = facet(face, words().state);
    if (!state || type_of(state) != TYPE_BLOCK || block::length(state) < 1) return 0;
    const Cell* h = block::head(state);
    if (type_of(h) != TYPE_HANDLE || handle::subtype_of(h) != handle::WINDOW) return 0;
    const uint32_t id = handle::cell_value(h);
    ViewRecord* r = find_record(id);
    return r && object_ctx(&r->face) == object_ctx(face) ? id : 0;
}

uint32_t window_of_view(uint32_t id) {
    for (ViewRecord* r = find_record(id); r; r = find_record(r->parent)) {
        if (r->kind == ZEL_VIEW_WINDOW || !r->parent) return r->id;
    }
    return 0;
}

int32_t rate_interval(const Cell* rate) {
    const uint32_t t = type_of(rate);
    if (t == TYPE_NONE) return 0;
    double ms = -1;
    if (t == TYPE_INTEGER && int_value(rate) > 0) ms = 1000 / int_value(rate);
    else if (t == TYPE_TIME && float_value(rate) > 0) ms = std::floor(float_value(rate) * 1000.0);
    if (ms < 0) error::raise(error::ERR_SCRIPT_INVALID_FACET_TYPE, rate);
    // A timer runs at least 10 ms apart, never at 0.
    if (ms < 10) ms = 10;
    if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
    return int32_t(ms);
}

uint32_t make_view(Cell* face, uint32_t parent) {
    // The type and the rate are checked before anything is made: a bad one raises with nothing
    // left behind.
    check_face_types(face, 0);
    const int32_t kind = kind_of(facet(face, words().type));
    if (const Cell* rate = facet(face, words().rate)) rate_interval(rate);
    const ZelQtGuiApi& h = host();   // may run the front end's start: buffers move
    if (!root_registered) {
        collector::add_root_marker(mark_records);
        root_registered = true;
    }
    if (is_camera(face)) prepare_camera(face);
    ZelGuiViewSpec spec{};
    spec.id = ++last_id;
    spec.parent = parent;
    spec.kind = kind;
    if (spec.kind != ZEL_VIEW_WINDOW && !parent) spec.kind = ZEL_VIEW_WINDOW;
    spec.options = options_of(face);
    offset_to_point(face);
    planar(facet(face, words().offset), spec.x, spec.y);
    planar(facet(face, words().size), spec.w, spec.h);
    const Cell* text = facet(face, words().text);
    std::string t = text_of(text);
    if (text && type_of(text) == TYPE_STRING) {
        spec.text = t.data();
        spec.text_length = t.size();
    }
    spec.has_color = color_of(facet(face, words().color), spec.color);
    // A window without border is see-through when its colour is, or when its options ask for
    // per-pixel composition; the faces inside a window are always composed over what lies
    // under them.
    if (spec.kind == ZEL_VIEW_WINDOW && (spec.options & ZEL_VIEW_NO_BORDER) &&
        ((spec.has_color && (spec.color >> 24) != 255) || accelerated(face)))
        spec.options |= ZEL_VIEW_SEE_THROUGH;
    spec.visible = truthy(facet(face, words().visible));
    spec.enabled = truthy(facet(face, words().enabled));
    // A base face that owns a caret shows only while it is enabled (a caret comes and goes).
    if (spec.kind == ZEL_VIEW_BASE && caret_face_of(face) && !spec.enabled) spec.visible = 0;
    // An image cursor is given once the view is there (below).
    spec.cursor = cursor_of(face);
    if (spec.cursor == ZEL_CURSOR_IMAGE) spec.cursor = ZEL_CURSOR_DEFAULT;
    if (!h.make_view(&spec)) {
        std::fputs("*** Rozo Error: the native view could not be made\n", stderr);
        return 0;
    }
    ViewRecord& r = records[spec.id];
    r.id = spec.id;
    r.parent = spec.kind == ZEL_VIEW_WINDOW ? 0 : parent;
    r.kind = spec.kind;
    r.face = *face;
    // The type's set-up: what the control shows of data, selected, image and options.
    Cell keep = *face;
    collector::RootGuard guard(&keep);
    set_widget_facets(spec.id, spec.kind, &keep, FACET_DATA | FACET_SELECTED | FACET_IMAGE | FACET_OPTIONS, true);
    apply_rate(spec.id, &keep, true);
    apply_menu(spec.id, &keep);
    if (cursor_of(&keep) == ZEL_CURSOR_IMAGE) apply_cursor(host(), spec.id, &keep);
    if (is_camera(&keep)) open_camera(spec.id, &keep);
    apply_caret(spec.id, spec.kind, &keep, true);
    if (const Cell* f = facet(&keep, words().font); f && type_of(f) == TYPE_OBJECT) apply_font(spec.id, spec.kind, &keep);
    if (const Cell* p = facet(&keep, words().para); p && type_of(p) == TYPE_OBJECT) apply_para(spec.id, spec.kind, &keep);
    // Base faces whose caret this face is.
    for (uint32_t other : caret_owners) {
        const ViewRecord* rec = find_record(other);
        if (!rec || rec->kind != ZEL_VIEW_BASE || other == spec.id) continue;
        const Cell* caret = caret_face_of(&rec->face);
        if (caret && object::context_of(caret) == object::context_of(&keep)) host().set_caret(other, spec.id);
    }
    refresh_face_drawing(&keep, spec.id);
    return spec.id;
}

void update_view(Cell* face) {
    // A rich-text face's text layout is stale from now on (the last value of its handles),
    // shown or not: the next measure lays it out again, and a shown face's view when it paints
    // (note_painted_layouts).
    if (is_rich_text(face)) {
        Cell* handles = object::field(face, sym("handles"));
        if (handles && type_of(handles) == TYPE_BLOCK && block::length(handles) > 0)
            set_logic(block::head(handles) + block::length(handles) - 1, true);
    }
    const uint32_t id = view_of_face(face);
    if (!id) return;
    Cell* state = facet(face, words().state);
    Cell* mask_cell = block::head(state) + 1;
    if (block::length(state) < 2 || type_of(mask_cell) != TYPE_INTEGER) return;
    const uint32_t mask = uint32_t(int_value(mask_cell));
    if (!mask) return;
    set_int_value(mask_cell, 0);
    enum : uint32_t {
        OFFSET = FACET_CHANGED_OFFSET, SIZE = FACET_CHANGED_SIZE, TEXT = FACET_CHANGED_TEXT, DATA = FACET_CHANGED_DATA,
        ENABLED = FACET_CHANGED_ENABLED, VISIBLE = FACET_CHANGED_VISIBLE, SELECTED = FACET_CHANGED_SELECTED,
        FLAGS = FACET_CHANGED_FLAGS, COLOR = FACET_CHANGED_COLOR, PANE = FACET_CHANGED_PANE, RATE = FACET_CHANGED_RATE,
        IMAGE = FACET_CHANGED_IMAGE, OPTIONS = FACET_CHANGED_OPTIONS, MENU = FACET_CHANGED_MENU,
        PARA = FACET_CHANGED_PARA, FONT = FACET_CHANGED_FONT,
        // What a face's own drawing shows: its size, text, image, font, para and draw block.
        DRAWN = SIZE | TEXT | IMAGE | PARA | FONT | FACET_CHANGED_DRAW,
    };
    Cell keep = *face;
    collector::RootGuard guard(&keep);
    try {
        const ZelQtGuiApi& h = host();
        const int32_t kind = find_record(id)->kind;
        if (mask & (OFFSET | SIZE)) apply_geometry(id, &keep, (mask & OFFSET ? 1 : 0) | (mask & SIZE ? 2 : 0));
        if (mask & SIZE) set_widget_facets(id, kind, &keep, FACET_SIZE, false);
        if (mask & TEXT) apply_text(id, &keep);
        if (mask & FONT) apply_font(id, kind, &keep);
        if (mask & PARA) apply_para(id, kind, &keep);
        if (mask & DATA) set_widget_facets(id, kind, &keep, FACET_DATA, false);
        const bool enabled = truthy(facet(&keep, words().enabled));
        const bool owns_caret = kind == ZEL_VIEW_BASE && caret_face_of(&keep);
        if (mask & ENABLED) h.set_enabled(id, enabled);
        if (mask & VISIBLE || (owns_caret && mask & ENABLED))
            h.set_visible(id, truthy(facet(&keep, words().visible)) && (enabled || !owns_caret));
        if (mask & VISIBLE) set_widget_facets(id, kind, &keep, FACET_VISIBLE, false);
        if (mask & SELECTED) set_widget_facets(id, kind, &keep, FACET_SELECTED, false);
        if (mask & FLAGS) {
            h.set_options(id, options_of(&keep));
            // A field whose flags changed (a password mask set or taken off) takes the keys.
            if (kind == ZEL_VIEW_FIELD) {
                ZelGuiWidgetValue w{};
                h.set_widget(id, ZEL_WIDGET_FOCUS, &w);
            }
        }
        if (mask & COLOR) apply_color(id, &keep);
        if (mask & PANE && kind != ZEL_VIEW_TAB_PANEL) restack_pane(&keep);
        if (mask & RATE) apply_rate(id, &keep);
        if (mask & IMAGE) set_widget_facets(id, kind, &keep, FACET_IMAGE, false);
        if (mask & OPTIONS) {
            apply_cursor(h, id, &keep);
            apply_caret(id, kind, &keep);
            set_widget_facets(id, kind, &keep, FACET_OPTIONS, false);
        }
        if (mask & MENU) apply_menu(id, &keep);
        // A scroller's steps word is no facet of face!: it is taken on every update.
        if (kind == ZEL_VIEW_SCROLLER) set_widget_facets(id, kind, &keep, 0, false);
        if (is_camera(&keep)) update_camera(id, &keep, mask);
        // A rich-text face shows its styles block (data) too, and lays its text out with the
        // fields of its style after the 25 of face! (tabs, line-spacing): a change to one of
        // them lays it out again as well.
        const uint32_t style_fields = ~((1u << 25) - 1);
        // A base face's new colour paints it anew, and its drawing event comes again with it.
        const bool repainted = mask & COLOR && kind == ZEL_VIEW_BASE;
        if (mask & DRAWN || repainted || (mask & (DATA | style_fields) && is_rich_text(&keep)))
            refresh_face_drawing(&keep, id);
    } catch (stack::Unwind&) {
        // The bits pending at entry are pending again, and the error goes on.
        Cell* st = facet(&keep, words().state);
        if (st && type_of(st) == TYPE_BLOCK && block::length(st) >= 2 && type_of(block::head(st) + 1) == TYPE_INTEGER)
            set_int_value(block::head(st) + 1, int32_t(uint32_t(int_value(block::head(st) + 1)) | mask));
        throw;
    }
}

void update_para(Cell* face) {
    const uint32_t id = view_of_face(face);
    if (!id) return;
    Cell keep = *face;
    collector::RootGuard guard(&keep);
    apply_para(id, find_record(id)->kind, &keep);
    // The next update draws the face again with it (a drawn face lays its text out anew).
    Cell* state = facet(&keep, words().state);
    if (state && type_of(state) == TYPE_BLOCK && block::length(state) >= 2 && type_of(block::head(state) + 1) == TYPE_INTEGER) {
        Cell* mask = block::head(state) + 1;
        set_int_value(mask, int32_t(uint32_t(int_value(mask)) | FACET_CHANGED_PARA));
    }
}

void destroy_view(Cell* face) {
    std::vector<uint32_t> ids;
    const uint32_t top = view_of_face(face);
    free_tree(face, ids);
    if (const ZelQtGuiApi* h = running_host()) {
        if (top) h->destroy_view(top);
        for (uint32_t id : ids)
            if (id != top) h->destroy_view(id);
    }
    for (uint32_t id : ids) {
        records.erase(id);
        caret_owners.erase(id);
    }
}

void refresh_text(Cell* face) {
    const uint32_t id = view_of_face(face);
    const ZelQtGuiApi* h = running_host();
    if (!id || !h) return;
    char* bytes = nullptr;
    size_t n = 0;
    if (!h->get_text(id, &bytes, &n)) return;
    std::unique_ptr<char, void (*)(void*)> owned(bytes, h->free_bytes);
    Cell* text = facet(face, words().text);
    if (!text) return;
    if (type_of(text) == TYPE_STRING && string::to_utf8(text) == std::string_view(bytes, n)) return;
    // What the user typed becomes a new string owned by the face, so that every later change
    // of it, in place or by a set, reaches the control. Written into the string the face held,
    // it would change whatever else holds that string (a literal of the script that set it,
    // which then no longer sets what it says); and a string made here without an owner would
    // take changes the control never hears of.
    collector::RootedCell fresh;
    string::from_utf8(&fresh, std::string_view(bytes, n));
    Cell word;
    word::make_global(&word, TYPE_WORD, "text");
    text = facet(face, words().text);
    if (ownership::is_ownable(type_of(text))) ownership::drop_owner(text);
    *text = *fresh;
    ownership::record_owner_walk(&fresh, face, &word);
}

namespace {
// A screen face's size in device pixels: false when it has no usable size (nothing to take).
bool screen_pixel_size(const Cell* face, int32_t& w, int32_t& h) {
    const Cell* s = facet(face, words().size);
    double x = 0, y = 0;
    if (s && type_of(s) == TYPE_PAIR) x = pair_x(s), y = pair_y(s);
    else if (s && type_of(s) == TYPE_POINT2D) x = point::component(s, 0), y = point::component(s, 1);
    else return false;
    double scale = 1.0;
    const Cell* d = facet(face, words().data);
    if (d && type_of(d) == TYPE_FLOAT) scale = float_value(d);
    else if (d && type_of(d) == TYPE_INTEGER) scale = double(int_value(d));
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    x = std::round(x * scale);
    y = std::round(y * scale);
    if (!std::isfinite(x) || !std::isfinite(y) || x < 1 || y < 1) return false;
    w = int32_t(std::min(x, double(image::MAX_SIDE)));
    h = int32_t(std::min(y, double(image::MAX_SIDE)));
    return true;
}
}  // namespace

bool face_to_image(Cell* out, const Cell* face) {
    if (is_camera(face)) return grab_camera(out, face);
    const Cell* type = facet(face, words().type);
    uint32_t id = 0;
    if (!(type && is_word(type, sym("screen")))) {
        id = view_of_face(face);
        if (!id) return false;
    }
    if (id && draw_face_to_image(out, face, id)) return true;
    const ZelQtGuiApi& h = host();
    uint32_t* pixels = nullptr;
    int32_t w = 0, hgt = 0;
    // A screen is taken from the desktop's top-left corner, its size in pixels (its size in
    // device-independent units times its scale, kept in its data).
    if (!id && !screen_pixel_size(face, w, hgt)) return false;
    if (!h.grab(id, &pixels, &w, &hgt)) return false;
    std::unique_ptr<uint32_t, void (*)(void*)> owned(pixels, h.free_bytes);
    const uint32_t node = image::from_pixels(uint32_t(w), uint32_t(hgt), pixels);
    image::init_cell(out, node, uint32_t(w), uint32_t(hgt));
    return true;
}

int32_t timer_interval(const Cell* face) {
    const uint32_t id = view_of_face(face);
    const ZelQtGuiApi* h = running_host();
    return id && h ? h->timer_interval(id) : 0;
}

}  // namespace zel::gui
