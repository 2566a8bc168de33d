// Text boxes (see text_box.h).
#include "backend/gui/text_box.h"

#include <algorithm>
#include <cmath>

#include "backend/gui/host.h"
#include "backend/gui/views.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/object.h"
#include "core/symbol.h"
#include "core/text.h"
#include "core/word.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/point.h"

namespace zel::gui {

namespace {

uint32_t sym(const char* s) { return symbol::intern(s); }

bool is_word(const Cell* v, const char* name) {
    return v && (type_of(v) == TYPE_WORD || type_of(v) == TYPE_LIT_WORD) &&
           symbol::same_canonical(word_symbol(v), sym(name));
}

const Cell* field(const Cell* object, const char* name) {
    return object && type_of(object) == TYPE_OBJECT ? object::field(object, sym(name)) : nullptr;
}

bool number(const Cell* v, double& n) {
    if (!v) return false;
    if (type_of(v) == TYPE_INTEGER) n = double(int_value(v));
    else if (type_of(v) == TYPE_FLOAT) n = float_value(v);
    else return false;
    return std::isfinite(n);
}

// The paragraph flags of a drawn face: alignment (1 centred, 2 right), vertical alignment
// (4 middle, 8 bottom), 16 wrapped. A rich-text face starts left and top, any other drawn face
// centred and in the middle; wrapping is on unless wrap? is false.
int32_t para_flags(const Cell* face, bool rich) {
    const Cell* para = field(face, "para");
    const Cell* align = field(para, "align");
    const Cell* v_align = field(para, "v-align");
    const Cell* wrap = field(para, "wrap?");
    int32_t flags = 0;
    if (is_word(align, "center")) flags |= 1;
    else if (is_word(align, "right")) flags |= 2;
    else if (!is_word(align, "left") && !rich) flags |= 1;
    if (is_word(v_align, "middle")) flags |= 4;
    else if (is_word(v_align, "bottom")) flags |= 8;
    else if (!is_word(v_align, "top") && !rich) flags |= 4;
    if (!wrap || type_of(wrap) == TYPE_NONE || (type_of(wrap) == TYPE_LOGIC && logic_value(wrap))) flags |= 16;
    return flags;
}

// The styles block: a pair sets the current range (1-based start x length), every other value
// styles it. Answers the index of a value the styles do not take, or -1.
int32_t read_styles(const Cell* data, TextBoxSpec& out) {
    const Cell* v = block::head(data);
    const int32_t n = block::length(data);
    int32_t start = 0, length = 0;
    auto add = [&](int32_t kind) -> ZelTextRange& {
        ZelTextRange r{};
        r.start = start;
        r.length = length;
        r.kind = kind;
        out.ranges.push_back(r);
        return out.ranges.back();
    };
    // The tuple and lit-word a decoration word may take.
    auto skip_decoration = [&](int32_t i) {
        if (i + 1 < n && type_of(&v[i + 1]) == TYPE_TUPLE) i++;
        if (i + 1 < n && type_of(&v[i + 1]) == TYPE_LIT_WORD) i++;
        return i;
    };
    for (int32_t i = 0; i < n; i++) {
        const Cell* s = &v[i];
        uint32_t argb = 0;
        double points = 0;
        switch (type_of(s)) {
        case TYPE_PAIR: {
            // A range before the first character starts at it.
            int64_t from = int64_t(pair_x(s)) - 1, len = pair_y(s);
            if (from < 0) len += from, from = 0;
            start = int32_t(std::min<int64_t>(from, INT32_MAX));
            length = int32_t(std::clamp<int64_t>(len, 0, INT32_MAX));
            continue;
        }
        case TYPE_TUPLE:
            if (!draw::read_color(s, argb)) return i;
            add(ZEL_TEXT_RANGE_COLOR).color = argb;
            continue;
        case TYPE_STRING: {
            out.families.push_back(string::to_utf8(s));
            ZelTextRange& r = add(ZEL_TEXT_RANGE_FAMILY);
            r.family = out.families.back().data();
            r.family_length = out.families.back().size();
            continue;
        }
        case TYPE_INTEGER:
        case TYPE_FLOAT:
            if (number(s, points)) add(ZEL_TEXT_RANGE_SIZE).points = points;
            continue;
        case TYPE_WORD:
            if (is_word(s, "bold")) add(ZEL_TEXT_RANGE_BOLD);
            else if (is_word(s, "italic")) add(ZEL_TEXT_RANGE_ITALIC);
            else if (is_word(s, "underline")) add(ZEL_TEXT_RANGE_UNDERLINE), i = skip_decoration(i);
            else if (is_word(s, "strike")) add(ZEL_TEXT_RANGE_STRIKE), i = skip_decoration(i);
            else if (is_word(s, "border")) i = skip_decoration(i);
            else if (is_word(s, "backdrop")) {
                if (i + 1 >= n) return i;
                const Cell* c = &v[i + 1];
                if (type_of(c) == TYPE_WORD) c = word::value_or_null(c);
                if (!c || type_of(c) != TYPE_TUPLE || !draw::read_color(c, argb)) return i + 1;
                add(ZEL_TEXT_RANGE_BACKDROP).color = argb;
                i++;
            } else return i;
            continue;
        default: return i;
        }
    }
    return -1;
}

}  // namespace

bool is_rich_text(const Cell* face) { return is_word(field(face, "type"), "rich-text"); }

bool is_base(const Cell* face) { return is_word(field(face, "type"), "base"); }

TextBoxRead read_text_box(const Cell* face, TextBoxSpec& out, uint32_t& bad_node, uint32_t& bad_index) {
    const bool rich = is_rich_text(face);
    const Cell* text = field(face, "text");
    if (!text || type_of(text) != TYPE_STRING) return TextBoxRead::NO_TEXT;
    out.text = string::to_utf8(text);
    out.box.text = out.text.data();
    out.box.text_length = out.text.size();
    if (const Cell* f = field(face, "font"); !f || !draw::read_font(f, out.font)) out.font = draw::FontSpec{};
    out.box.font = out.font.font;
    out.box.flags = para_flags(face, rich);
    double w = 0, h = 0;
    if (const Cell* s = field(face, "size")) {
        if (type_of(s) == TYPE_PAIR) w = pair_x(s), h = pair_y(s);
        else if (type_of(s) == TYPE_POINT2D) w = point::component(s, 0), h = point::component(s, 1);
    }
    out.box.width = std::isfinite(w) && w > 0 ? std::trunc(w + 0.5) : 0;
    out.box.height = std::isfinite(h) && h > 0 ? std::trunc(h + 0.5) : 0;
    if (rich) {
        double n = 0;
        if (number(field(face, "tabs"), n) && n > 0) out.box.tabs = n;
        if (number(field(face, "line-spacing"), n) && n > 0) out.box.line_spacing = n;
        const Cell* data = field(face, "data");
        if (data && type_of(data) == TYPE_BLOCK && block::length(data) > 1) {
            const int32_t bad = read_styles(data, out);
            if (bad >= 0) {
                bad_node = series_node(data);
                bad_index = uint32_t(block::head_index(data) + bad);
                return TextBoxRead::BAD_STYLE;
            }
        }
    }
    out.box.ranges = out.ranges.data();
    out.box.range_count = int32_t(out.ranges.size());
    return TextBoxRead::OK;
}

// A rich-text face whose handles are no block yet gets a new one: the layout's mark, the
// drawing record's mark, the text laid out (none yet) and the stale flag. The host keeps no
// layout nor drawing record between uses, so both marks are plain handles that name nothing.
static void make_handles(Cell* face) {
    Cell* handles = object::field(face, sym("handles"));
    if (!handles || type_of(handles) == TYPE_BLOCK) return;
    collector::RootedCell fresh;
    block::init_cell(&fresh, 4);
    Cell v;
    handle::write_cell(&v, 0, handle::PLAIN);
    block::append(series_node(&fresh), &v);
    block::append(series_node(&fresh), &v);
    set_none(&v);
    block::append(series_node(&fresh), &v);
    set_logic(&v, true);
    block::append(series_node(&fresh), &v);
    if ((handles = object::field(face, sym("handles")))) *handles = *fresh;
}

void note_laid_out(Cell* face, bool ok) {
    if (!is_rich_text(face)) return;
    make_handles(face);
    auto handles_block = [face]() -> Cell* {
        Cell* h = object::field(face, sym("handles"));
        return h && type_of(h) == TYPE_BLOCK && block::length(h) >= 4 ? block::head(h) : nullptr;
    };
    if (!handles_block()) return;
    collector::RootedCell copy;
    const Cell* text = field(face, "text");
    const bool has_text = text && type_of(text) == TYPE_STRING;
    if (has_text) string::from_utf8(&copy, string::to_utf8(text));
    // After the copy was made: buffers may have moved.
    Cell* h = handles_block();
    if (!h) return;
    if (has_text) h[2] = *copy;
    // A block given by the script gets the marks too: the layout in the first value, the
    // drawing record it was made for in the second.
    if (type_of(h) != TYPE_HANDLE) handle::write_cell(h, 0, handle::PLAIN);
    handle::write_cell(h + 1, 0, handle::PLAIN);
    set_logic(h + 3, !(ok && has_text));
}

void text_box_metrics(Cell* args) {
    Cell face = args[0];
    collector::RootGuard keep(&face);
    if (!is_rich_text(&face)) {
        Cell type;
        if (const Cell* t = field(&face, "type")) type = *t;
        else set_none(&type);
        error::raise(error::ERR_SCRIPT_FACE_TYPE, &type);
    }
    // First of all: the backend's start may run the front end's, and buffers move then, so
    // no pointer into the face is taken before it.
    const ZelQtGuiApi& h = host();
    const Cell* text = field(&face, "text");
    if (!text || type_of(text) != TYPE_STRING) return set_none(&args[0]);
    const int32_t kind = int_value(&args[2]);
    int64_t p = 0;
    double x = 0, y = 0;
    const Cell* arg = &args[1];
    if (type_of(arg) == TYPE_INTEGER) p = int_value(arg);
    else if (type_of(arg) == TYPE_PAIR) x = pair_x(arg), y = pair_y(arg);
    else if (type_of(arg) == TYPE_POINT2D) x = point::component(arg, 0), y = point::component(arg, 1);
    else if (kind == 0 || kind == 6 || kind == 2 || kind == 1 || kind == 5)
        error::raise_type(error::ERR_SCRIPT_INVALID_TYPE, type_of(arg));

    TextBoxSpec spec;
    uint32_t bad_node = 0, bad_index = 0;
    const TextBoxRead read = read_text_box(&face, spec, bad_node, bad_index);
    // The text is laid out before its styles are applied: the handles hold it either way, left
    // stale when the styles fail (the next use lays the face out again).
    note_laid_out(&face, read == TextBoxRead::OK);
    if (read == TextBoxRead::BAD_STYLE) {
        Cell at;
        set_series(&at, TYPE_BLOCK, bad_node, int32_t(bad_index));
        error::raise(error::ERR_SCRIPT_DRAW_INVALID, &at);
    }
    double out[4];
    if (!h.text_box_metric(&spec.box, kind, p, x, y, out)) return set_none(&args[0]);
    switch (kind) {
    case 0: point2D::write_cell(&args[0], out[0], out[1]); break;
    case 6: point2D::write_cell(&args[0], out[0] + out[2], out[1] + out[3]); break;
    case 1: case 5: set_integer(&args[0], int32_t(out[0])); break;
    case 2: set_float(&args[0], out[0]); break;
    case 3: point2D::write_cell(&args[0], out[0], out[1]); break;
    default: set_integer(&args[0], int32_t(out[0])); break;
    }
}

}  // namespace zel::gui
