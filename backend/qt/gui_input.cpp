// Input and window events as records for the runtime: the application's event filter, the
// record queue and its captures, the input events held until the runtime decides, sent input
// and a user's input for tests, and the wait for the next record.
//
// The filter sees every event before its widget does. Key, mouse and wheel events that become
// records are held (the filter consumes them and keeps a copy): when the runtime has run the
// handlers, it delivers the copy to the widget, or drops it when a handler answered stop, so
// that the widget never sees it. Pointer enter and leave, window moves and resizes, activation
// and timers only report. No Zel code runs here: the runtime takes the records afterwards.
#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QListWidget>
#include <QMouseEvent>
#include <QTextCharFormat>
#include <QTimer>
#include <QWheelEvent>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <dlfcn.h>

#include <cstdio>
#include <deque>
#include <type_traits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "backend/qt/gui_widgets.h"

// The window system's side of Qt's input, which its test library drives (exported by QtGui).
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text, bool autorep, ushort count);

namespace zel_gui {

namespace {

struct Record {
    ZelGuiEvent event;
    QByteArray text;
};

// The main queue, and the captures of input being sent at once (innermost last, by number).
std::deque<Record> main_queue;
std::map<int32_t, std::deque<Record>> captures;
int32_t last_capture = 0;
std::vector<int32_t> open_captures;   // innermost last
// Where records go now: a capture while input sent at once (or its delivery) runs, else 0.
int32_t current_capture = 0;
bool screens_note_queued = false;

// An input event held until the runtime finishes it.
struct Held {
    QPointer<QObject> target;
    std::unique_ptr<QEvent> event;
    int32_t capture = 0;     // the capture its records went to
    bool sent = false;       // made by send_input: a button acts on it as on its own action
    // A right press's context menu request (Qt asks right after the press): the control's own
    // menu comes only when the press is delivered, never beside the face's menu that took it.
    std::unique_ptr<QEvent> context_menu;
};
std::map<uint32_t, Held> held_events;
uint32_t last_held = 0;

// What the filter must know of input sent at once while it is delivered.
enum class Sending { NONE, EVENT, CHAR };
Sending sending = Sending::NONE;
// Posted input made by send_input, told apart when it arrives: the view it was sent to,
// whether it is a character typed, and for a pointer that leaves the view (an over event with
// away) the place the event gives.
struct Posted {
    uint32_t view;
    bool as_char;
    bool has_place = false;
    QPointF place;
};
std::map<const QEvent*, Posted> posted_sent;
// The place of a leave sent at once while it is delivered.
bool sending_has_place = false;
QPointF sending_place;
// The types of the held events being delivered: copies of them that Qt hands to the parents
// of their widget are not new input.
std::vector<QEvent::Type> delivering;
int quiet_edits = 0;

// Wakes a wait at its deadline.
QTimer* wake_timer = nullptr;

// The runtime computing for long (busy_pump): the window whose input is dropped while Qt's
// events run, the capture its views' records go to, and whether Escape or Ctrl+Break asked
// to halt.
uint32_t busy_window = 0;
int32_t busy_capture = 0;
bool busy_pumping = false;
bool busy_halt = false;

// The widget of each window (by its view) that had the keyboard last: a window whose focus
// widget went (disabled while a modal window was open, moved under a new menu bar) gives the
// keyboard back to it when it is active again.
std::map<uint32_t, QPointer<QWidget>> last_focus;

// The windows in the order they were last activated, the latest at the back: when the active
// window goes, the one active before it takes the keyboard back.
std::vector<QPointer<QWidget>> activations;

// ---- keys ----

struct KeyWordOfQt {
    int qt;
    int32_t word;
};
constexpr KeyWordOfQt KEY_WORDS[] = {
    {Qt::Key_PageUp, ZEL_KEY_PAGE_UP},     {Qt::Key_PageDown, ZEL_KEY_PAGE_DOWN}, {Qt::Key_End, ZEL_KEY_END},
    {Qt::Key_Home, ZEL_KEY_HOME},          {Qt::Key_Left, ZEL_KEY_LEFT},          {Qt::Key_Up, ZEL_KEY_UP},
    {Qt::Key_Right, ZEL_KEY_RIGHT},        {Qt::Key_Down, ZEL_KEY_DOWN},          {Qt::Key_Insert, ZEL_KEY_INSERT},
    {Qt::Key_Delete, ZEL_KEY_DELETE},      {Qt::Key_F1, ZEL_KEY_F1},              {Qt::Key_F2, ZEL_KEY_F2},
    {Qt::Key_F3, ZEL_KEY_F3},              {Qt::Key_F4, ZEL_KEY_F4},              {Qt::Key_F5, ZEL_KEY_F5},
    {Qt::Key_F6, ZEL_KEY_F6},              {Qt::Key_F7, ZEL_KEY_F7},              {Qt::Key_F8, ZEL_KEY_F8},
    {Qt::Key_F9, ZEL_KEY_F9},              {Qt::Key_F10, ZEL_KEY_F10},            {Qt::Key_F11, ZEL_KEY_F11},
    {Qt::Key_F12, ZEL_KEY_F12},            {Qt::Key_Shift, ZEL_KEY_LEFT_SHIFT},   {Qt::Key_Control, ZEL_KEY_LEFT_CONTROL},
    {Qt::Key_Alt, ZEL_KEY_LEFT_ALT},       {Qt::Key_AltGr, ZEL_KEY_RIGHT_ALT},    {Qt::Key_CapsLock, ZEL_KEY_CAPS_LOCK},
    {Qt::Key_NumLock, ZEL_KEY_NUM_LOCK},   {Qt::Key_ScrollLock, ZEL_KEY_SCROLL_LOCK}, {Qt::Key_Pause, ZEL_KEY_PAUSE},
    {Qt::Key_Meta, ZEL_KEY_LEFT_COMMAND},  {Qt::Key_Super_L, ZEL_KEY_LEFT_COMMAND}, {Qt::Key_Super_R, ZEL_KEY_RIGHT_COMMAND},
};

// X keyboards tell the right-hand modifier keys by their key codes.
constexpr quint32 X_RIGHT_SHIFT = 62, X_RIGHT_CONTROL = 105;

int32_t key_word(const QKeyEvent* e) {
    const int k = e->key();
    for (const auto& entry : KEY_WORDS) {
        if (entry.qt != k) continue;
        if (k == Qt::Key_Shift && e->nativeScanCode() == X_RIGHT_SHIFT) return ZEL_KEY_RIGHT_SHIFT;
        if (k == Qt::Key_Control && e->nativeScanCode() == X_RIGHT_CONTROL) return ZEL_KEY_RIGHT_CONTROL;
        return entry.word;
    }
    return ZEL_KEY_NO_WORD;
}

// Shift, Ctrl and Alt alone make a key-down but no key event.
bool modifier_word(int32_t word) {
    return word == ZEL_KEY_LEFT_SHIFT || word == ZEL_KEY_RIGHT_SHIFT || word == ZEL_KEY_LEFT_CONTROL ||
           word == ZEL_KEY_RIGHT_CONTROL || word == ZEL_KEY_LEFT_ALT || word == ZEL_KEY_RIGHT_ALT;
}

// The character a key stands for on key-down and key-up (letters upper-case, as the key is
// marked), 0 when it stands for none.
uint32_t key_char(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 9;
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    default: break;
    }
    const int k = e->key();
    if (k >= 0x20 && k <= 0xFFFF && !(k >= 0xD800 && k <= 0xDFFF)) return uint32_t(k);
    // Keys Qt does not name by a character: the first character they type.
    const QString text = e->text();
    if (!text.isEmpty() && !text.at(0).isSurrogate()) return text.at(0).unicode();
    return 0;
}

// The code points of a text, surrogate pairs joined.
std::vector<uint32_t> code_points(const QString& text) {
    std::vector<uint32_t> out;
    for (char32_t c : text.toUcs4()) out.push_back(uint32_t(c));
    return out;
}

// ---- records ----

std::deque<Record>* queue_for(int32_t capture) {
    if (capture == 0) return &main_queue;
    auto it = captures.find(capture);
    return it == captures.end() ? &main_queue : &it->second;
}

// A context menu asked for by the mouse waits with the right press held for the same widget;
// true when it was taken.
bool hold_context_menu(QObject* o, const QContextMenuEvent* e) {
    if (e->reason() != QContextMenuEvent::Mouse) return false;
    for (auto it = held_events.rbegin(); it != held_events.rend(); ++it) {
        Held& h = it->second;
        const QEvent* press = h.event.get();
        if (h.target != o || !press || h.context_menu) continue;
        if (press->type() != QEvent::MouseButtonPress && press->type() != QEvent::MouseButtonDblClick) continue;
        if (static_cast<const QMouseEvent*>(press)->button() != Qt::RightButton) continue;
        h.context_menu.reset(e->clone());
        return true;
    }
    return false;
}

uint32_t hold(QObject* target, const QEvent* e, bool sent) {
    Held h;
    h.target = target;
    h.event.reset(e->clone());
    h.capture = current_capture;
    h.sent = sent;
    const uint32_t id = ++last_held ? last_held : ++last_held;
    held_events[id] = std::move(h);
    return id;
}

// Queues the records of one held event: each carries its id, the last one says so.
void queue_held(std::vector<ZelGuiEvent>& records, uint32_t held, const QString& text = QString()) {
    for (size_t i = 0; i < records.size(); i++) {
        records[i].held = held;
        records[i].last = i + 1 == records.size();
        queue_record(records[i], records[i].picked_kind == ZEL_GUI_PICKED_TEXT ? text : QString());
    }
}

// A press gives the focus before it reaches the filter (Qt moves the focus first); the unfocus
// and focus records of that move wait until the press's own record is queued, so that handlers
// see the press first, then the focus it gave. A press the filter does not report lets them go
// once the event is over.
std::vector<ZelGuiEvent> focus_after_press;

void flush_focus_after_press() {
    std::vector<ZelGuiEvent> waiting;
    waiting.swap(focus_after_press);
    for (const ZelGuiEvent& r : waiting) queue_record(r, QString());
}

void queue_focus(const ZelGuiEvent& r, const QFocusEvent* e) {
    if (e->reason() != Qt::MouseFocusReason || QGuiApplication::mouseButtons() == Qt::NoButton) {
        flush_focus_after_press();
        queue_record(r, QString());
        return;
    }
    if (focus_after_press.empty()) QTimer::singleShot(0, qApp, flush_focus_after_press);
    focus_after_press.push_back(r);
}

void set_offset(ZelGuiEvent& r, QPointF p) {
    r.has_offset = 1;
    r.x = p.x();
    r.y = p.y();
}

// The position of an event at a widget, in the view's widget.
QPointF in_view(const View* v, const QObject* receiver, QPointF p) {
    const QWidget* area = client_area(v);
    if (receiver == area) return p;
    const auto* w = static_cast<const QWidget*>(receiver);
    if (area->isAncestorOf(w)) return QPointF(w->mapTo(area, QPoint(0, 0))) + p;
    // The window itself, above its client area.
    return QPointF(area->mapFromGlobal(w->mapToGlobal(QPoint(0, 0)))) + p;
}

QPointF pointer_in(const QWidget* w) { return QPointF(w->mapFromGlobal(QCursor::pos())); }

// ---- what the filter makes of each kind of event ----

// The modifier flag a modifier key itself stands for (Shift, Ctrl, Alt), else 0.
uint32_t own_modifier(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Shift: return ZEL_GUI_SHIFT;
    case Qt::Key_Control: return ZEL_GUI_CONTROL;
    case Qt::Key_Alt: return ZEL_GUI_ALT;
    default: return 0;
    }
}

// The modifiers held while a key is pressed or let go. A modifier key's own event reports its
// flag as held on the press and as let go on the release, whatever the other keys: a key event's
// modifiers() toggles that flag instead, so a Shift pressed while the other Shift is held would
// read as no Shift.
uint32_t key_modifiers(const QKeyEvent* e, bool press) {
    const uint32_t held = modifier_flags(static_cast<const QInputEvent*>(e)->modifiers());
    const uint32_t own = own_modifier(e);
    return press ? held | own : held & ~own;
}

bool key_press(View* v, QObject* o, QKeyEvent* e, bool sent, bool as_char) {
    const uint32_t mods = key_modifiers(e, true) | (sent ? 0 : button_flags(QGuiApplication::mouseButtons()));
    const QPointF at = pointer_in(client_area(v));
    std::vector<ZelGuiEvent> records;
    auto add_key = [&](int32_t code, int32_t kind, uint32_t key, uint32_t flags) {
        ZelGuiEvent r = new_record(code, v->id);
        r.flags = flags;
        r.key_kind = kind;
        r.key = key;
        set_offset(r, at);
        records.push_back(r);
    };
    const int32_t word = key_word(e);
    if (!as_char) {
        if (word) add_key(ZEL_EVT_KEY_DOWN, ZEL_GUI_KEY_WORD, uint32_t(word), mods);
        else if (uint32_t c = key_char(e)) add_key(ZEL_EVT_KEY_DOWN, ZEL_GUI_KEY_CHAR, c, mods);
        else add_key(ZEL_EVT_KEY_DOWN, ZEL_GUI_KEY_NONE, 0, mods);
    }
    // A key the user presses with Alt held (and not Ctrl, which with Alt types the third
    // character of a key) is a system key: its key-down only, no key event.
    const bool system_key = !sent && (mods & ZEL_GUI_ALT) && !(mods & ZEL_GUI_CONTROL);
    if (word) {
        if (!as_char && !modifier_word(word) && !system_key) add_key(ZEL_EVT_KEY, ZEL_GUI_KEY_WORD, uint32_t(word), mods);
    } else if (!(sent && !as_char) && !system_key) {
        // The character typed: a sent key-down types none (only a sent key does).
        const std::vector<uint32_t> typed = code_points(e->text());
        uint32_t c = typed.empty() ? 0 : typed[0];
        // Ctrl with a letter types its control code, 1 for A .. 26 for Z.
        if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
            c = uint32_t(e->key() - Qt::Key_A + 1);
        if (c) add_key(ZEL_EVT_KEY, ZEL_GUI_KEY_CHAR, c, c > 0xFFFF ? 0 : mods);
    }
    if (records.empty()) return false;
    if (system_key && !e->text().isEmpty()) {
        // The control gets the system key's press, which types nothing.
        const QKeyEvent press(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                              e->nativeModifiers(), QString(), e->isAutoRepeat(), e->count());
        queue_held(records, hold(o, &press, sent));
        return true;
    }
    queue_held(records, hold(o, e, sent));
    return true;
}

bool key_release(View* v, QObject* o, QKeyEvent* e, bool sent) {
    ZelGuiEvent r = new_record(ZEL_EVT_KEY_UP, v->id);
    r.flags = key_modifiers(e, false);
    if (int32_t word = key_word(e)) {
        r.key_kind = ZEL_GUI_KEY_WORD;
        r.key = uint32_t(word);
    } else if (uint32_t c = key_char(e)) {
        r.key_kind = ZEL_GUI_KEY_CHAR;
        r.key = c;
    }
    set_offset(r, pointer_in(client_area(v)));
    std::vector<ZelGuiEvent> records{r};
    queue_held(records, hold(o, e, sent));
    return true;
}

// A composition shown is an ime event with the text composed so far; committed text arrives as
// key events.
bool input_method(View* v, QObject* o, QInputMethodEvent* e) {
    std::vector<ZelGuiEvent> records;
    const QString preedit = e->preeditString();
    if (!preedit.isEmpty()) {
        ZelGuiEvent r = new_record(ZEL_EVT_IME, v->id);
        r.picked_kind = ZEL_GUI_PICKED_TEXT;
        records.push_back(r);
    }
    for (uint32_t c : code_points(e->commitString())) {
        ZelGuiEvent r = new_record(ZEL_EVT_KEY, v->id);
        r.key_kind = ZEL_GUI_KEY_CHAR;
        r.key = c;
        records.push_back(r);
    }
    if (records.empty()) return false;
    queue_held(records, hold(o, e, false), preedit);
    return true;
}

int32_t press_code(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return ZEL_EVT_DOWN;
    case Qt::RightButton: return ZEL_EVT_ALT_DOWN;
    case Qt::MiddleButton: return ZEL_EVT_MID_DOWN;
    case Qt::BackButton: case Qt::ForwardButton: return ZEL_EVT_AUX_DOWN;
    default: return 0;
    }
}

bool mouse_button(View* v, QObject* o, QMouseEvent* e, bool sent) {
    int32_t code = press_code(e->button());
    if (!code) return false;
    if (e->type() == QEvent::MouseButtonRelease) code += 1;
    // A right press while the left button is held (the face it pressed holds the mouse) is no
    // event, nor is the second press of a double click of another button than the left: the
    // control has them as they come.
    if (!sent && code == ZEL_EVT_ALT_DOWN && (e->buttons() & Qt::LeftButton)) return false;
    if (!sent && e->type() == QEvent::MouseButtonDblClick && code != ZEL_EVT_DOWN) return false;
    const uint32_t flags = button_flags(e->buttons()) | modifier_flags(e->modifiers());
    ZelGuiEvent r = new_record(code, v->id);
    r.flags = flags;
    set_offset(r, in_view(v, o, e->position()));
    // A press picks the list item under the pointer (1 for the first), none elsewhere.
    if (code % 2 == 1) {
        r.picked_kind = ZEL_GUI_PICKED_NONE;
        if (auto* list = qobject_cast<QListWidget*>(v->widget.data())) {
            const QPoint at = list->viewport()->mapFrom(v->widget, QPointF(r.x, r.y).toPoint());
            if (QListWidgetItem* item = list->itemAt(at)) {
                r.picked_kind = ZEL_GUI_PICKED_INTEGER;
                r.picked = list->row(item) + 1;
            }
        }
    }
    std::vector<ZelGuiEvent> records{r};
    // A double click of the left button is its press, then the double click.
    if (e->type() == QEvent::MouseButtonDblClick && code == ZEL_EVT_DOWN) {
        r.code = ZEL_EVT_DBL_CLICK;
        records.push_back(r);
    }
    queue_held(records, hold(o, e, sent));
    flush_focus_after_press();
    return true;
}

bool mouse_move(View* v, QObject* o, QMouseEvent* e, bool sent) {
    // Only a view that asks for every move, or a move sent by the language, is an over event;
    // a view learns of the pointer coming and going from enter and leave.
    if (!sent && !(v->options & ZEL_VIEW_ALL_OVER)) return false;
    if (!v->widget->isEnabled()) return false;
    ZelGuiEvent r = new_record(ZEL_EVT_OVER, v->id);
    r.flags = button_flags(e->buttons()) | modifier_flags(e->modifiers());
    set_offset(r, in_view(v, o, e->position()));
    std::vector<ZelGuiEvent> records{r};
    queue_held(records, hold(o, e, sent));
    return true;
}

bool wheel(View* v, QObject* o, QWheelEvent* e, bool sent) {
    const QPoint angle = e->angleDelta();
    const int delta = angle.y() ? angle.y() : angle.x();
    // A wheel that does not turn is noise from the device; a sent one (no whole number of
    // notches in its picked) is still a wheel event, of 0 notches.
    if (!delta && !sent) return false;
    ZelGuiEvent r = new_record(ZEL_EVT_WHEEL, v->id);
    r.flags = button_flags(e->buttons()) | modifier_flags(e->modifiers());
    r.key_kind = ZEL_GUI_KEY_NONE;
    r.picked_kind = ZEL_GUI_PICKED_FLOAT;
    r.picked = delta / 120.0;
    set_offset(r, in_view(v, o, e->position()));
    std::vector<ZelGuiEvent> records{r};
    queue_held(records, hold(o, e, sent));
    return true;
}

// The pointer over the views, as a window system that gives the pointer to one window at a time
// tracks it: only the innermost view under the pointer is over. A view whose child the pointer
// goes onto is left (an over with away), and entered again when the pointer comes back from the
// child. Qt tells of neither, since for Qt a widget stays under the pointer over its children.
// entered: the views told that the pointer came and not yet that it went; hovered: the view
// entered last (0 once it is left).
std::set<uint32_t> entered;
uint32_t hovered = 0;

void queue_over(View* v, bool away, QPointF at) {
    ZelGuiEvent r = new_record(ZEL_EVT_OVER, v->id);
    r.flags = button_flags(QGuiApplication::mouseButtons()) | modifier_flags(QGuiApplication::keyboardModifiers());
    if (away) r.flags |= ZEL_GUI_AWAY;
    set_offset(r, at);
    queue_record(r);
}

// The pointer comes over a view: the view it was over before, when that one was not told it
// went (the pointer went onto its child), is told now.
void pointer_enters(View* v, QPointF at) {
    if (hovered && hovered != v->id && entered.count(hovered)) {
        View* before = find_view(hovered);
        if (before && before->widget && before->widget->isEnabled())
            queue_over(before, true, pointer_in(client_area(before)));
        entered.erase(hovered);
    }
    queue_over(v, false, at);
    entered.insert(v->id);
    hovered = v->id;
}

// Once Qt has told every widget the pointer left, the nearest view that still has the pointer
// and was left for a child is entered again, unless the pointer went onto another view.
void back_from_child(uint32_t left) {
    View* v = find_view(left);
    uint32_t up = v ? v->parent : 0;
    QTimer::singleShot(0, qApp, [up] {
        if (hovered) return;
        for (View* p = find_view(up); p; p = p->parent ? find_view(p->parent) : nullptr) {
            if (!p->widget || !p->widget->isVisible()) return;
            if (!p->widget->underMouse()) continue;
            if (!entered.count(p->id) && p->widget->isEnabled()) pointer_enters(p, pointer_in(client_area(p)));
            return;
        }
    });
}

// place: where a sent leave says the pointer went (in the view), else null. A leave the
// language sends is always told.
void enter_leave(View* v, QEvent* e, const QPointF* place, bool sent) {
    if (e->type() == QEvent::Enter) {
        pointer_enters(v, in_view(v, v->widget, static_cast<QEnterEvent*>(e)->position()));
        return;
    }
    const bool was_entered = entered.erase(v->id) > 0;
    if (hovered == v->id) hovered = 0;
    if (!was_entered && !sent) return;
    queue_over(v, true, place ? *place : pointer_in(client_area(v)));
    if (!sent) back_from_child(v->id);
}

// A window's place and size in a record: its frame's top-left and its client size (the face's
// offset and size); the event's own offset is the client area's place on the screen for a move,
// its size for a resize.
void window_geometry(View* v, int32_t code) {
    ZelGuiEvent r = new_record(code, v->id);
    const QWidget* w = v->widget;
    r.has_geometry = 1;
    r.gx = w->frameGeometry().x();
    r.gy = w->frameGeometry().y();
    r.gw = w->width();
    r.gh = w->height() - menu_bar_height(v);
    r.has_offset = 1;
    const bool moved = code == ZEL_EVT_MOVE || code == ZEL_EVT_MOVING;
    r.x = moved ? w->geometry().x() : r.gw;
    r.y = moved ? w->geometry().y() + menu_bar_height(v) : r.gh;
    queue_record(r);
}

// The window system tells where a window now is and how big, but not when a user's drag of it
// begins or ends. Every change it makes is taken as a step of such a drag: moving (or
// resizing), with the face already following; once no step has come for SETTLE_MS the drag is
// over and its one move, or resize when the last step sized the window, follows (a move or
// resize at each step as well would tell a drag of one step twice). A change that comes with a
// change of the window's state (maximised, full screen, restored) is no drag: only move or
// resize.
constexpr int SETTLE_MS = 300;

void settle_window(uint32_t id) {
    View* v = find_view(id);
    if (!v || !v->widget) return;
    const int32_t last = v->interactive;
    v->interactive = 0;
    v->state_changing = false;
    if (last && !v->widget->isMinimized()) window_geometry(v, last == ZEL_EVT_MOVING ? ZEL_EVT_MOVE : ZEL_EVT_RESIZE);
}

void restart_settle(View* v) {
    if (!v->settle) {
        v->settle = new QTimer(v->widget);
        v->settle->setSingleShot(true);
        const uint32_t id = v->id;
        QObject::connect(v->settle, &QTimer::timeout, v->settle, [id] { settle_window(id); });
    }
    v->settle->start(SETTLE_MS);
}

void window_changed(View* v, bool moved) {
    const Qt::WindowStates state = v->widget->windowState();
    if (v->state_changing || (state & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        window_geometry(v, moved ? ZEL_EVT_MOVE : ZEL_EVT_RESIZE);
        return;
    }
    v->interactive = moved ? ZEL_EVT_MOVING : ZEL_EVT_RESIZING;
    window_geometry(v, v->interactive);
    restart_settle(v);
}

bool window_event(View* v, QEvent* e) {
    switch (e->type()) {
    case QEvent::Close:
        // The language decides whether the window goes: the close event is told, the window stays.
        e->ignore();
        // A window that takes no input (its modal window is open) cannot be closed by its user:
        // the window system's request is dropped. (Only the window system asks a window to
        // close; the language ends windows by ending their views.)
        if (!v->widget->isEnabled()) return true;
        queue_record(new_record(ZEL_EVT_CLOSE, v->id));
        return true;
    case QEvent::Move:
        // Moves and resizes by the window system; those the language made are in the face already.
        if (e->spontaneous() && !v->widget->isMinimized()) window_changed(v, true);
        return false;
    case QEvent::Resize:
        if (e->spontaneous() && !v->widget->isMinimized()) window_changed(v, false);
        return false;
    case QEvent::WindowActivate:
        std::erase_if(activations, [&](const QPointer<QWidget>& w) { return !w || w == v->widget; });
        activations.push_back(v->widget);
        give_back_keyboard(v->widget);
        queue_record(new_record(ZEL_EVT_FOCUS, v->id));
        return false;
    case QEvent::WindowDeactivate: queue_record(new_record(ZEL_EVT_UNFOCUS, v->id)); return false;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates now = v->widget->windowState();
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        int32_t code = 0;
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) code = ZEL_EVT_MINIMIZE;
        else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) code = ZEL_EVT_MAXIMIZE;
        else if ((before & (Qt::WindowMinimized | Qt::WindowMaximized)) && !(now & (Qt::WindowMinimized | Qt::WindowMaximized))) code = ZEL_EVT_RESTORE;
        if (code) queue_record(new_record(code, v->id));
        // The geometry changes that follow are the new state's, not a drag; a drag under way
        // ends with its closing event.
        v->state_changing = true;
        restart_settle(v);
        return false;
    }
    default: return false;
    }
}

// The keys that halt a computation: Escape, and Ctrl+Break (Ctrl with Pause; X names the
// key Break).
bool halts(const QKeyEvent* e) {
    constexpr quint32 X_BREAK = 0xff6b;
    if (e->key() == Qt::Key_Escape && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)))
        return true;
    if (e->nativeVirtualKey() == X_BREAK) return true;
    return (e->key() == Qt::Key_Pause || e->key() == Qt::Key_Cancel) && (e->modifiers() & Qt::ControlModifier);
}

// A user's input while the runtime is busy: the halting keys ask for a halt, and input to the
// busy window is dropped. True when the event is taken.
bool busy_input(QObject* o, QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::ShortcutOverride: case QEvent::InputMethod:
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: case QEvent::Wheel: case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    if (e->type() == QEvent::KeyPress && halts(static_cast<QKeyEvent*>(e))) {
        busy_halt = true;
        return true;
    }
    if (e->type() == QEvent::KeyRelease && halts(static_cast<QKeyEvent*>(e))) return true;
    const View* v = find_view(busy_window);
    return v && v->widget && static_cast<QWidget*>(o)->window() == v->widget;
}

bool is_input(QEvent::Type t) {
    switch (t) {
    case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::InputMethod:
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

class InputFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        try {
            return filter(o, e);
        } catch (...) {
            return false;
        }
    }

private:
    bool filter(QObject* o, QEvent* e) {
        const QEvent::Type t = e->type();
        // Events reach a widget's window first (the window system's side): the widget's turn
        // comes after.
        if (!o->isWidgetType()) return false;
        if (busy_pumping && busy_input(o, e)) return true;
        if (!delivering.empty() && is_input(t) && t == delivering.back()) return false;
        if (t == QEvent::ContextMenu) {
            if (!delivering.empty() && delivering.back() == t) return false;
            return hold_context_menu(o, static_cast<QContextMenuEvent*>(e));
        }
        bool sent = sending != Sending::NONE;
        bool as_char = sending == Sending::CHAR;
        bool has_place = sent && sending_has_place;
        QPointF place = sending_place;
        if (!posted_sent.empty()) {
            auto it = posted_sent.find(e);
            if (it != posted_sent.end()) {
                sent = true;
                as_char = it->second.as_char;
                has_place = it->second.has_place;
                place = it->second.place;
                posted_sent.erase(it);
            }
        }
        switch (t) {
        case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::InputMethod:
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: case QEvent::Wheel: case QEvent::Enter: case QEvent::Leave:
        case QEvent::Close: case QEvent::Move: case QEvent::Resize: case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: case QEvent::WindowStateChange: case QEvent::FocusIn: case QEvent::FocusOut:
            break;
        default:
            return false;
        }
        View* v = view_of(o);
        if (!v) return false;
        // The scroll bars a face shows of its own are its frame, not its content: the mouse
        // on them moves them, and the face gets their scroll events, not down, up or over.
        if ((t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseButtonDblClick ||
             t == QEvent::MouseMove) &&
            o != v->widget.data() && qobject_cast<QScrollBar*>(o))
            return false;
        switch (t) {
        case QEvent::KeyPress: return key_press(v, o, static_cast<QKeyEvent*>(e), sent, as_char);
        case QEvent::KeyRelease: return key_release(v, o, static_cast<QKeyEvent*>(e), sent);
        case QEvent::InputMethod: return input_method(v, o, static_cast<QInputMethodEvent*>(e));
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
            return mouse_button(v, o, static_cast<QMouseEvent*>(e), sent);
        case QEvent::MouseMove: return mouse_move(v, o, static_cast<QMouseEvent*>(e), sent);
        case QEvent::Wheel: return wheel(v, o, static_cast<QWheelEvent*>(e), sent);
        case QEvent::Enter: case QEvent::Leave:
            if (o == v->widget && v->widget->isEnabled()) enter_leave(v, e, has_place ? &place : nullptr, sent);
            return false;
        case QEvent::FocusIn: case QEvent::FocusOut:
            if (t == QEvent::FocusIn && !is_window(v))
                if (View* top = window_of(v)) last_focus[top->id] = static_cast<QWidget*>(o);
            // A control's focus; a window's is its activation.
            if (o == v->widget && !is_window(v)) {
                ZelGuiEvent r = new_record(t == QEvent::FocusIn ? ZEL_EVT_FOCUS : ZEL_EVT_UNFOCUS, v->id);
                // A control that takes the focus is its window's selected face.
                if (t == QEvent::FocusIn) r.take = ZEL_GUI_TAKE_FOCUS;
                queue_focus(r, static_cast<QFocusEvent*>(e));
            }
            return false;
        default:
            return o == v->widget && is_window(v) ? window_event(v, e) : false;
        }
    }
};

InputFilter* input_filter = nullptr;

// The Qt event a sent event! stands for.
QEvent* input_event(const View* v, const ZelGuiInput& in, Sending* how) {
    const QPointF at = in.has_offset ? QPointF(in.x, in.y) : QPointF(0, 0);
    const QPointF global = QPointF(client_area(v)->mapToGlobal(at.toPoint())) + (at - at.toPoint());
    Qt::KeyboardModifiers mods;
    if (in.flags & ZEL_GUI_CONTROL) mods |= Qt::ControlModifier;
    if (in.flags & ZEL_GUI_SHIFT) mods |= Qt::ShiftModifier;
    if (in.flags & ZEL_GUI_ALT) mods |= Qt::AltModifier;
    Qt::MouseButtons held;
    if (in.flags & ZEL_GUI_DOWN) held |= Qt::LeftButton;
    if (in.flags & ZEL_GUI_ALT_DOWN) held |= Qt::RightButton;
    if (in.flags & ZEL_GUI_MID_DOWN) held |= Qt::MiddleButton;
    if (in.flags & ZEL_GUI_AUX_DOWN) held |= Qt::BackButton;
    auto mouse = [&](QEvent::Type type, Qt::MouseButton button) {
        Qt::MouseButtons state = held;
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) state |= button;
        else if (type == QEvent::MouseButtonRelease) state &= ~Qt::MouseButtons(button);
        return new QMouseEvent(type, at, at, global, button, state, mods);
    };
    *how = Sending::EVENT;
    switch (in.code) {
    case ZEL_EVT_DOWN: return mouse(QEvent::MouseButtonPress, Qt::LeftButton);
    case ZEL_EVT_UP: return mouse(QEvent::MouseButtonRelease, Qt::LeftButton);
    case ZEL_EVT_MID_DOWN: return mouse(QEvent::MouseButtonPress, Qt::MiddleButton);
    case ZEL_EVT_MID_UP: return mouse(QEvent::MouseButtonRelease, Qt::MiddleButton);
    case ZEL_EVT_ALT_DOWN: return mouse(QEvent::MouseButtonPress, Qt::RightButton);
    case ZEL_EVT_ALT_UP: return mouse(QEvent::MouseButtonRelease, Qt::RightButton);
    case ZEL_EVT_AUX_DOWN: return mouse(QEvent::MouseButtonPress, Qt::BackButton);
    case ZEL_EVT_AUX_UP: return mouse(QEvent::MouseButtonRelease, Qt::BackButton);
    case ZEL_EVT_DBL_CLICK: return mouse(QEvent::MouseButtonDblClick, Qt::LeftButton);
    case ZEL_EVT_WHEEL: {
        const int delta = int(in.notches * 120.0);
        return new QWheelEvent(at, global, QPoint(), QPoint(0, delta), held, mods, Qt::NoScrollPhase, false);
    }
    case ZEL_EVT_OVER:
        if (in.flags & ZEL_GUI_AWAY) return new QEvent(QEvent::Leave);
        return mouse(QEvent::MouseMove, Qt::NoButton);
    case ZEL_EVT_KEY: case ZEL_EVT_KEY_DOWN: case ZEL_EVT_KEY_UP: {
        const uint32_t c = in.key;
        int key = 0;
        if (c >= 'a' && c <= 'z') key = Qt::Key_A + int(c - 'a');
        else if (c == 8) key = Qt::Key_Backspace;
        else if (c == 9) key = Qt::Key_Tab;
        else if (c == 13) key = Qt::Key_Return;
        else if (c == 27) key = Qt::Key_Escape;
        else if (c >= 1 && c <= 26) key = Qt::Key_A + int(c - 1);
        else key = int(c);
        for (const auto& entry : KEY_WORDS)
            if (in.key_word && entry.word == in.key_word) key = entry.qt;
        if (in.code == ZEL_EVT_KEY_UP) return new QKeyEvent(QEvent::KeyRelease, key, mods);
        if (in.code == ZEL_EVT_KEY) {
            // A sent key is the character typed: the widget gets its text, and only a key
            // event is made of it.
            *how = Sending::CHAR;
            const char32_t ch = char32_t(c);
            return new QKeyEvent(QEvent::KeyPress, key, mods, c ? QString::fromUcs4(&ch, 1) : QString());
        }
        // A sent key-down types nothing (as a key's press not translated into its character).
        return new QKeyEvent(QEvent::KeyPress, key, mods);
    }
    default: return nullptr;
    }
}

// A button acts on sent presses and releases as on its own action, wherever they are.
bool button_action(QObject* target, const QEvent* e) {
    auto* b = qobject_cast<QAbstractButton*>(target);
    if (!b || !b->isEnabled()) return false;
    if (e->type() == QEvent::MouseButtonPress) {
        if (static_cast<const QMouseEvent*>(e)->button() == Qt::LeftButton) b->setDown(true);
        return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) {
        if (static_cast<const QMouseEvent*>(e)->button() == Qt::LeftButton && b->isDown()) {
            b->setDown(false);
            b->click();
        }
        return true;
    }
    return false;
}

// A key let go or a left button released in a field or an area: its selection is read into
// the face (selected) and a select event follows.
void report_text_selection(QObject* target, const QEvent* e) {
    const bool key = e->type() == QEvent::KeyRelease;
    const bool click = e->type() == QEvent::MouseButtonRelease &&
                       static_cast<const QMouseEvent*>(e)->button() == Qt::LeftButton;
    if (!key && !click) return;
    View* v = view_of(target);
    if (!v || (v->kind != ZEL_VIEW_FIELD && v->kind != ZEL_VIEW_AREA)) return;
    const WidgetClass* type = widget_class(v->kind);
    ZelGuiWidgetValue s{};
    if (!type->get || !type->get(*v, ZEL_WIDGET_TEXT_SELECTION, s)) return;
    ZelGuiEvent r = new_record(ZEL_EVT_SELECT, v->id);
    r.take = ZEL_GUI_TAKE_SELECTED;
    r.picked_kind = ZEL_GUI_PICKED_INTEGER;
    r.picked = 0;
    if (s.i[1] > s.i[0]) {
        r.selected_kind = ZEL_GUI_VALUE_PAIR;
        r.selected[0] = s.i[0] + 1;
        r.selected[1] = s.i[1];
    } else {
        r.selected_kind = ZEL_GUI_VALUE_NONE;
    }
    queue_record(r);
}

}  // namespace

// ---- shared ----

ZelGuiEvent new_record(int32_t code, uint32_t view) {
    ZelGuiEvent r{};
    r.code = code;
    r.view = view;
    r.last = 1;
    return r;
}

void queue_record(ZelGuiEvent record, const QString& text) {
    Record r{record, text.toUtf8()};
    std::deque<Record>* q = queue_for(current_capture);
    if (busy_pumping && current_capture == 0) {
        // The busy window's records wait apart, for the runtime's busy step.
        View* v = find_view(record.view);
        const View* top = v ? window_of(v) : nullptr;
        if (top && top->id == busy_window) q = &captures[busy_capture];
        // A timer's step that is already waiting comes once.
        if (record.code == 33)
            for (const Record& w : *q)
                if (w.event.code == 33 && w.event.view == record.view) return;
    }
    q->push_back(std::move(r));
}

void queue_screens_note() {
    if (screens_note_queued) return;
    screens_note_queued = true;
    main_queue.push_back(Record{new_record(ZEL_GUI_NOTE_SCREENS, 0), QByteArray()});
}

int32_t queued_count() { return int32_t(main_queue.size()); }

bool input_pending() { return !posted_sent.empty(); }

uint32_t modifier_flags(Qt::KeyboardModifiers m) {
    uint32_t f = 0;
    if (m & Qt::ControlModifier) f |= ZEL_GUI_CONTROL;
    if (m & Qt::ShiftModifier) f |= ZEL_GUI_SHIFT;
    if (m & Qt::AltModifier) f |= ZEL_GUI_ALT;
    return f;
}

uint32_t button_flags(Qt::MouseButtons b) {
    uint32_t f = 0;
    if (b & Qt::LeftButton) f |= ZEL_GUI_DOWN;
    if (b & Qt::RightButton) f |= ZEL_GUI_ALT_DOWN;
    if (b & Qt::MiddleButton) f |= ZEL_GUI_MID_DOWN;
    if (b & (Qt::BackButton | Qt::ForwardButton)) f |= ZEL_GUI_AUX_DOWN;
    return f;
}

void install_input_filter(QApplication* app) {
    if (input_filter) return;
    input_filter = new InputFilter(app);
    app->installEventFilter(input_filter);
    wake_timer = new QTimer(app);
    wake_timer->setSingleShot(true);
}

void give_back_keyboard(QWidget* window) {
    if (!window) return;
    View* v = view_of(window);
    if (!v || !is_window(v) || v->widget != window) return;
    // A control of the window keeps it; the window itself, or a widget of no view (its menu
    // bar, left in keyboard mode by a menu closed with Escape), gives it back.
    const QWidget* now = window->focusWidget();
    if (now && now->isEnabled() && now->isVisibleTo(window)) {
        const View* holder = view_of(now);
        if (holder && !is_window(holder)) return;
    }
    auto it = last_focus.find(v->id);
    if (it == last_focus.end() || !it->second) return;
    QWidget* c = it->second;
    if (c == window || c->window() != window || !c->isEnabled() || !c->isVisibleTo(window)) return;
    c->setFocus(Qt::ActiveWindowFocusReason);
}

void activate_with_keyboard(QWidget* window) {
    if (!window || !window->isVisible()) return;
    window->raise();
    window->activateWindow();
    give_back_keyboard(window);
}

void activate_previous_window() {
    if (QApplication::activeWindow()) return;
    std::erase_if(activations, [](const QPointer<QWidget>& w) { return !w; });
    for (auto it = activations.rbegin(); it != activations.rend(); ++it) {
        QWidget* w = *it;
        if (w->isVisible() && w->isEnabled() && !w->isMinimized()) {
            activate_with_keyboard(w);
            return;
        }
    }
}

void forget_held() {
    for (auto it = held_events.begin(); it != held_events.end();) {
        if (!it->second.target) it = held_events.erase(it);
        else ++it;
    }
    // Qt drops what was posted to a widget that went.
    for (auto it = posted_sent.begin(); it != posted_sent.end();) {
        if (!find_view(it->second.view)) it = posted_sent.erase(it);
        else ++it;
    }
    // A view that went is under the pointer no more.
    std::erase_if(entered, [](uint32_t id) { return !find_view(id); });
    if (hovered && !find_view(hovered)) hovered = 0;
}

QuietEdit::QuietEdit() { quiet_edits++; }
QuietEdit::~QuietEdit() { quiet_edits--; }
bool editing_quietly() { return quiet_edits > 0; }

// ---- waiting ----

namespace {

// The few functions of GLib's main loop that waiting needs, found in the process (Qt's event
// dispatcher runs on GLib's default context): only their addresses, no GLib headers.
struct GlibPollFd {
    int fd;
    unsigned short events;
    unsigned short revents;
};
struct Glib {
    void* (*context_default)();
    int (*acquire)(void*);
    void (*release)(void*);
    int (*prepare)(void*, int*);
    int (*query)(void*, int, int*, GlibPollFd*, int);
    int (*check)(void*, int, GlibPollFd*, int);
    int (*poll)(GlibPollFd*, unsigned, int);
};

const Glib* glib() {
    static Glib g{};
    static const bool found = [] {
        auto bind = [](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(RTLD_DEFAULT, name));
            return fn != nullptr;
        };
        return bind(g.context_default, "g_main_context_default") && bind(g.acquire, "g_main_context_acquire") &&
               bind(g.release, "g_main_context_release") && bind(g.prepare, "g_main_context_prepare") &&
               bind(g.query, "g_main_context_query") && bind(g.check, "g_main_context_check") &&
               bind(g.poll, "g_poll");
    }();
    return found ? &g : nullptr;
}

}  // namespace

// Blocks until something of Qt's is ready (the display's connection, a wake-up, a timer) or
// timeout_ms pass, without handling it. False when it cannot (Qt's dispatcher is not GLib's).
bool block_until_work(int timeout_ms) {
    const Glib* g = glib();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!g || !dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) return false;
    void* context = g->context_default();
    if (!g->acquire(context)) return false;
    int priority = 0;
    g->prepare(context, &priority);
    std::vector<GlibPollFd> fds(16);
    int timeout = -1;
    int n = g->query(context, priority, &timeout, fds.data(), int(fds.size()));
    if (n > int(fds.size())) {
        fds.resize(size_t(n));
        n = g->query(context, priority, &timeout, fds.data(), n);
    }
    if (timeout < 0 || timeout > timeout_ms) timeout = timeout_ms;
    g->poll(fds.data(), unsigned(n), timeout);
    // What is ready stays ready: the next iteration, processEvents', handles it.
    g->check(context, priority, fds.data(), n);
    g->release(context);
    return true;
}

// ---- the interface's input functions ----

// Whether a waiting loop has nothing to wait for: without a display nothing comes from
// outside, so only the faces' timers and input posted to the queue can make records. Where no
// display could be had at all, no person can ever close the window: its timers are not
// started (a clock's window would wait for ever), and the loop's end is told once on the
// diagnostic output.
static bool nothing_can_come() {
    if (!headless() || !posted_sent.empty()) return false;
    if (!no_display()) return !any_timer_active();
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "No display (DISPLAY names none that answers): windows are not shown, and view does not wait for them\n");
    }
    return true;
}

int32_t wait(int32_t timeout_ms) {
    try {
        QApplication* app = application();
        // Once the display went, only what was queued is left (the note that says so).
        if (!app || !alive()) return main_queue.empty() ? ZEL_GUI_WAIT_NOTHING : queued_count();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!main_queue.empty() || timeout_ms <= 0) return queued_count();
        if (nothing_can_come()) return ZEL_GUI_WAIT_NOTHING;
        QDeadlineTimer deadline(timeout_ms);
        wake_timer->start(timeout_ms);
        while (main_queue.empty() && !deadline.hasExpired()) {
            // Sleep until Qt has work, then let it work only while the display is there: Qt
            // ends the process when it handles events of a connection that broke.
            if (!block_until_work(int(deadline.remainingTime()))) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            } else {
                if (!alive()) break;
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
            if (main_queue.empty() && nothing_can_come()) break;
        }
        wake_timer->stop();
        return alive() || !main_queue.empty() ? queued_count() : ZEL_GUI_WAIT_NOTHING;
    } catch (...) {
        return ZEL_GUI_WAIT_NOTHING;
    }
}

int32_t take_event(int32_t capture, ZelGuiEvent* out) {
    static QByteArray text;   // the last record's text, kept until the next take
    std::deque<Record>* q = capture ? nullptr : &main_queue;
    if (capture) {
        auto it = captures.find(capture);
        if (it == captures.end()) return 0;
        q = &it->second;
    }
    if (q->empty()) return 0;
    Record r = std::move(q->front());
    q->pop_front();
    if (r.event.code == ZEL_GUI_NOTE_SCREENS) screens_note_queued = false;
    text = std::move(r.text);
    *out = r.event;
    out->text = text.constData();
    out->text_length = size_t(text.size());
    return 1;
}

// The second press of a double click on a list stands for a press on the item under the
// pointer, which the first press of the pair already picked. When the handlers changed the
// list under the pointer (the item removed, the items replaced), Qt takes the press for one
// on whichever item is there now and picks it: that press has nothing left to do.
bool stale_list_double_click(QObject* target, const QEvent* e) {
    if (e->type() != QEvent::MouseButtonDblClick) return false;
    auto* w = qobject_cast<QWidget*>(target);
    if (!w) return false;
    auto* list = qobject_cast<QListWidget*>(w);
    if (!list) list = qobject_cast<QListWidget*>(w->parentWidget());
    if (!list || (w != list && w != list->viewport())) return false;
    const QPoint at = list->viewport()->mapFrom(w, static_cast<const QMouseEvent*>(e)->position().toPoint());
    const QListWidgetItem* item = list->itemAt(at);
    return (item ? list->row(item) : -1) != list->currentRow();
}

void finish_event(uint32_t held, int32_t deliver) {
    auto it = held_events.find(held);
    if (it == held_events.end()) return;
    Held h = std::move(it->second);
    held_events.erase(it);
    if (!deliver || !h.target) return;
    if (stale_list_double_click(h.target, h.event.get())) return;
    // Records that delivery makes (a button's click) go where the input's records went.
    const int32_t saved_capture = current_capture;
    current_capture = captures.count(h.capture) ? h.capture : 0;
    try {
        if (!(h.sent && button_action(h.target, h.event.get()))) {
            delivering.push_back(h.event->type());
            QCoreApplication::sendEvent(h.target, h.event.get());
            delivering.pop_back();
            if (h.target) report_text_selection(h.target, h.event.get());
            if (h.target && h.context_menu) {
                delivering.push_back(QEvent::ContextMenu);
                QCoreApplication::sendEvent(h.target, h.context_menu.get());
                delivering.pop_back();
            }
        }
    } catch (...) {
        if (!delivering.empty()) delivering.pop_back();
    }
    current_capture = saved_capture;
}

int32_t begin_capture() {
    const int32_t id = ++last_capture;
    captures[id];
    open_captures.push_back(id);
    return id;
}

void end_capture(int32_t capture) {
    for (auto o = open_captures.begin(); o != open_captures.end(); ++o)
        if (*o == capture) {
            open_captures.erase(o);
            break;
        }
    auto it = captures.find(capture);
    if (it == captures.end()) return;
    // Records nobody took go to the main queue.
    for (Record& r : it->second) main_queue.push_back(std::move(r));
    captures.erase(it);
}

int32_t send_input(uint32_t id, const ZelGuiInput* input, int32_t post) {
    try {
        View* v = find_view(id);
        if (!v || !input) return 0;
        Sending how = Sending::EVENT;
        QEvent* e = input_event(v, *input, &how);
        if (!e) return 0;
        QWidget* target = client_area(v);
        // Keys go to the widget that has the focus inside the view (a field's own editor).
        if ((input->code >= 13 && input->code <= 15) && target->focusProxy()) target = target->focusProxy();
        // A leave carries the event's own place, as every sent event does (the pointer's own
        // is elsewhere).
        const bool has_place = e->type() == QEvent::Leave;
        const QPointF place = input->has_offset ? QPointF(input->x, input->y) : QPointF(0, 0);
        if (post) {
            posted_sent[e] = Posted{id, how == Sending::CHAR, has_place, place};
            QCoreApplication::postEvent(target, e);
            return 1;
        }
        std::unique_ptr<QEvent> owned(e);
        const Sending saved = sending;
        const int32_t saved_capture = current_capture;
        const bool saved_has_place = sending_has_place;
        const QPointF saved_place = sending_place;
        sending = how;
        sending_has_place = has_place;
        sending_place = place;
        // Its records go to the innermost capture, where the sender takes them at once.
        current_capture = open_captures.empty() ? 0 : open_captures.back();
        QCoreApplication::sendEvent(target, e);
        sending = saved;
        sending_has_place = saved_has_place;
        sending_place = saved_place;
        current_capture = saved_capture;
        return 1;
    } catch (...) {
        sending = Sending::NONE;
        sending_has_place = false;
        current_capture = 0;
        return 0;
    }
}

int32_t busy_pump(uint32_t window, int32_t* halt) {
    if (busy_capture && window != busy_window) {
        // The busy time ends (or another window is busy): the records left go to the queue.
        for (Record& r : captures[busy_capture]) main_queue.push_back(std::move(r));
        captures.erase(busy_capture);
        busy_capture = 0;
        busy_window = 0;
    }
    if (!window || !find_view(window)) return 0;
    if (!busy_capture) {
        busy_window = window;
        busy_capture = ++last_capture;
        captures[busy_capture];
    }
    QApplication* app = application();
    if (app && alive()) {
        busy_pumping = true;
        busy_halt = false;
        try {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } catch (...) {
        }
        busy_pumping = false;
        *halt = busy_halt ? 1 : 0;
        busy_halt = false;
    }
    return busy_capture;
}

int32_t user_input(uint32_t id, const ZelGuiInput* in) {
    try {
        View* v = find_view(id);
        if (!v || !in) return 0;
        View* top = window_of(v);
        if (!top) return 0;
        QWidget* window_widget = top->widget;
        QWindow* window = window_widget->windowHandle();
        if (!window) return 0;
        QWidget* area = client_area(v);
        const QPointF at = in->has_offset ? QPointF(in->x, in->y) : QPointF(area->rect().center());
        const QPointF local = QPointF(area->mapTo(window_widget, QPoint(0, 0))) + at;
        const QPointF global = QPointF(window->mapToGlobal(local.toPoint())) + (local - local.toPoint());
        Qt::KeyboardModifiers mods;
        if (in->flags & ZEL_GUI_CONTROL) mods |= Qt::ControlModifier;
        if (in->flags & ZEL_GUI_SHIFT) mods |= Qt::ShiftModifier;
        if (in->flags & ZEL_GUI_ALT) mods |= Qt::AltModifier;
        Qt::MouseButtons state;
        if (in->flags & ZEL_GUI_DOWN) state |= Qt::LeftButton;
        if (in->flags & ZEL_GUI_ALT_DOWN) state |= Qt::RightButton;
        if (in->flags & ZEL_GUI_MID_DOWN) state |= Qt::MiddleButton;
        auto button_of = [](int32_t code) {
            switch (code) {
            case ZEL_EVT_MID_DOWN: case ZEL_EVT_MID_UP: return Qt::MiddleButton;
            case ZEL_EVT_ALT_DOWN: case ZEL_EVT_ALT_UP: return Qt::RightButton;
            case ZEL_EVT_AUX_DOWN: case ZEL_EVT_AUX_UP: return Qt::BackButton;
            default: return Qt::LeftButton;
            }
        };
        switch (in->code) {
        case ZEL_EVT_DOWN: case ZEL_EVT_MID_DOWN: case ZEL_EVT_ALT_DOWN: case ZEL_EVT_AUX_DOWN: case ZEL_EVT_UP: case ZEL_EVT_MID_UP: case ZEL_EVT_ALT_UP: case ZEL_EVT_AUX_UP: {
            const Qt::MouseButton b = button_of(in->code);
            const bool press = in->code % 2 == 1;
            const Qt::MouseButtons now = press ? (state | b) : (state & ~Qt::MouseButtons(b));
            qt_handleMouseEvent(window, local, global, now, b, press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease,
                                mods, in->time_ms);
            return 1;
        }
        case ZEL_EVT_OVER:
            if (in->flags & ZEL_GUI_AWAY) {
                // The pointer leaves the window.
                QEvent leave(QEvent::Leave);
                QCoreApplication::sendEvent(window, &leave);
                return 1;
            }
            if (!window_widget->underMouse()) {
                QEnterEvent enter(local, local, global);
                QCoreApplication::sendEvent(window, &enter);
            }
            qt_handleMouseEvent(window, local, global, state, Qt::NoButton, QEvent::MouseMove, mods, in->time_ms);
            return 1;
        case ZEL_EVT_WHEEL: {
            QWheelEvent e(local, global, QPoint(), QPoint(0, int(in->notches * 120.0)), state, mods, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(window, &e);
            return 1;
        }
        case ZEL_EVT_IME: {
            // An input method composes text in the widget with the focus: shown underlined
            // with the caret after it; no text ends the composition with nothing typed.
            if (v != top && !v->widget->hasFocus()) v->widget->setFocus(Qt::OtherFocusReason);
            QWidget* target = QApplication::focusWidget();
            if (!target || target->window() != window_widget) target = v->widget;
            const QString text = QString::fromUtf8(in->text ? in->text : "", qsizetype(in->text ? in->text_length : 0));
            QTextCharFormat underline;
            underline.setFontUnderline(true);
            QList<QInputMethodEvent::Attribute> attributes;
            if (!text.isEmpty()) attributes.append({QInputMethodEvent::TextFormat, 0, int(text.size()), underline});
            attributes.append({QInputMethodEvent::Cursor, int(text.size()), 1, QVariant()});
            QInputMethodEvent e(text, attributes);
            QCoreApplication::sendEvent(target, &e);
            return 1;
        }
        case ZEL_EVT_CLOSE:
            // The window's close box.
            window_widget->close();
            return 1;
        case ZEL_EVT_MOVE:
            // The user drags the window (offset: its new place) or its border (size).
        {
            // A desktop's window system tells a window dragged onto another screen where it
            // is now; the offscreen platform does not, so the driver does, before the place
            // is read in that screen's units.
            const QPoint to(int(in->x), int(in->y));
            const QRect frame(to, window->frameGeometry().size());
            if (QScreen* now = QGuiApplication::screenAt(frame.center()); now && now != window->screen())
                window->setScreen(now);
            window->setFramePosition(to);
            return 1;
        }
        case ZEL_EVT_RESIZE:
            // Within the window's smallest and largest sizes, as a window manager keeps a drag
            // (a window without resize has one size only).
            window->resize(QSize(int(in->x), int(in->y)).expandedTo(window->minimumSize()).boundedTo(window->maximumSize()));
            return 1;
        case ZEL_EVT_KEY_DOWN: case ZEL_EVT_KEY_UP: case ZEL_EVT_KEY: {
            // Keys go to the widget with the focus: the view's own when it is not the window.
            if (v != top && !v->widget->hasFocus()) v->widget->setFocus(Qt::OtherFocusReason);
            int key = 0;
            QString text;
            if (in->key_word) {
                for (const auto& entry : KEY_WORDS)
                    if (entry.word == in->key_word) {
                        key = entry.qt;
                        break;
                    }
            } else {
                const uint32_t c = in->key;
                const char32_t ch = char32_t(c);
                if (c >= 'a' && c <= 'z') key = Qt::Key_A + int(c - 'a');
                else if (c >= 'A' && c <= 'Z') key = Qt::Key_A + int(c - 'A');
                else if (c == 8) key = Qt::Key_Backspace;
                else if (c == 9) key = Qt::Key_Tab;
                else if (c == 13) key = Qt::Key_Return;
                else if (c == 27) key = Qt::Key_Escape;
                else if (c > 0xFFFF) key = Qt::Key_unknown;
                else key = int(c);
                if (mods & Qt::ControlModifier && c >= 'a' && c <= 'z') text = QString(QChar(char16_t(c - 'a' + 1)));
                else text = QString::fromUcs4(&ch, 1);
            }
            if (in->code != ZEL_EVT_KEY_UP) qt_handleKeyEvent(window, QEvent::KeyPress, key, mods, text, false, 1);
            if (in->code != ZEL_EVT_KEY_DOWN) qt_handleKeyEvent(window, QEvent::KeyRelease, key, mods, text, false, 1);
            return 1;
        }
        default: return 0;
        }
    } catch (...) {
        return 0;
    }
}

}  // namespace zel_gui
