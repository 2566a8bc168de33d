// Events and the event loop (see events.h).
//
// The loop's counters follow the message loop the front end was written for:
// - running: waiting loops entered, taken down when a view a loop waits on is destroyed;
// - pending quits: quits owed to loops because such views were destroyed;
// - the quit flag: a posted quit, which ends the innermost waiting loop; posting it twice
//   before a loop sees it ends one loop.
// When a record's handlers destroyed views that loops wait on (running fell during the
// dispatch), a quit is posted; each loop that ends takes one pending quit and, while quits are
// still pending, posts the next one for the loop around it. So closing k such windows in one
// event ends exactly k loops.
#include "backend/gui/events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/gui/drawing.h"
#include "backend/gui/host.h"
#include "backend/gui/menus.h"
#include "backend/gui/views.h"
#include "backend/gui/widget_facets.h"
#include "core/block.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/interpreter.h"
#include "core/interrupt.h"
#include "core/memory.h"
#include "core/object.h"
#include "core/print_hooks.h"
#include "core/tracer.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text.h"
#include "core/word.h"
#include "datatypes/event/event.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/point.h"
#include "datatypes/series/string.h"

namespace zel::gui {

// The host's flag bits are the event! datatype's.
static_assert(ZEL_GUI_AWAY == event::FLAG_AWAY && ZEL_GUI_DOWN == event::FLAG_DOWN &&
              ZEL_GUI_MID_DOWN == event::FLAG_MID_DOWN && ZEL_GUI_ALT_DOWN == event::FLAG_ALT_DOWN &&
              ZEL_GUI_AUX_DOWN == event::FLAG_AUX_DOWN && ZEL_GUI_CONTROL == event::FLAG_CONTROL &&
              ZEL_GUI_SHIFT == event::FLAG_SHIFT && ZEL_GUI_ALT == event::FLAG_ALT &&
              ZEL_GUI_COMMAND == event::FLAG_COMMAND);

namespace {

int32_t running = 0;         // waiting loops entered (the front end's count)
int32_t depth = 0;           // waiting loops now running, nested
int32_t pending_quits = 0;
bool quit_posted = false;
// Held input whose earlier record was stopped: its later records are skipped.
std::set<uint32_t> dropped;
// Views whose face was painted anew and whose drawing event is still to come, in order; the
// view whose drawing event runs now (draw-face draws only on it). Each due view's place in the
// order is kept beside it, so that queueing and taking one costs the same for a window of
// thousands of faces as for one.
std::list<uint32_t> drawings_due;
std::unordered_map<uint32_t, std::list<uint32_t>::iterator> drawing_places;
uint32_t drawing_now = 0;
int32_t user_clock = 0;      // time stamps of a user's input (ms)
// The window console's window while it evaluates a command (0 while it waits for input).
std::atomic<uint32_t> busy_window{0};

// How long a waiting loop sleeps in the host before it looks at an interrupt again.
constexpr int32_t WAIT_SLICE_MS = 250;

uint32_t sym(const char* s) { return symbol::intern(s); }

Cell* view_member(const char* name) {
    Cell* system = word::global_value("system");
    if (!system || type_of(system) != TYPE_OBJECT) return nullptr;
    Cell* view = object::field(system, sym("view"));
    if (!view || type_of(view) != TYPE_OBJECT) return nullptr;
    return object::field(view, sym(name));
}

void post_quit() {
    if (depth > 0) quit_posted = true;
}

// Prints what escaped a record's handlers, as the front end's do-safe prints an error.
void report(uint32_t level) {
    if (level != stack::LEVEL_ERROR || type_of(&stack::unwind_value) != TYPE_ERROR) return;
    print_hooks::call_print(error::form_to_utf8(&stack::unwind_value), true);
}

// Calls fn with the arguments under a catch frame; the result goes to out (none when the call
// did not end normally). A halt request that escaped the handlers ends the innermost loop, as
// the front end's do-safe does.
void call_caught(const Cell* fn, const char* name, const Cell* args, int32_t argc, Cell* out) {
    set_none(out);
    Cell result;
    set_none(&result);
    const uint32_t level = stack::capture([&] {
        Cell* mark = stack::top;
        interp::call_with_args(fn, sym(name), args, argc);
        result = *mark;
        stack::top = mark;
    });
    if (level == stack::LEVEL_NONE) {
        *out = result;
        return;
    }
    if (level == stack::LEVEL_THROW && type_of(&stack::unwind_value) == TYPE_WORD &&
        symbol::same_canonical(word_symbol(&stack::unwind_value), sym("halt-request")))
        exit_loop();
    report(level);
}

// The key words' spellings, by ZelGuiKeyWord.
constexpr const char* KEY_SPELLINGS[] = {
    nullptr,
#define ZEL_GUI_KEY_SPELLING(name, spelling) spelling,
    ZEL_GUI_KEY_WORDS(ZEL_GUI_KEY_SPELLING)
#undef ZEL_GUI_KEY_SPELLING
};

// The ZelGuiKeyWord a word names (compared without regard to case), 0 for none.
int32_t key_word_index(uint32_t symbol) {
    for (int32_t i = 1; i < ZEL_KEY_WORD_COUNT; i++)
        if (symbol::same_canonical(symbol, sym(KEY_SPELLINGS[i]))) return i;
    return 0;
}

// The value a record's key stands for.
void key_value(Cell* out, const ZelGuiEvent& r) {
    if (r.code == ZEL_EVT_WHEEL) return word::make_global(out, TYPE_WORD, "wheel");
    if (r.code == ZEL_EVT_SCROLL) {
        // A face's own scroll bar: what the user did with it (the record's key: 0 a line back,
        // 1 a line on, 2 a page back, 3 a page on, 5 the thumb dragged, else the end).
        static const char* const vertical[] = {"up", "down", "page-up", "page-down", "end", "track"};
        static const char* const horizontal[] = {"left", "right", "page-left", "page-right", "end", "track"};
        const uint32_t k = r.key <= 5 ? r.key : 4;
        return word::make_global(out, TYPE_WORD, (r.orientation == 2 ? horizontal : vertical)[k]);
    }
    if (r.key_kind == ZEL_GUI_KEY_CHAR) return set_char(out, r.key);
    if (r.key_kind == ZEL_GUI_KEY_WORD && r.key > 0 && r.key < ZEL_KEY_WORD_COUNT)
        return word::make_global(out, TYPE_WORD, KEY_SPELLINGS[r.key]);
    set_none(out);
}

// The key code a key event carries for a key named by a word (its picked): the code of the
// key itself, so both Shift keys carry the one Shift code (the side is in the word). By
// ZelGuiKeyWord, from page-up on.
constexpr int32_t KEY_WORD_CODES[] = {
    0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2D, 0x2E,              // page-up .. delete
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B,  // F1 .. F12
    0x10, 0x10, 0x11, 0x11, 0x12, 0x12,                                      // Shift, Ctrl, Alt
    0x14, 0x90, 0x91, 0x13, 0x5B, 0x5C,                                      // caps-lock .. right-command
};
static_assert(std::size(KEY_WORD_CODES) == ZEL_KEY_WORD_COUNT - 1, "one code per key word");

// What an event picks by default: a key's character, or the code of a key named by a word;
// else 0.
int32_t default_picked(const ZelGuiEvent& r) {
    if (r.key_kind == ZEL_GUI_KEY_CHAR) return int32_t(r.key & 0xFFFF);
    const bool key_event = r.code == ZEL_EVT_KEY || r.code == ZEL_EVT_KEY_DOWN || r.code == ZEL_EVT_KEY_UP;
    if (key_event && r.key_kind == ZEL_GUI_KEY_WORD && r.key > 0 && r.key < ZEL_KEY_WORD_COUNT)
        return KEY_WORD_CODES[r.key - 1];
    return 0;
}

// The event! of a record for a face.
void make_event(Cell* out, const ZelGuiEvent& r, const Cell* face) {
    const uint32_t node = memory::new_cell_series(event::BE_SIZE);
    Cell holder;
    set_series(&holder, TYPE_BLOCK, node);
    collector::RootGuard keep(&holder);
    Cell v;
    block::append(node, face);
    set_none(&v);
    if (ViewRecord* w = find_record(window_of_view(r.view))) v = w->face;
    block::append(node, &v);
    const Cell* size = facet(face, words().size);
    // A window's new size is a pair! when its face's size is one.
    if (r.has_offset && (r.code == ZEL_EVT_RESIZE || r.code == ZEL_EVT_RESIZING) && size && type_of(size) == TYPE_PAIR)
        set_pair(&v, int32_t(r.x), int32_t(r.y));
    else if (r.has_offset) point2D::write_cell(&v, r.x, r.y);
    else set_none(&v);
    block::append(node, &v);
    switch (r.picked_kind) {
    case ZEL_GUI_PICKED_FLOAT: set_float(&v, r.picked); break;
    case ZEL_GUI_PICKED_INTEGER: set_integer(&v, int32_t(r.picked)); break;
    case ZEL_GUI_PICKED_TEXT: string::from_utf8(&v, std::string_view(r.text ? r.text : "", r.text_length)); break;
    case ZEL_GUI_PICKED_NONE: set_none(&v); break;
    case ZEL_GUI_PICKED_WORD: word::make_global(&v, TYPE_WORD, uint32_t(r.picked)); break;
    default:
        // Other events pick the low 16 bits of their value: a key's character or code.
        set_integer(&v, default_picked(r));
        break;
    }
    block::append(node, &v);
    key_value(&v, r);
    block::append(node, &v);
    // Which of a face's own scroll bars a scroll event comes from; none for other events.
    if (r.code == ZEL_EVT_SCROLL) word::make_global(&v, TYPE_WORD, r.orientation == 2 ? "horizontal" : "vertical");
    else set_none(&v);
    block::append(node, &v);
    event::write_backend(out, uint32_t(r.code), r.flags, node);
}

// Hands an event to system/view/awake; true when the handlers answered stop.
bool awake(const Cell* event) {
    Cell* fn = view_member("awake");
    if (!fn || !is_callable_type(type_of(fn))) return false;
    Cell f = *fn;
    collector::RootGuard keep(&f);
    const int32_t noted = running;
    Cell result;
    call_caught(&f, "awake", event, 1, &result);
    // Handlers destroyed a view a loop waits on: that loop ends once they return.
    if (running < noted) post_quit();
    return type_of(&result) == TYPE_WORD && symbol::same_canonical(word_symbol(&result), sym("stop"));
}

bool has_type(const Cell* face, const char* type) {
    const Cell* t = facet(face, words().type);
    return t && type_of(t) == TYPE_WORD && symbol::same_canonical(word_symbol(t), sym(type));
}

bool has_flag_word(const Cell* face, const char* flag) {
    const Cell* flags = facet(face, words().flags);
    if (!flags) return false;
    if (type_of(flags) == TYPE_WORD) return symbol::same_canonical(word_symbol(flags), sym(flag));
    if (type_of(flags) != TYPE_BLOCK) return false;
    const Cell* v = block::head(flags);
    for (int32_t i = 0, n = block::length(flags); i < n; i++)
        if (type_of(&v[i]) == TYPE_WORD && symbol::same_canonical(word_symbol(&v[i]), sym(flag))) return true;
    return false;
}

// A window moved to another screen: its face goes to that screen's pane. The panes change
// without their owners hearing of it (a window leaving a screen's pane would be destroyed).
void move_window_to_screen(uint32_t view, uint32_t screen) {
    ViewRecord* r = find_record(view);
    Cell* screens = view_member("screens");
    if (!r || !screens || type_of(screens) != TYPE_BLOCK) return;
    Cell window = r->face;
    Cell* target = nullptr;
    const uint32_t list = series_node(screens);
    for (uint32_t i = 0; i < memory::buf(list)->length(); i++) {
        Cell* s = &memory::buf(list)->cells()[i];
        const Cell* state = facet(s, words().state);
        if (state && type_of(state) == TYPE_BLOCK && block::length(state) >= 1 && type_of(block::head(state)) == TYPE_HANDLE &&
            handle::cell_value(block::head(state)) == screen)
            target = s;
    }
    if (!target) return;
    const Cell* pane = facet(target, words().pane);
    if (!pane || type_of(pane) != TYPE_BLOCK) return;
    const uint32_t target_pane = series_node(pane);
    for (uint32_t i = 0; i < memory::buf(target_pane)->length(); i++)
        if (object_ctx(&memory::buf(target_pane)->cells()[i]) == object_ctx(&window)) return;
    // Out of the old screen's pane.
    if (Cell* old = facet(&window, words().parent); old && type_of(old) == TYPE_OBJECT) {
        if (const Cell* old_pane = facet(old, words().pane); old_pane && type_of(old_pane) == TYPE_BLOCK) {
            const uint32_t node = series_node(old_pane);
            SeriesBuf* b = memory::buf(node);
            for (uint32_t i = 0; i < b->length(); i++) {
                if (type_of(&b->cells()[i]) == TYPE_OBJECT && object_ctx(&b->cells()[i]) == object_ctx(&window)) {
                    std::memmove(b->cells() + i, b->cells() + i + 1, size_t(b->length() - i - 1) * sizeof(Cell));
                    b->tail -= sizeof(Cell);
                    break;
                }
            }
        }
    }
    Cell target_face = *target;
    block::append(target_pane, &window);
    if (Cell* parent = facet(&window, words().parent)) *parent = target_face;
}

// Calls a function of an object with no arguments, under the loop's catch frame.
void call_member(Cell* object, const char* name) {
    if (!object || type_of(object) != TYPE_OBJECT) return;
    Cell* fn = object::field(object, sym(name));
    if (!fn || !is_callable_type(type_of(fn))) return;
    Cell f = *fn;
    collector::RootGuard keep(&f);
    Cell result;
    call_caught(&f, name, nullptr, 0, &result);
}

// Writes the geometry a window event (move, resize, moving, resizing) reports into the face's
// facets before the event is made (a pair! size stays a pair!). Returns which of them changed:
// 1 the offset, 2 the size.
int take_geometry(Cell* face, const ZelGuiEvent& r) {
    if (!r.has_geometry) return 0;
    int changed = 0;
    if (Cell* offset = facet(face, words().offset)) {
        const Cell before = *offset;
        point2D::write_cell(offset, r.gx, r.gy);
        if (std::memcmp(&before, offset, sizeof(Cell)) != 0) changed |= 1;
    }
    if (Cell* size = facet(face, words().size)) {
        const Cell before = *size;
        if (type_of(size) == TYPE_PAIR) set_pair(size, int32_t(r.gw), int32_t(r.gh));
        else point2D::write_cell(size, r.gw, r.gh);
        if (std::memcmp(&before, size, sizeof(Cell)) != 0) changed |= 2;
    }
    return changed;
}

// Calls the library function of that global name with the face and, when given, a facet's
// word; what it raises is reported, not passed on (the user's action goes on).
void call_with_face(const char* name, Cell* face, const char* facet_word = nullptr) {
    Cell* fn = word::global_value(name);
    if (!fn || !is_callable_type(type_of(fn))) return;
    Cell f = *fn;
    collector::RootGuard keep(&f);
    Cell args[2];
    args[0] = *face;
    collector::RootGuard keep_face(&args[0]);
    if (facet_word) word::make_global(&args[1], TYPE_WORD, facet_word);
    Cell result;
    call_caught(&f, name, args, facet_word ? 2 : 1, &result);
}

// The reactions whose source is a facet the backend wrote (the user's action, not a setter:
// the face's change handler did not run) are evaluated, as a setter's would be.
void react_to(Cell* face, const char* facet_word) { call_with_face("react-check", face, facet_word); }

// A field's data loaded again from the text the user typed, as from a text a script sets.
void sync_text_data(Cell* face) { call_with_face("sync-text-data", face); }

// The reactions of the facets a record's control state went into.
void react_to_taken(Cell* face, uint32_t take) {
    if (take & ZEL_GUI_TAKE_DATA) react_to(face, "data");
    if (take & (ZEL_GUI_TAKE_SELECTED | ZEL_GUI_TAKE_LIST | ZEL_GUI_TAKE_TAB)) react_to(face, "selected");
    if (take & ZEL_GUI_TAKE_TEXT) react_to(face, "text");
}

// Makes an event of a record with another code and picked integer, and hands it to the
// handlers; true when they answered stop.
bool awake_with(const ZelGuiEvent& r, int32_t code, int32_t picked, Cell* face) {
    ZelGuiEvent e = r;
    e.code = code;
    e.held = 0;
    e.picked_kind = ZEL_GUI_PICKED_INTEGER;
    e.picked = picked;
    Cell ev;
    make_event(&ev, e, face);
    collector::RootGuard keep(&ev);
    return awake(&ev);
}

// An item the user picked in a list (from 0): nothing when the face's selected names it
// already; else a select event, then selected names the item (unless a handler set it), then,
// unless the select event was stopped, a change event.
void pick_list_item(const ZelGuiEvent& r, Cell* face) {
    const int32_t n = int32_t(r.selected[0]) + 1;
    auto holds_n = [&] {
        const Cell* selected = facet(face, words().selected);
        return selected && type_of(selected) == TYPE_INTEGER && int_value(selected) == n;
    };
    if (holds_n()) return;
    if (r.take & ZEL_GUI_TAKE_TEXT) refresh_text(face);
    const bool stop = awake_with(r, ZEL_EVT_SELECT, n, face);
    if (!view_of_face(face)) return;
    if (!holds_n()) {
        if (Cell* selected = facet(face, words().selected)) set_integer(selected, n);
        react_to_taken(face, r.take);
        if (!view_of_face(face)) return;
    }
    if (!stop) awake_with(r, ZEL_EVT_CHANGE, n, face);
}

// A tab the user picked (from 0): a select event with the tab current before, which may refuse
// the change; else the tab is selected with its page shown, a change event with the new tab is
// made and selected names it.
void pick_tab(const ZelGuiEvent& r, Cell* face) {
    const int32_t index = int32_t(r.selected[0]);
    if (awake_with(r, ZEL_EVT_SELECT, int32_t(r.picked), face)) return;
    const uint32_t view = view_of_face(face);
    if (!view) return;
    ZelGuiWidgetValue w{};
    w.i[0] = index;
    host().set_widget(view, ZEL_WIDGET_SELECT, &w);
    show_tab_page(face, index);
    awake_with(r, ZEL_EVT_CHANGE, index + 1, face);
    if (Cell* selected = facet(face, words().selected); selected && view_of_face(face)) {
        set_integer(selected, index + 1);
        react_to_taken(face, r.take);
    }
}

// The radios beside one the user checked (the faces of the same pane) are unchecked by the
// control; those whose data said checked become false, each with a change event. The pane is
// looked at again after each event (its handlers may change it), at most once per face.
void uncheck_other_radios(const ZelGuiEvent& r, Cell* face) {
    Cell* parent = facet(face, words().parent);
    if (!parent || type_of(parent) != TYPE_OBJECT) return;
    Cell owner = *parent;
    collector::RootGuard keep_owner(&owner);
    auto next_checked = [&](Cell* out) {
        const Cell* pane = facet(&owner, words().pane);
        if (!pane || type_of(pane) != TYPE_BLOCK) return false;
        for (int32_t i = 0; i < block::length(pane); i++) {
            const Cell* f = block::head(pane) + i;
            if (type_of(f) != TYPE_OBJECT || object_ctx(f) == object_ctx(face)) continue;
            const uint32_t v = view_of_face(f);
            const ViewRecord* rec = v ? find_record(v) : nullptr;
            const Cell* data = facet(f, words().data);
            if (rec && rec->kind == ZEL_VIEW_RADIO && data && type_of(data) != TYPE_NONE &&
                !(type_of(data) == TYPE_LOGIC && !logic_value(data))) {
                *out = *f;
                return true;
            }
        }
        return false;
    };
    const Cell* pane = facet(&owner, words().pane);
    for (int32_t rounds = pane && type_of(pane) == TYPE_BLOCK ? block::length(pane) : 0; rounds > 0; rounds--) {
        Cell other;
        if (!next_checked(&other)) return;
        collector::RootGuard keep(&other);
        if (Cell* data = facet(&other, words().data)) set_logic(data, false);
        react_to(&other, "data");
        ZelGuiEvent e = r;
        e.view = view_of_face(&other);
        if (!e.view) continue;
        awake_with(e, ZEL_EVT_CHANGE, 0, &other);
    }
}

// Handles one record: the handlers run, and the input held for it is delivered or dropped.
// While the window console evaluates a command, Escape or Ctrl+Break typed into its window
// halts the command. Its own step sees those keys only while it runs Qt's events itself; a
// loop that the command runs (a wait with a window open, a view it opened) takes them as
// records instead, which come here.
bool halts_busy_console(const ZelGuiEvent& r) {
    const uint32_t busy = busy_window.load();
    if (!busy || (r.code != ZEL_EVT_KEY_DOWN && r.code != ZEL_EVT_KEY)) return false;
    const bool escape = r.key_kind == ZEL_GUI_KEY_CHAR && r.key == 27 &&
                        !(r.flags & (ZEL_GUI_CONTROL | ZEL_GUI_SHIFT | ZEL_GUI_ALT));
    const bool ctrl_break = r.key_kind == ZEL_GUI_KEY_WORD && r.key == uint32_t(ZEL_KEY_PAUSE) && (r.flags & ZEL_GUI_CONTROL);
    return (escape || ctrl_break) && window_of_view(r.view) == busy;
}

void dispatch(const ZelGuiEvent& r) {
    const ZelQtGuiApi& h = host();
    if (r.held && dropped.count(r.held)) {
        if (r.last) dropped.erase(r.held);
        return;
    }
    // The screens changed: system/view/screens follows.
    if (r.code == ZEL_GUI_NOTE_SCREENS) return call_member(view_member("platform"), "refresh-screens");
    // The display went away with every window: the front end closes them.
    if (r.code == ZEL_GUI_NOTE_DISPLAY_LOST) return call_member(word::global_value("gui"), "display-lost");
    if (r.code == ZEL_GUI_NOTE_WINDOW_SCREEN) return move_window_to_screen(r.view, r.screen);
    ViewRecord* rec = find_record(r.view);
    if (!rec) {
        if (r.held && r.last) h.finish_event(r.held, 1);
        return;
    }
    if (halts_busy_console(r)) {
        // The key is the console's: no face sees it, and the rest of its input goes too.
        interrupt::request();
        if (r.held) {
            h.finish_event(r.held, 0);
            if (!r.last) dropped.insert(r.held);
        }
        return;
    }
    Cell face = rec->face;
    collector::RootGuard keep_face(&face);
    const int32_t kind = rec->kind;   // the record may go with the view while handlers run
    if (r.code >= 29 && r.code <= 32) {
        // The user moved or sized the window: the reactions that read its offset or size run,
        // as a script's setting of them would make them run.
        const int moved = take_geometry(&face, r);
        if (moved & 1) react_to(&face, "offset");
        if (moved & 2) react_to(&face, "size");
        if (moved && !view_of_face(&face)) {
            if (r.held && r.last) h.finish_event(r.held, 1);
            return;
        }
    }
    // A control's own action: what it left in the control goes into the face first.
    if (r.take & ZEL_GUI_TAKE_LIST) return pick_list_item(r, &face);
    if (r.take & ZEL_GUI_TAKE_TAB) return pick_tab(r, &face);
    uint32_t taken = r.take & ~uint32_t(ZEL_GUI_TAKE_FOCUS);
    if (r.take) take_widget_state(&face, r);
    // A control's edit: the face's text follows the control first, unless it asks not to.
    if (r.code == ZEL_EVT_CHANGE && (kind == ZEL_VIEW_FIELD || kind == ZEL_VIEW_AREA || kind == ZEL_VIEW_DROP_DOWN) &&
        !has_flag_word(&face, "no-sync")) {
        refresh_text(&face);
        taken |= ZEL_GUI_TAKE_TEXT;
        if (kind == ZEL_VIEW_FIELD) {
            sync_text_data(&face);
            taken |= ZEL_GUI_TAKE_DATA;
        }
    }
    if (taken) {
        react_to_taken(&face, taken);
        // A reaction ended the view: its event has no face to go to.
        if (!view_of_face(&face)) {
            if (r.held && r.last) h.finish_event(r.held, 1);
            return;
        }
    }
    Cell ev;
    if (r.code == ZEL_EVT_MENU) {
        // A menu item chosen: the event is at the last right press.
        ZelGuiEvent placed = r;
        place_menu_event(placed);
        make_event(&ev, placed, &face);
    } else {
        make_event(&ev, r, &face);
    }
    collector::RootGuard keep_event(&ev);
    bool stop = awake(&ev);
    // A right press then offers the face's context menu; shown, it takes the press.
    if (r.code == ZEL_EVT_ALT_DOWN && offer_context_menu(&face, r)) stop = true;
    // A window whose close the handlers stopped ends the loop that waits (a quit once more
    // changes nothing: quits do not add up).
    if (stop && r.code == ZEL_EVT_CLOSE) post_quit();
    if (r.held) {
        if (stop) {
            h.finish_event(r.held, 0);
            if (!r.last) dropped.insert(r.held);
        } else if (r.last) {
            h.finish_event(r.held, 1);
        }
    }
    if (kind == ZEL_VIEW_RADIO && r.code == ZEL_EVT_CLICK && (r.take & ZEL_GUI_TAKE_DATA) && view_of_face(&face))
        uncheck_other_radios(r, &face);
    // Enter in a field or a drop-down that nothing stopped is the face's enter event.
    if (!stop && r.code == ZEL_EVT_KEY && r.key_kind == ZEL_GUI_KEY_CHAR && r.key == 13 &&
        (has_type(&face, "field") || has_type(&face, "drop-down")) && view_of_face(&face)) {
        ZelGuiEvent enter = r;
        enter.code = ZEL_EVT_ENTER;
        enter.held = 0;
        Cell ev2;
        make_event(&ev2, enter, &face);
        collector::RootGuard keep_enter(&ev2);
        awake(&ev2);
    }
}

// Takes and handles one record of a queue (capture 0: the main one); false when it was empty.
// The drawing event of a face painted anew: what draw-face drew over it before goes, and its
// handlers draw again.
bool dispatch_drawing_of(uint32_t view);

bool dispatch_drawing() {
    if (drawings_due.empty()) return false;
    return dispatch_drawing_of(drawings_due.front());
}

bool dispatch_drawing_of(uint32_t view) {
    const auto due = drawing_places.find(view);
    if (due == drawing_places.end()) return false;
    drawings_due.erase(due->second);
    drawing_places.erase(due);
    const ViewRecord* rec = find_record(view);
    const ZelQtGuiApi* h = running_host();
    if (!rec || !h) return true;
    h->set_view_drawing(view, 1, nullptr);
    Cell face = rec->face;
    collector::RootGuard keep_face(&face);
    ZelGuiEvent r{};
    r.code = ZEL_EVT_DRAWING;
    r.view = view;
    Cell ev;
    make_event(&ev, r, &face);
    collector::RootGuard keep(&ev);
    const uint32_t outer = drawing_now;
    drawing_now = view;
    struct Restore {
        uint32_t outer;
        ~Restore() { drawing_now = outer; }
    } restore{outer};
    awake(&ev);
    return true;
}

bool dispatch_next(int32_t capture) {
    const ZelQtGuiApi* h = running_host();
    if (!h) return false;
    if (capture == 0 && dispatch_drawing()) return true;
    ZelGuiEvent r{};
    if (!h->take_event(capture, &r)) return false;
    // The record's text is the host's until its next take: copied now.
    std::string text(r.text ? r.text : "", r.text_length);
    r.text = text.data();
    dispatch(r);
    return true;
}

// The event's input, as the host takes it.
ZelGuiInput input_of(const Cell* ev) {
    ZelGuiInput in{};
    in.code = int32_t(event::type_code(ev));
    in.flags = event::flags_of(ev) & ~event::KEY_MASK;
    in.has_offset = 1;
    const uint32_t node = event::record_node(ev);
    const Cell* rec = node ? memory::buf(node)->cells() : nullptr;
    const uint32_t n = node ? memory::buf(node)->length() : 0;
    if (rec && n > event::REC_OFFSET) {
        const Cell* o = &rec[event::REC_OFFSET];
        if (type_of(o) == TYPE_PAIR) {
            in.x = pair_x(o);
            in.y = pair_y(o);
        } else if (type_of(o) == TYPE_POINT2D) {
            in.x = point::component(o, 0);
            in.y = point::component(o, 1);
        } else {
            in.has_offset = 0;
        }
    }
    if (rec && n > event::REC_PICKED && type_of(&rec[event::REC_PICKED]) == TYPE_INTEGER)
        in.notches = int_value(&rec[event::REC_PICKED]);
    if (event::is_synthetic(ev)) {
        in.key = event::flags_of(ev) & event::KEY_MASK;
    } else if (rec && n > event::BE_KEY) {
        const Cell* k = &rec[event::BE_KEY];
        if (type_of(k) == TYPE_CHAR) in.key = char_value(k);
        else if (type_of(k) == TYPE_WORD) in.key_word = key_word_index(word_symbol(k));
    }
    return in;
}

// The face an event is for, when it has a view.
uint32_t event_view(const Cell* ev) {
    const uint32_t node = event::record_node(ev);
    if (!node || memory::buf(node)->length() <= event::REC_FACE) return 0;
    return view_of_face(&memory::buf(node)->cells()[event::REC_FACE]);
}

}  // namespace

bool do_events(bool no_wait) {
    // The pictures drawn since events were last taken are painted now.
    note_painted_layouts();
    if (no_wait) {
        // Without the host nothing can be queued: waiting without a window never starts Qt.
        const ZelQtGuiApi* h = running_host();
        if (!h) return false;
        h->wait(0);
        // A pending interrupt is the caller's to take: a handler run now would only swallow it.
        if (interrupt::requested) return false;
        return dispatch_next(0);
    }
    const ZelQtGuiApi& h = host();
    running++;
    depth++;
    const int32_t entered = running;
    bool taken = false;
    struct Leave {
        int32_t entered;
        ~Leave() {
            depth--;
            // A loop that a quit ended without a view destroyed was still counted.
            if (running > entered - 1) running = entered - 1;
            if (running < 0) running = 0;
            if (pending_quits > 0) pending_quits--;
            if (pending_quits > depth) pending_quits = depth;
            // The loop around this one ends too while quits are owed.
            quit_posted = pending_quits > 0 && depth > 0;
        }
    } leave{entered};
    for (;;) {
        if (quit_posted) {
            quit_posted = false;
            break;
        }
        // An interrupt (Escape in the window console, Ctrl+C in the text one) halts the loop's
        // caller before more records run: taken inside a handler it would only end this loop.
        if (interrupt::requested) interrupt::take();
        if (dispatch_next(0)) {
            taken = true;
            continue;
        }
        // Nothing can come (no display, no timer): the wait fails, which ends the loop.
        if (h.wait(WAIT_SLICE_MS) == ZEL_GUI_WAIT_NOTHING) break;
    }
    return taken;
}

void exit_loop() { post_quit(); }

// ---- the window console's evaluation ----
//
// While the window console evaluates a command, nothing else would run Qt's events: the
// window would neither paint nor move, and no key could stop the evaluation. A thread of its
// own asks the interpreter, ten times a second, for a step at its next safe point
// (interrupt::request_tick). The step runs Qt's pending events with the console window's
// input dropped (Escape and Ctrl+Break halt the evaluation), then hands the console window's
// own records (its timer, which paints new output; a resize; a move; its close, which saves
// the configuration and ends the process) to their handlers, and runs Qt once more so that
// what they painted shows. The records of other windows wait for the next loop, as before.
// Zel code runs in the step only where no output is being printed (the console's own code
// handles the text then) and no event loop runs (the loop handles the records itself).
namespace {

std::atomic<int64_t> last_step_ms{0};
bool ticker_started = false;

int64_t clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t STEP_MS = 100;

void busy_step() {
    const uint32_t window = busy_window.load();
    const ZelQtGuiApi* h = running_host();
    last_step_ms = clock_ms();
    if (!window || !h || depth > 0) return;
    int32_t halt = 0;
    const int32_t capture = h->busy_pump(window, &halt);
    if (halt) interrupt::request();
    if (!capture || interrupt::requested || print_hooks::active_calls() > 0) return;
    {
        // The console's handlers are not the user's code: not traced.
        struct Untraced {
            bool saved = tracer::active;
            Untraced() { tracer::active = false; }
            ~Untraced() { tracer::active = saved; }
        } untraced;
        while (dispatch_next(capture)) {
        }
        // The console's faces painted anew draw now.
        std::vector<uint32_t> due;
        for (uint32_t v : drawings_due)
            if (window_of_view(v) == window) due.push_back(v);
        for (uint32_t v : due) dispatch_drawing_of(v);
    }
    if (running_host()) h->busy_pump(window, &halt);
    if (halt) interrupt::request();
    last_step_ms = clock_ms();
}

void start_ticker() {
    if (ticker_started) return;
    ticker_started = true;
    interrupt::tick_hook = busy_step;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS / 4));
            if (busy_window.load() && !interrupt::tick_due && clock_ms() - last_step_ms.load() >= STEP_MS)
                interrupt::request_tick();
        }
    }).detach();
}

}  // namespace

void set_busy_window(uint32_t view) {
    // An interrupt that came while the console waited, or after the evaluation ended, is no
    // request to halt the next one.
    interrupt::clear();
    busy_window = view;
    last_step_ms = clock_ms();
    if (view) {
        start_ticker();
    } else if (const ZelQtGuiApi* h = running_host()) {
        int32_t halt = 0;
        h->busy_pump(0, &halt);
    }
}

void queue_drawing_event(uint32_t view) {
    if (drawing_places.count(view)) return;
    drawing_places.emplace(view, drawings_due.insert(drawings_due.end(), view));
}

uint32_t drawing_event_view() { return drawing_now; }

bool draw_now(uint32_t view) {
    // A face that redraws itself from its own drawing event has its next one queued.
    if (view == drawing_now) return false;
    return dispatch_drawing_of(view);
}

void loop_view_destroyed() {
    pending_quits++;
    if (running > 0) running--;
}

bool send_event(const Cell* ev, bool post) {
    const uint32_t view = event_view(ev);
    if (!view) return false;
    const ZelQtGuiApi& h = host();
    const uint32_t code = event::type_code(ev);
    if (code >= 36 && code <= 38) {
        ViewRecord* r = find_record(view);
        return r && r->kind == ZEL_VIEW_WINDOW && h.apply_window_state(view, int32_t(code));
    }
    ZelGuiInput in = input_of(ev);
    if (post) return h.send_input(view, &in, 1) != 0;
    // At once: the records of this input (and of its delivery) are handled before the
    // sender goes on.
    const int32_t capture = h.begin_capture();
    struct End {
        const ZelQtGuiApi& h;
        int32_t capture;
        ~End() { h.end_capture(capture); }
    } end{h, capture};
    if (!h.send_input(view, &in, 0)) return false;
    while (dispatch_next(capture)) {
    }
    return true;
}

bool user_input(const Cell* face, const Cell* ev, const Cell* key_word) {
    const uint32_t view = view_of_face(face);
    if (!view) return false;
    const ZelQtGuiApi& h = host();
    ZelGuiInput in = input_of(ev);
    // An ime event's string is the text an input method composes.
    std::string composed;
    if (key_word && type_of(key_word) == TYPE_STRING) {
        if (in.code != ZEL_EVT_IME) error::raise(error::ERR_SCRIPT_INVALID_ARG, key_word);
        composed = string::to_utf8(key_word);
        in.text = composed.data();
        in.text_length = composed.size();
    } else if (key_word) {
        in.key = 0;
        in.key_word = key_word_index(word_symbol(key_word));
        if (!in.key_word) error::raise(error::ERR_SCRIPT_INVALID_ARG, key_word);
    }
    // A synthetic event without an offset means the middle of the face.
    if (!event::record_node(ev)) in.has_offset = 0;
    // Separate inputs are far apart in time; the two clicks of a double click are not.
    user_clock += 1000;
    in.time_ms = user_clock;
    // A click is a press and a release of the left button, or of the one the flags hold
    // (alt-down: the right, mid-down: the middle), which the click's release lets go.
    int32_t press_code = ZEL_EVT_DOWN;
    uint32_t held = ZEL_GUI_DOWN;
    if (in.flags & ZEL_GUI_ALT_DOWN) press_code = ZEL_EVT_ALT_DOWN, held = ZEL_GUI_ALT_DOWN;
    else if (in.flags & ZEL_GUI_MID_DOWN) press_code = ZEL_EVT_MID_DOWN, held = ZEL_GUI_MID_DOWN;
    auto click = [&](int32_t at) {
        ZelGuiInput press = in;
        press.code = press_code;
        press.time_ms = at;
        h.user_input(view, &press);
        ZelGuiInput release = in;
        release.code = press_code + 1;
        release.flags &= ~held;
        release.time_ms = at + 5;
        h.user_input(view, &release);
    };
    switch (in.code) {
    case 9: click(user_clock); break;
    case 10:
        click(user_clock);
        click(user_clock + 20);
        break;
    default:
        if (!h.user_input(view, &in)) return false;
    }
    return true;
}

}  // namespace zel::gui
