// What the parts of the GUI host module share (backend/gui/host_api.h is its interface): the
// view table, the record queue and the input filter.
#pragma once
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "backend/gui/host_api.h"

class QApplication;
class QPicture;
class QTimer;
class QScreen;

namespace zel_gui {

// The host's half of a view: the widget a face became, and its timer. The runtime keeps the
// other half (the face) under the same id.
struct View {
    uint32_t id = 0;
    uint32_t parent = 0;       // 0 for a window
    int32_t kind = 0;          // ZEL_VIEW_*
    uint32_t options = 0;      // ZEL_VIEW_* option bits
    QPointer<QWidget> widget;
    QTimer* timer = nullptr;   // owned by the widget
    uint32_t caret = 0;        // the view of a base face's caret face
    QFont face_font;           // a base face's font (its text is drawn by the runtime): the
    bool has_face_font = false;// font of what an input method composes on it
    // A window the window system moves or sizes: the last step's code (moving 31, resizing 32;
    // 0 while none goes on), and the timer that ends the gesture once the steps stop.
    int32_t interactive = 0;
    bool state_changing = false;   // its state (maximised ...) just changed: no gesture
    QTimer* settle = nullptr;      // owned by the widget
};

// The rectangle of a view's caret in the view's widget; false when it has none.
bool caret_rect_of(const View& v, QRect& out);

// ---- views (gui_views.cpp) ----

View* find_view(uint32_t id);
// The view a widget belongs to: the widget's own, else its nearest ancestor's; null for none.
View* view_of(const QObject* object);
// The top-level window view that holds a view (itself for a window).
View* window_of(View* v);
bool is_window(const View* v);
// A widget inside a view that is none of it (a menu bar): the input filter leaves its
// events alone.
void not_a_view(const QObject* widget);
// The widget that holds a view's children and its client area: a window with a menu bar has
// one below the bar (gui_menus.cpp); any other view is its widget.
QWidget* client_area(const View* v);
// The height of a window's menu bar, 0 without one.
int menu_bar_height(const View* v);
// Ends every view (at shutdown).
void destroy_all_views();
// Whether a face timer runs.
bool any_timer_active();
// The id a screen is known by, for as long as it is there.
uint32_t screen_id(const QScreen* screen);
// False once the display's connection broke (said once on the diagnostic output); then
// nothing of Qt may run, or Qt ends the process.
bool alive();
// Sleeps until Qt has work or timeout_ms pass, handling nothing (gui_input.cpp); false when it
// cannot, and the caller waits in Qt's own loop.
bool block_until_work(int timeout_ms);
// The application; null before start.
QApplication* application();
bool headless();
// Headless because no display could be had (none named, or it did not answer), not because
// the environment asked for a platform without screens: no person will ever see a window.
bool no_display();

// ---- drawings (gui_drawing.cpp) ----

// Gives a view the picture of a drawing (layer 0: its face's draw facet, 1: what draw-face
// drew over it) to replay over its background whenever it paints; null takes it away.
void set_view_drawing(uint32_t id, int32_t layer, std::unique_ptr<QPicture> picture);

// ---- records (gui_input.cpp) ----

// A new record for a view, filled by the caller and then queued.
ZelGuiEvent new_record(int32_t code, uint32_t view);
// Queues a record where records go now: the capture of the input being sent or delivered,
// else the main queue. text is copied (PICKED_TEXT).
void queue_record(ZelGuiEvent record, const QString& text = QString());
// Queues a note about the screens unless one waits already.
void queue_screens_note();
int32_t queued_count();
bool input_pending();

// The application's event filter, made once at start.
void install_input_filter(QApplication* app);
// Forgets the held input of views that went.
void forget_held();
// A window without a focus widget (or with a disabled or hidden one) gives the keyboard back
// to the widget that had it last in it.
void give_back_keyboard(QWidget* window);
// Raises and activates a window (a modal window or a dialog over it ended) with the keyboard
// given back as above.
void activate_with_keyboard(QWidget* window);
// When no window is active (the active one just went, and no window manager activates
// another), activates the visible window that was active last, as above.
void activate_previous_window();

// Flags of the modifier keys and buttons Qt reports.
uint32_t modifier_flags(Qt::KeyboardModifiers modifiers);
uint32_t button_flags(Qt::MouseButtons buttons);

// The interface's input functions.
int32_t wait(int32_t timeout_ms);
int32_t take_event(int32_t capture, ZelGuiEvent* out);
void finish_event(uint32_t held, int32_t deliver);
int32_t begin_capture();
void end_capture(int32_t capture);
int32_t send_input(uint32_t id, const ZelGuiInput* input, int32_t post);
int32_t user_input(uint32_t id, const ZelGuiInput* input);
int32_t busy_pump(uint32_t window, int32_t* halt);

// Marks a programmatic change of a widget's text, which makes no change event.
struct QuietEdit {
    QuietEdit();
    ~QuietEdit();
};
bool editing_quietly();

}  // namespace zel_gui
