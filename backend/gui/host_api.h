// The interface between the GUI backend's runtime side (backend/gui/) and its Qt host module
// (backend/qt/gui_host*.cpp, libzel_qt_gui.so), loaded with dlopen on the first GUI use so that
// start-up and scripts without a GUI never map Qt.
//
// Only plain C types cross it (CONTRIBUTING.md, "Code that needs Qt"): numbers, UTF-8 bytes,
// pixels, and the records below. The runtime calls the host; the host never calls the runtime.
// What the host has to tell (input, timers, window events) it queues as event records, which
// the runtime takes when it next asks, outside every Qt frame; an input event that Zel code may
// stop is held by the host until the runtime says whether to deliver it.
//
// Views are keyed by handle ids the runtime gives out: one record per view on each side (the
// runtime's holds the face, the host's the widget and its timer).
#pragma once
#include <cstddef>
#include <cstdint>

#include "backend/gui/draw_canvas_api.h"
#include "io/clipboard_qt.h"

extern "C" {

// ---- event records ----

// The event types' codes (datatypes/event/event_types.def): ZEL_EVT_DOWN is 1 and so on.
enum : int32_t {
#define ZEL_EVENT_TYPE(code, name, word) ZEL_EVT_##name = code,
#include "datatypes/event/event_types.def"
};

// Flag bits of event records and sent input: the event! datatype's own.
enum : uint32_t {
    ZEL_GUI_AWAY = 0x04000000,
    ZEL_GUI_DOWN = 0x02000000,
    ZEL_GUI_MID_DOWN = 0x01000000,
    ZEL_GUI_ALT_DOWN = 0x00800000,
    ZEL_GUI_AUX_DOWN = 0x00400000,
    ZEL_GUI_CONTROL = 0x10000000,
    ZEL_GUI_SHIFT = 0x20000000,
    ZEL_GUI_ALT = 0x40000000,
    ZEL_GUI_COMMAND = 0x80000000,
};

// Event codes are the event! type codes (1 down .. 38 restore); these codes above them are
// notes for the runtime, not events of a face.
enum : int32_t {
    ZEL_GUI_NOTE_SCREENS = 100,         // the screens changed: refresh system/view/screens
    ZEL_GUI_NOTE_WINDOW_SCREEN = 101,   // a window moved to the screen `screen`
    ZEL_GUI_NOTE_DISPLAY_LOST = 102,    // the display went away: its windows are gone
};

// The key words of key events, in this order (index 1 is page-up); ZEL_GUI_KEY_WORDS(X)
// lists them once for both sides.
#define ZEL_GUI_KEY_WORDS(X)                                                                        \
    X(PAGE_UP, "page-up") X(PAGE_DOWN, "page-down") X(END, "end") X(HOME, "home") X(LEFT, "left")   \
    X(UP, "up") X(RIGHT, "right") X(DOWN, "down") X(INSERT, "insert") X(DELETE, "delete")           \
    X(F1, "F1") X(F2, "F2") X(F3, "F3") X(F4, "F4") X(F5, "F5") X(F6, "F6") X(F7, "F7") X(F8, "F8") \
    X(F9, "F9") X(F10, "F10") X(F11, "F11") X(F12, "F12") X(LEFT_SHIFT, "left-shift")                \
    X(RIGHT_SHIFT, "right-shift") X(LEFT_CONTROL, "left-control") X(RIGHT_CONTROL, "right-control") \
    X(LEFT_ALT, "left-alt") X(RIGHT_ALT, "right-alt") X(CAPS_LOCK, "caps-lock")                     \
    X(NUM_LOCK, "num-lock") X(SCROLL_LOCK, "scroll-lock") X(PAUSE, "pause")                         \
    X(LEFT_COMMAND, "left-command") X(RIGHT_COMMAND, "right-command")

enum ZelGuiKeyWord : int32_t {
    ZEL_KEY_NO_WORD = 0,
#define ZEL_GUI_KEY_ENUM(name, spelling) ZEL_KEY_##name,
    ZEL_GUI_KEY_WORDS(ZEL_GUI_KEY_ENUM)
#undef ZEL_GUI_KEY_ENUM
    ZEL_KEY_WORD_COUNT
};

// What a record's key is.
enum : int32_t { ZEL_GUI_KEY_NONE = 0, ZEL_GUI_KEY_CHAR = 1, ZEL_GUI_KEY_WORD = 2 };
// What a record's picked value is. DEFAULT: the event's own value (a key's character, else 0).
enum : int32_t {
    ZEL_GUI_PICKED_DEFAULT = 0,
    ZEL_GUI_PICKED_INTEGER = 1,
    ZEL_GUI_PICKED_FLOAT = 2,
    ZEL_GUI_PICKED_TEXT = 3,
    ZEL_GUI_PICKED_NONE = 4,
    ZEL_GUI_PICKED_WORD = 5,   // a word, by its symbol id (a menu item's)
};

struct ZelGuiEvent {
    int32_t code;        // event type code (1..38) or a ZEL_GUI_NOTE_*
    uint32_t view;       // the view the event is for (0 for notes about no view)
    uint32_t flags;      // ZEL_GUI_* flag bits
    int32_t key_kind;    // ZEL_GUI_KEY_*
    uint32_t key;        // a code point, or a ZelGuiKeyWord
    int32_t has_offset;  // 1: x, y hold the event's position in device-independent units
    double x, y;
    int32_t picked_kind; // ZEL_GUI_PICKED_*
    double picked;       // an integer or a float
    const char* text;    // PICKED_TEXT: UTF-8, text_length bytes, valid until the next take
    size_t text_length;
    uint32_t held;       // the input event the host holds for this record, 0 when none
    int32_t last;        // 1 when no other record of the held event follows
    int32_t has_geometry;// move, resize: the window's outer top-left and client size (DIP)
    double gx, gy, gw, gh;
    uint32_t screen;     // ZEL_GUI_NOTE_WINDOW_SCREEN: the screen's id
    // What the widget's own action left in it, written into the face before the record's
    // event is made (ZEL_GUI_TAKE_* bits say which).
    uint32_t take;
    int32_t data_kind;   // ZEL_GUI_VALUE_*: what the face's data becomes
    double data;         // a logic (0 or 1) or a number
    int32_t date[3];     // DATE: year, month, day
    int32_t selected_kind;
    double selected[2];  // an integer, a pair's coordinates or a percent's number
    int32_t orientation; // scroll: 1 vertical, 2 horizontal
};

// What a record takes from its widget into the face before its event.
enum : uint32_t {
    ZEL_GUI_TAKE_DATA = 1u << 0,        // data (data_kind)
    ZEL_GUI_TAKE_SELECTED = 1u << 1,    // selected (selected_kind)
    ZEL_GUI_TAKE_TEXT = 1u << 2,        // text: the record's text (an item picked)
    ZEL_GUI_TAKE_LIST = 1u << 3,        // a select of a list's item selected[0] (from 0): made only when
                                        // selected differs, then selected, then a change event
    ZEL_GUI_TAKE_TAB = 1u << 4,         // a tab bar's change to tab selected[0] (from 0), which the
                                        // select event may refuse; picked is the tab current before
    ZEL_GUI_TAKE_FOCUS = 1u << 5,       // the control took the focus: its window's selected
};

// Kinds of the values a record or a widget setting carries.
enum : int32_t {
    ZEL_GUI_VALUE_NONE = 1,
    ZEL_GUI_VALUE_LOGIC,
    ZEL_GUI_VALUE_INTEGER,
    ZEL_GUI_VALUE_FLOAT,
    ZEL_GUI_VALUE_PERCENT,
    ZEL_GUI_VALUE_PAIR,
    ZEL_GUI_VALUE_DATE,
};

// Input that the runtime sends to a view (a sent event!) or that a test makes a user type.
struct ZelGuiInput {
    int32_t code;        // event type code: down, up, mid-down, mid-up, alt-down, alt-up,
                         // aux-down, aux-up, dbl-click, wheel, over, key, key-down, key-up
    uint32_t flags;      // ZEL_GUI_* flag bits (buttons held, modifiers, away for over)
    int32_t has_offset;
    double x, y;         // in the view, device-independent units
    uint32_t key;        // key, key-down, key-up: a code point
    int32_t key_word;    // or a ZelGuiKeyWord (when key is 0)
    double notches;      // wheel: notches, positive away from the user
    int32_t time_ms;     // a user's input: the time stamp (double clicks are told by it)
    const char* text;    // ime (a user's): the text an input method composes so far, UTF-8 of
    size_t text_length;  // text_length bytes (none: the composition ends with nothing typed)
};

// ---- views ----

// What kind of widget a face becomes.
enum : int32_t {
    ZEL_VIEW_WINDOW = 1,
    ZEL_VIEW_PANEL,       // panel, group-box, tab-panel and the other plain containers
    ZEL_VIEW_BASE,        // base, rich-text, camera and faces without a widget of their own
    ZEL_VIEW_BUTTON,
    ZEL_VIEW_TOGGLE,
    ZEL_VIEW_CHECK,
    ZEL_VIEW_RADIO,
    ZEL_VIEW_FIELD,
    ZEL_VIEW_AREA,
    ZEL_VIEW_TEXT,
    ZEL_VIEW_TEXT_LIST,
    ZEL_VIEW_DROP_DOWN,
    ZEL_VIEW_DROP_LIST,
    ZEL_VIEW_PROGRESS,
    ZEL_VIEW_SLIDER,
    ZEL_VIEW_SCROLLER,
    ZEL_VIEW_CALENDAR,
    ZEL_VIEW_GROUP_BOX,
    ZEL_VIEW_TAB_PANEL,
};

// Options of a view, from its face's flags.
enum : uint32_t {
    ZEL_VIEW_ALL_OVER = 1u << 0,    // every pointer move is an over event
    ZEL_VIEW_RESIZE = 1u << 1,      // a window the user may resize
    ZEL_VIEW_NO_TITLE = 1u << 2,
    ZEL_VIEW_NO_BORDER = 1u << 3,
    ZEL_VIEW_NO_MIN = 1u << 4,
    ZEL_VIEW_NO_MAX = 1u << 5,
    ZEL_VIEW_NO_BUTTONS = 1u << 6,
    ZEL_VIEW_MODAL = 1u << 7,
    ZEL_VIEW_POPUP = 1u << 8,
    ZEL_VIEW_PASSWORD = 1u << 9,
    ZEL_VIEW_TRI_STATE = 1u << 10,  // a check box with a third state
    ZEL_VIEW_SCROLLABLE = 1u << 11, // a face with scroll bars of its own
    ZEL_VIEW_SEE_THROUGH = 1u << 12,// a window without border whose colour's (and drawing's)
                                    // transparency shows what lies under it on the screen
};

// What set_widget sets and get_widget reads of a view's widget; the fields of
// ZelGuiWidgetValue each one uses are named beside it.
enum : int32_t {
    ZEL_WIDGET_CHECK = 1,       // i[0]: 0 unchecked, 1 checked, 2 neither (a check box with three states);
                                // i[1] 1: a radio left unchecked then makes a change event
    ZEL_WIDGET_ITEMS,           // the texts of a list, of a drop-down's or drop-list's list, or a tab bar's
                                // tabs (count texts); i[0]: the item then selected, from 0 (-1: none)
    ZEL_WIDGET_SELECT,          // i[0]: the item of a list or the tab to select, from 0 (-1: none)
    ZEL_WIDGET_TEXT_SELECTION,  // i[0], i[1]: the characters of a field or area selected, from i[0] up to
                                // (not with) i[1], counted from 0 in code points; equal: none
    ZEL_WIDGET_RATIO,           // d[0]: a progress bar's or slider's place in 0..1; below 0: empty
    ZEL_WIDGET_SCROLL,          // a scroll bar: i[0] which (0 a scroller's own, 1 a face's vertical one,
                                // 2 its horizontal one); i[1] what changes (1 position, 2 page and range,
                                // 4 shown, 8 the line step); i[2] shown; d[0] minimum, d[1] maximum,
                                // d[2] page, d[3] position, d[4] the line step as a fraction of the range
    ZEL_WIDGET_DATE,            // i[0..2]: a calendar's day (year, month, day); get: the day it shows
    ZEL_WIDGET_HINT,            // text: what an empty field shows
    ZEL_WIDGET_TAB_STOPS,       // i[0]: an area's tab stops, every i[0] characters
    ZEL_WIDGET_IMAGES,          // count images one after another (pixels, widths, heights), 0: none;
                                // i[0], i[1]: the size a button shows them at (0: the first one's)
    ZEL_WIDGET_PARENT,          // i[0]: the view the widget moves into (0: out of every window)
    ZEL_WIDGET_RAISE,           // the widget goes above its siblings
    ZEL_WIDGET_FOCUS,           // the widget takes the keyboard focus (a window: it is activated)
    ZEL_WIDGET_PAGE_AREA,       // get: d[0..3] the place and size of a tab-panel's pages (DIP)
    ZEL_WIDGET_COUNT,           // get (view 0): i[0] the host's views, i[1] the widgets alive
    ZEL_WIDGET_PARA,            // the paragraph of a control's text: i[3] 1 when the face has one (0: the
                                // control's own layout); i[0] horizontal (0 left, 1 centred, 2 right),
                                // i[1] vertical (0 top, 1 middle, 2 bottom), i[2] 1 when lines wrap
    ZEL_WIDGET_CURSOR,          // the cursor over a view made from an image (one image in pixels, widths,
                                // heights; count 0: the view's own cursor again); get: i[0] the
                                // ZEL_CURSOR_* shown, i[1], i[2] the image's size for ZEL_CURSOR_IMAGE
    ZEL_WIDGET_SHOWN,           // get: i[0] 1 when the widget is shown (a window: on its screen)
};

struct ZelGuiWidgetValue {
    int32_t i[4];
    double d[5];
    const char* text;           // HINT: UTF-8 of text_length bytes; ITEMS: count texts one after
    size_t text_length;         // another, the length of each in lengths
    const size_t* lengths;
    int32_t count;
    const uint32_t* pixels;     // IMAGES: 0xAARRGGBB, each image's widths[k] × heights[k] one after
    const int32_t* widths;      // another
    const int32_t* heights;
};

// The cursor shown over a view.
enum : int32_t {
    ZEL_CURSOR_DEFAULT = 0,
    ZEL_CURSOR_ARROW,
    ZEL_CURSOR_I_BEAM,
    ZEL_CURSOR_HAND,
    ZEL_CURSOR_CROSS,
    ZEL_CURSOR_RESIZE_NS,
    ZEL_CURSOR_RESIZE_EW,
    ZEL_CURSOR_IMAGE,     // an image's pixels (set through ZEL_WIDGET_CURSOR)
};

struct ZelGuiViewSpec {
    uint32_t id;          // the view's handle id (never 0)
    uint32_t parent;      // the parent view's id; 0 for a top-level window
    int32_t kind;         // ZEL_VIEW_*
    uint32_t options;     // ZEL_VIEW_* option bits
    double x, y, w, h;    // offset (outer top-left for a window) and size, in DIP
    const char* text;     // UTF-8 (title of a window), text_length bytes; null for none
    size_t text_length;
    int32_t has_color;
    uint32_t color;       // 0xAARRGGBB, alpha 255 = opaque
    int32_t visible;
    int32_t enabled;
    int32_t cursor;       // ZEL_CURSOR_*
};

// ---- start ----

struct ZelGuiInfo {
    int32_t version[3];       // Qt's run-time version
    int32_t headless;         // 1 on the offscreen platform
    int32_t dpi;              // logical DPI of the primary screen
    int32_t scroller_w;       // width of a vertical scroll bar, height of a horizontal one
    int32_t scroller_h;
    uint32_t text_color;      // 0xRRGGBB: window text, edit background, panel background
    uint32_t window_color;
    uint32_t panel_color;
    double font_size;         // the GUI font's size in points
    char font[128];           // the GUI font's family, UTF-8
    char fixed_font[128];     // the system's fixed-pitch, general and serif families
    char sans_font[128];
    char serif_font[128];
    int32_t dark;             // the system's palette is a dark one
    int32_t caret_blink_ms;
    char platform[32];        // Qt's platform name (xcb, offscreen ...)
    // What the style puts around a control's text (the kinds of ZEL_STYLE_PADDING_KINDS, in
    // that order: left, right, top, bottom), and the calendar's own size (0 0 when unknown).
    int32_t paddings[10][4];
    int32_t calendar_size[2];
};

// The face types whose paddings the style gives, in the order of ZelGuiInfo::paddings.
#define ZEL_STYLE_PADDING_KINDS "check", "radio", "field", "group-box", "button", "toggle", "drop-down", "drop-list", "calendar", "text-list"

struct ZelGuiScreen {
    uint32_t id;              // stable for the screen's life
    int32_t x, y;             // top-left in pixels
    int32_t width, height;    // size in pixels
    double scale;             // device pixels per device-independent unit
};

// Answers of wait.
enum : int32_t {
    ZEL_GUI_WAIT_NOTHING = -1,   // nothing queued and nothing can come (headless, no timer)
};

// The table of the host's operations, made from backend/gui/host_api.def (which says what each
// does).
struct ZelQtGuiApi {
    int32_t version;
#define ZEL_HOST_OWN(ret, name, params, impl) ret(*name) params;
#define ZEL_HOST_VIEW(name, params, args) void(*name) params;
#define ZEL_HOST_QUERY(ret, name, params, args) ret(*name) params;
#define ZEL_HOST_DATA(type, name, value) type name;
#include "backend/gui/host_api.def"
};

constexpr int32_t ZEL_QT_GUI_API_VERSION = 5;

// The module's one exported symbol.
const ZelQtGuiApi* zel_qt_gui_api();
}
