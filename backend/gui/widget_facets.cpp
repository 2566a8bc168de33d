// The facets of native controls and the control state read back (see widget_facets.h).
//
// Writers, by face type:
//   data      check, radio, toggle: the check state (a tri-state check with none: neither;
//             none: unchecked; a logic!: its value; anything else: checked); progress, slider:
//             the place as a ratio of the length (a number clamped to 0..1, anything else: an
//             empty bar); scroller: a float! clamped to 0..1 places the thumb in its range;
//             text-list, drop-down, drop-list, tab-panel: the items (the text-like values of a
//             block! or hash!, others skipped); calendar: a date! (year kept to 1601..9999),
//             anything else reads the calendar's day back into data.
//   selected  text-list, drop-down, drop-list: item n (from 1; 0 or less: none); tab-panel: tab
//             n clamped to 1..count (written back); field, area: a pair! s x e selects the
//             characters s to e, anything else nothing; scroller: the thumb's size as a ratio
//             of the range; window: the face given takes the focus, none gives it the window.
//   image     button, toggle: an image! or a block of images (an optional pair! after the first
//             is the size shown); window, panel, base: an image! stretched over the face.
//   options   field: a string under `hint` is shown while the field is empty; area: `tabs` n
//             puts a tab stop every n characters.
#include "backend/gui/widget_facets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "backend/gui/host.h"
#include "backend/gui/views.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/symbol.h"
#include "core/text.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/point.h"
#include "datatypes/series/image.h"

namespace zel::gui {

namespace {

uint32_t sym(const char* s) { return symbol::intern(s); }

bool is_word_named(const Cell* v, const char* name) {
    const uint32_t t = type_of(v);
    return (t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_SET_WORD) && symbol::same_canonical(word_symbol(v), sym(name));
}

bool has_flag(const Cell* face, const char* name) {
    const Cell* flags = facet(face, words().flags);
    if (!flags) return false;
    if (type_of(flags) == TYPE_WORD) return is_word_named(flags, name);
    if (type_of(flags) != TYPE_BLOCK) return false;
    for (int32_t i = 0, n = block::length(flags); i < n; i++)
        if (is_word_named(block::head(flags) + i, name)) return true;
    return false;
}

// The value after a key in the face's options block, or null.
const Cell* option_value(const Cell* face, const char* key) {
    const Cell* options = facet(face, words().options);
    if (!options || type_of(options) != TYPE_BLOCK) return nullptr;
    const Cell* v = block::head(options);
    for (int32_t i = 0, n = block::length(options); i + 1 < n; i++)
        if (is_word_named(&v[i], key)) return &v[i + 1];
    return nullptr;
}

// A number as a ratio in 0..1; -1 for anything else.
double ratio_value(const Cell* v) {
    if (!v) return -1;
    double r;
    switch (type_of(v)) {
    case TYPE_INTEGER: r = int_value(v); break;
    case TYPE_FLOAT: case TYPE_PERCENT: r = float_value(v); break;
    default: return -1;
    }
    if (std::isnan(r)) return -1;
    return std::clamp(r, 0.0, 1.0);
}

// The check state of a data value: 0 unchecked, 1 checked, 2 neither.
int32_t check_state(const Cell* data, bool tri_state) {
    if (!data || type_of(data) == TYPE_NONE) return tri_state ? 2 : 0;
    if (type_of(data) == TYPE_LOGIC) return logic_value(data) ? 1 : 0;
    return 1;
}

// The texts among a list's values (a block! or hash!), in order.
struct Items {
    std::string bytes;
    std::vector<size_t> lengths;
};
Items list_items(const Cell* data) {
    Items out;
    if (!data || (type_of(data) != TYPE_BLOCK && type_of(data) != TYPE_HASH)) return out;
    for (int32_t i = 0, n = block::length(data); i < n; i++) {
        const Cell* v = block::head(data) + i;
        if (!is_text_type(type_of(v))) continue;
        const std::string s = string::to_utf8(v);
        out.bytes += s;
        out.lengths.push_back(s.size());
    }
    return out;
}

void set_items(uint32_t id, const Items& items, int32_t selected) {
    ZelGuiWidgetValue w{};
    w.text = items.bytes.data();
    w.text_length = items.bytes.size();
    w.lengths = items.lengths.data();
    w.count = int32_t(items.lengths.size());
    w.i[0] = selected;
    host().set_widget(id, ZEL_WIDGET_ITEMS, &w);
}

void set_one(uint32_t id, int32_t what, int32_t i0, int32_t i1 = 0) {
    ZelGuiWidgetValue w{};
    w.i[0] = i0;
    w.i[1] = i1;
    host().set_widget(id, what, &w);
}

// The item a selected facet names (from 0), -1 for none.
int32_t selected_index(const Cell* selected) {
    return selected && type_of(selected) == TYPE_INTEGER && int_value(selected) > 0 ? int_value(selected) - 1 : -1;
}

// The images of an image facet, their pixels one after another; size: the pair! after the first.
void set_images(uint32_t id, const Cell* image) {
    std::vector<uint32_t> pixels;
    std::vector<int32_t> widths, heights;
    ZelGuiWidgetValue w{};
    auto add = [&](const Cell* v) {
        if (type_of(v) != TYPE_IMAGE || !series_node(v)) return;
        const uint32_t wd = image::width_of(v), ht = image::height_of(v);
        const uint32_t* p = image::buffer_pixels(series_node(v));
        pixels.insert(pixels.end(), p, p + size_t(wd) * ht);
        widths.push_back(int32_t(wd));
        heights.push_back(int32_t(ht));
    };
    if (image && type_of(image) == TYPE_IMAGE) add(image);
    else if (image && type_of(image) == TYPE_BLOCK) {
        for (int32_t i = 0, n = block::length(image); i < n; i++) {
            const Cell* v = block::head(image) + i;
            if (type_of(v) == TYPE_PAIR && widths.size() == 1) {
                w.i[0] = pair_x(v);
                w.i[1] = pair_y(v);
            }
            add(v);
        }
    }
    w.count = int32_t(widths.size());
    w.pixels = pixels.data();
    w.widths = widths.data();
    w.heights = heights.data();
    host().set_widget(id, ZEL_WIDGET_IMAGES, &w);
}

// A scroller: what changes (host bits: 1 position, 2 page and range, 16 the position as a
// ratio of the range, 32 the page as one), its page and position.
void set_scroller(uint32_t id, int32_t changes, double page, double position) {
    ZelGuiWidgetValue w{};
    w.i[0] = 0;
    w.i[1] = changes;
    w.d[0] = 0;
    w.d[1] = 100;
    w.d[2] = page;
    w.d[3] = position;
    host().set_widget(id, ZEL_WIDGET_SCROLL, &w);
}

// A scroller's line step: its steps word (a VID scroller's, after the words of face!) as a
// fraction of the range, 0.1 when the face has none or it is no number from 0 to 1.
void set_scroller_step(uint32_t id, const Cell* face) {
    const Cell* steps = object::field(face, symbol::intern("steps"));
    double step = ratio_value(steps);
    if (step < 0) step = 0.1;
    ZelGuiWidgetValue w{};
    w.i[1] = 8;
    w.d[4] = step;
    host().set_widget(id, ZEL_WIDGET_SCROLL, &w);
}

// The tab a tab-panel selects (from 1): its selected, 1 when that is no integer, within its tabs.
int32_t selected_tab(const Cell* face) {
    const Cell* selected = facet(face, words().selected);
    const int32_t count = int32_t(list_items(facet(face, words().data)).lengths.size());
    const int32_t n = selected && type_of(selected) == TYPE_INTEGER ? int_value(selected) : 1;
    return std::clamp(n, 1, std::max(count, 1));
}

// A page of a tab-panel takes the tab-panel's page area as its offset and size.
void fit_tab_page(uint32_t id, Cell* face) {
    ViewRecord* r = find_record(id);
    ViewRecord* parent = r ? find_record(r->parent) : nullptr;
    if (!parent || parent->kind != ZEL_VIEW_TAB_PANEL || r->kind != ZEL_VIEW_PANEL) return;
    ZelGuiWidgetValue area{};
    if (!host().get_widget(parent->id, ZEL_WIDGET_PAGE_AREA, &area)) return;
    if (Cell* offset = facet(face, words().offset)) point2D::write_cell(offset, area.d[0], area.d[1]);
    if (Cell* size = facet(face, words().size)) point2D::write_cell(size, area.d[2], area.d[3]);
    host().set_geometry(id, 3, area.d[0], area.d[1], area.d[2], area.d[3]);
}

void set_data(uint32_t id, int32_t kind, Cell* face, bool made) {
    Cell* data = facet(face, words().data);
    const ZelQtGuiApi& h = host();
    switch (kind) {
    case ZEL_VIEW_CHECK: case ZEL_VIEW_RADIO: case ZEL_VIEW_TOGGLE:
        // A radio a script sets to anything but true tells its change (as one the user
        // unchecked would); one set up with its new view does not.
        set_one(id, ZEL_WIDGET_CHECK, check_state(data, kind == ZEL_VIEW_CHECK && has_flag(face, "tri-state")),
                kind == ZEL_VIEW_RADIO && !made && !(data && type_of(data) == TYPE_LOGIC && logic_value(data)) ? 1 : 0);
        break;
    case ZEL_VIEW_PROGRESS: case ZEL_VIEW_SLIDER: {
        ZelGuiWidgetValue w{};
        w.d[0] = ratio_value(data);
        h.set_widget(id, ZEL_WIDGET_RATIO, &w);
        break;
    }
    case ZEL_VIEW_SCROLLER:
        if (made) break;   // made with its thumb at the start (set_widget_facets)
        if (data && type_of(data) == TYPE_FLOAT) set_scroller(id, 1 | 16, 0, std::clamp(float_value(data), 0.0, 1.0));
        break;
    case ZEL_VIEW_TEXT_LIST: {
        // A selected that names no item is -1.
        Cell* selected = facet(face, words().selected);
        if (selected && type_of(selected) != TYPE_INTEGER) set_integer(selected, -1);
        set_items(id, list_items(data), selected_index(selected));
        break;
    }
    case ZEL_VIEW_DROP_DOWN: case ZEL_VIEW_DROP_LIST: {
        if (data && (type_of(data) == TYPE_BLOCK || type_of(data) == TYPE_HASH)) {
            const Cell* text = facet(face, words().text);
            const bool by_index = kind == ZEL_VIEW_DROP_LIST || !text || type_of(text) != TYPE_STRING;
            set_items(id, list_items(data), by_index ? selected_index(facet(face, words().selected)) : -1);
            if (!by_index) {
                const std::string t = string::to_utf8(text);
                h.set_text(id, t.data(), t.size());
            }
        }
        break;
    }
    case ZEL_VIEW_TAB_PANEL: {
        const Items items = list_items(data);
        const int32_t count = int32_t(items.lengths.size());
        Cell* selected = facet(face, words().selected);
        const int32_t n = selected_tab(face);
        if (selected) set_integer(selected, n);
        set_items(id, items, count ? n - 1 : -1);
        show_tab_page(face, n - 1);
        break;
    }
    case ZEL_VIEW_CALENDAR: {
        if (data && type_of(data) == TYPE_DATE) {
            const uint32_t word = date::word_of(data);
            ZelGuiWidgetValue w{};
            w.i[0] = date::year_of(word);
            w.i[1] = date::month_of(word);
            w.i[2] = date::day_of(word);
            h.set_widget(id, ZEL_WIDGET_DATE, &w);
        } else if (data) {
            ZelGuiWidgetValue w{};
            if (h.get_widget(id, ZEL_WIDGET_DATE, &w))
                date::set_cell(data, date::pack(w.i[0], w.i[1], w.i[2], 0, false), 0);
        }
        break;
    }
    default: break;
    }
}

void set_selected(uint32_t id, int32_t kind, Cell* face) {
    Cell* selected = facet(face, words().selected);
    switch (kind) {
    case ZEL_VIEW_TEXT_LIST: case ZEL_VIEW_DROP_DOWN: case ZEL_VIEW_DROP_LIST:
        set_one(id, ZEL_WIDGET_SELECT, selected_index(selected));
        break;
    case ZEL_VIEW_TAB_PANEL: set_data(id, kind, face, false); break;
    case ZEL_VIEW_FIELD: case ZEL_VIEW_AREA:
        if (selected && type_of(selected) == TYPE_PAIR) {
            const int32_t s = pair_x(selected), e = pair_y(selected);
            set_one(id, ZEL_WIDGET_TEXT_SELECTION, std::max(0, std::min(s, e) - 1), std::max(0, std::max(s, e)));
        } else {
            set_one(id, ZEL_WIDGET_TEXT_SELECTION, 0, 0);
        }
        break;
    case ZEL_VIEW_SCROLLER: {
        const double r = ratio_value(selected);
        if (r >= 0) set_scroller(id, 2 | 32, r, 0);
        break;
    }
    case ZEL_VIEW_WINDOW: {
        const uint32_t target = selected && type_of(selected) == TYPE_OBJECT ? view_of_face(selected) : 0;
        ZelGuiWidgetValue w{};
        host().set_widget(target && target != id ? target : id, ZEL_WIDGET_FOCUS, &w);
        break;
    }
    default: break;
    }
}

void set_options(uint32_t id, int32_t kind, const Cell* face) {
    if (kind == ZEL_VIEW_FIELD) {
        const Cell* hint = option_value(face, "hint");
        const std::string t = hint && type_of(hint) == TYPE_STRING ? string::to_utf8(hint) : std::string();
        ZelGuiWidgetValue w{};
        w.text = t.data();
        w.text_length = t.size();
        host().set_widget(id, ZEL_WIDGET_HINT, &w);
    } else if (kind == ZEL_VIEW_AREA) {
        const Cell* tabs = option_value(face, "tabs");
        set_one(id, ZEL_WIDGET_TAB_STOPS, tabs && type_of(tabs) == TYPE_INTEGER && int_value(tabs) > 0 ? int_value(tabs) : 4);
    }
}

}  // namespace

void set_widget_facets(uint32_t id, int32_t kind, Cell* face, uint32_t mask, bool made) {
    if (made) fit_tab_page(id, face);
    if (mask & FACET_SIZE) {
        // A slider or progress bar places its data again along its new length; a tab-panel
        // fits its pages to its new size.
        if (kind == ZEL_VIEW_SLIDER || kind == ZEL_VIEW_PROGRESS) mask |= FACET_DATA;
        if (kind == ZEL_VIEW_TAB_PANEL) {
            if (Cell* pane = facet(face, words().pane); pane && type_of(pane) == TYPE_BLOCK) {
                for (int32_t i = 0; i < block::length(pane); i++) {
                    Cell page = block::head(pane)[i];
                    if (const uint32_t p = view_of_face(&page)) fit_tab_page(p, &page);
                }
            }
        }
    }
    if (made && kind == ZEL_VIEW_SCROLLER) {
        // The thumb's size is selected as a ratio (10% when it is none); the thumb at the start.
        Cell* selected = facet(face, words().selected);
        double r = ratio_value(selected);
        if (r < 0) {
            r = 0.1;
            if (selected) set_float_bits(selected, TYPE_PERCENT, 0.1);
        }
        set_scroller(id, 1 | 2 | 32, r, 0);
        if (Cell* data = facet(face, words().data)) set_float(data, 0.0);
    }
    // The steps word is no facet of face!: any update of the face takes it again.
    if (kind == ZEL_VIEW_SCROLLER) set_scroller_step(id, face);
    if (mask & FACET_DATA) set_data(id, kind, face, made);
    // A tab-panel shown again shows its selected page with it: the page was hidden with the
    // panel (or while the panel was hidden when made).
    if (!made && mask & FACET_VISIBLE && kind == ZEL_VIEW_TAB_PANEL) {
        const Cell* visible = facet(face, words().visible);
        if (visible && type_of(visible) == TYPE_LOGIC && logic_value(visible)) show_tab_page(face, selected_tab(face) - 1);
    }
    // A new field or area keeps its caret where its text put it unless selected names a part.
    const Cell* selected = facet(face, words().selected);
    const bool no_selection = !selected || type_of(selected) == TYPE_NONE;
    if ((mask & FACET_SELECTED) && !(made && no_selection && (kind == ZEL_VIEW_FIELD || kind == ZEL_VIEW_AREA)))
        set_selected(id, kind, face);
    if (mask & FACET_IMAGE) {
        const Cell* image = facet(face, words().image);
        if (kind == ZEL_VIEW_BUTTON || kind == ZEL_VIEW_TOGGLE || kind == ZEL_VIEW_WINDOW || kind == ZEL_VIEW_PANEL ||
            kind == ZEL_VIEW_BASE)
            set_images(id, image);
    }
    if (mask & FACET_OPTIONS) set_options(id, kind, face);
}

void take_widget_state(Cell* face, const ZelGuiEvent& r) {
    if (r.take & ZEL_GUI_TAKE_DATA) {
        if (Cell* data = facet(face, words().data)) {
            switch (r.data_kind) {
            case ZEL_GUI_VALUE_NONE: set_none(data); break;
            case ZEL_GUI_VALUE_LOGIC: set_logic(data, r.data != 0); break;
            case ZEL_GUI_VALUE_FLOAT:
                // A percent! stays one.
                set_float_bits(data, type_of(data) == TYPE_PERCENT ? TYPE_PERCENT : TYPE_FLOAT, r.data);
                break;
            case ZEL_GUI_VALUE_DATE: date::set_cell(data, date::pack(r.date[0], r.date[1], r.date[2], 0, false), 0); break;
            default: break;
            }
        }
    }
    if (r.take & ZEL_GUI_TAKE_SELECTED) {
        if (Cell* selected = facet(face, words().selected)) {
            switch (r.selected_kind) {
            case ZEL_GUI_VALUE_NONE: set_none(selected); break;
            case ZEL_GUI_VALUE_INTEGER: set_integer(selected, int32_t(r.selected[0])); break;
            case ZEL_GUI_VALUE_PAIR: set_pair(selected, int32_t(r.selected[0]), int32_t(r.selected[1])); break;
            case ZEL_GUI_VALUE_PERCENT: set_float_bits(selected, TYPE_PERCENT, r.selected[0]); break;
            default: break;
            }
        }
    }
    if (r.take & ZEL_GUI_TAKE_TEXT) refresh_text(face);
    if (r.take & ZEL_GUI_TAKE_FOCUS) {
        // The control that took the focus is its window's selected face.
        if (ViewRecord* w = find_record(window_of_view(r.view)); w && w->id != r.view) {
            if (Cell* selected = facet(&w->face, words().selected)) *selected = *face;
        }
    }
}

bool remove_list_items(uint32_t id, int32_t kind, Cell* face, int32_t index, int32_t count) {
    if (kind != ZEL_VIEW_TEXT_LIST && kind != ZEL_VIEW_DROP_LIST && kind != ZEL_VIEW_DROP_DOWN) return false;
    const Cell* data = facet(face, words().data);
    if (!data || (type_of(data) != TYPE_BLOCK && type_of(data) != TYPE_HASH)) return false;
    // The items are the text-like values from the data's position; index counts from the
    // head of its series.
    const uint32_t node = series_node(data);
    const int32_t from = int32_t(block::head_index(data));
    const int32_t n = int32_t(memory::buf(node)->length());
    index = std::clamp(index, 0, n);
    count = std::clamp(count, 0, n - index);
    Items items;
    int32_t first_gone = -1, gone = 0, item = 0;
    for (int32_t i = from; i < n; i++) {
        const Cell* v = block::at(node, uint32_t(i));
        if (!is_text_type(type_of(v))) continue;
        if (i >= index && i < index + count) {
            if (first_gone < 0) first_gone = item;
            gone++;
        } else {
            const std::string s = string::to_utf8(v);
            items.bytes += s;
            items.lengths.push_back(s.size());
        }
        item++;
    }
    Cell* selected = facet(face, words().selected);
    int32_t shown = selected_index(selected);
    if (gone && shown >= first_gone) {
        shown = shown < first_gone + gone ? -1 : shown - gone;
        // A text-list names no item with -1 (as when it is filled), the others with none.
        if (shown >= 0) set_integer(selected, shown + 1);
        else if (kind == ZEL_VIEW_TEXT_LIST) set_integer(selected, -1);
        else set_none(selected);
    }
    if (kind == ZEL_VIEW_TEXT_LIST) {
        set_items(id, items, shown);
        return true;
    }
    const Cell* text = facet(face, words().text);
    const bool by_index = kind == ZEL_VIEW_DROP_LIST || !text || type_of(text) != TYPE_STRING;
    set_items(id, items, by_index ? shown : -1);
    if (!by_index) {
        const std::string t = string::to_utf8(text);
        host().set_text(id, t.data(), t.size());
    }
    return true;
}

void show_tab_page(Cell* tab_panel, int32_t index) {
    Cell* pane = facet(tab_panel, words().pane);
    if (!pane || type_of(pane) != TYPE_BLOCK) return;
    const ZelQtGuiApi& h = host();
    for (int32_t i = 0; i < block::length(pane); i++) {
        Cell* page = block::head(pane) + i;
        if (type_of(page) != TYPE_OBJECT) continue;
        const bool shown = i == index;
        // Set directly: the tab-panel decides which page shows, not a change of the page.
        if (Cell* visible = facet(page, words().visible)) set_logic(visible, shown);
        if (const uint32_t p = view_of_face(page)) {
            h.set_visible(p, shown);
            if (shown) {
                ZelGuiWidgetValue w{};
                h.set_widget(p, ZEL_WIDGET_RAISE, &w);
            }
        }
    }
}

}  // namespace zel::gui
