// The GUI host's services beside its views (backend/gui/host_api.h): menus, the file, folder
// and font dialogs, the error box, the camera, and the screens of a headless run. The same
// module (libzel_qt_gui.so) exports this second table under its own symbol.
//
// Only plain C types cross (CONTRIBUTING.md, "Code that needs Qt"). A dialog runs its own Qt
// loop inside one call and answers when the user closes it; the host never calls the runtime.
// A chosen menu item is a record (code 27, picked_kind ZEL_GUI_PICKED_WORD) in the host's queue.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// ---- menus ----

// One entry of a menu, in order; a sub-menu is its item, then its entries, then its end.
enum : int32_t {
    ZEL_MENU_ITEM = 1,        // text, data (a symbol id, or -1 for none)
    ZEL_MENU_SEPARATOR = 2,
    ZEL_MENU_SUBMENU = 3,     // text; the entries up to the matching ZEL_MENU_END are inside
    ZEL_MENU_END = 4,
};

struct ZelGuiMenuEntry {
    int32_t kind;
    int32_t data;
    const char* text;         // UTF-8, text_length bytes
    size_t text_length;
};

// ---- dialogs ----

enum : int32_t {
    ZEL_DIALOG_OPEN = 1,
    ZEL_DIALOG_SAVE = 2,
    ZEL_DIALOG_FOLDER = 3,
};

struct ZelGuiFileDialog {
    int32_t mode;             // ZEL_DIALOG_*
    int32_t multi;            // several files may be chosen (open)
    const char* title;        // UTF-8; null: the dialog's own
    const char* folder;       // UTF-8 start folder; null: the current one
    const char* name;         // UTF-8 proposed file name; null: none
    const char* const* filters; // description, pattern pairs (patterns separated by ';')
    int32_t filter_count;     // pairs
};

// What a dialog answered: paths (UTF-8, each ending with a zero byte, one after the other),
// in a buffer to give back to free_bytes. count 0: cancelled.
struct ZelGuiDialogAnswer {
    char* paths;
    size_t size;
    int32_t count;
};

struct ZelGuiFontChoice {
    char family[256];         // UTF-8
    double points;
    int32_t weight;           // 1..1000, 400 normal, 700 bold
    int32_t italic;
};

// ---- camera ----

// The camera's answers.
enum : int32_t {
    ZEL_CAMERA_OK = 0,
    ZEL_CAMERA_NO_DEVICE = -1,   // the index names no device
    ZEL_CAMERA_FAILED = -2,      // the device did not start
};

struct ZelQtGuiServicesApi {
    int32_t version;

    // A window view's menu bar (count 0: none); the client area keeps its size.
    void (*set_menu_bar)(uint32_t view, const ZelGuiMenuEntry* entries, int32_t count);
    // Pops a context menu up at a point of the view (device-independent units); its choice
    // comes as a record. 1 when it is shown.
    int32_t (*popup_menu)(uint32_t view, const ZelGuiMenuEntry* entries, int32_t count, double x, double y);
    // The texts of the items of a view's open menu (a user's test driver): chooses the item
    // the path of texts names, through the window system's input. 1 when it was clicked.
    int32_t (*choose_menu_item)(uint32_t view, const char* const* path, int32_t depth);

    // The dialogs: 1 when the user chose, 0 when cancelled.
    int32_t (*file_dialog)(const ZelGuiFileDialog* spec, ZelGuiDialogAnswer* answer);
    int32_t (*font_dialog)(const ZelGuiFontChoice* start, int32_t fixed_pitch, ZelGuiFontChoice* chosen);
    // A modal error message box without an owner; answers when it is closed.
    void (*error_box)(const char* caption, const char* text);

    // The camera of a view: the names of the devices (UTF-8 lines in a buffer to give back to
    // free_bytes) and their count; -1 when the camera module cannot be loaded.
    int32_t (*camera_devices)(char** names, size_t* size);
    // Opens device index (0-based) in the view, or closes it (index -1).
    int32_t (*camera_select)(uint32_t view, int32_t index, double* ratio);
    // Waits up to timeout_ms for the next frame: 1 with w × h pixels 0xAARRGGBB to give back
    // to free_bytes, 0 when none came.
    int32_t (*camera_grab)(uint32_t view, int32_t timeout_ms, uint32_t** pixels, int32_t* w, int32_t* h);

    // Replaces the screens of the offscreen platform (a test's screen changes): a JSON text as
    // its configuration file takes. 0 on another platform.
    int32_t (*set_test_screens)(const char* json);

    void (*free_bytes)(void* bytes);
};

constexpr int32_t ZEL_QT_GUI_SERVICES_API_VERSION = 1;

const ZelQtGuiServicesApi* zel_qt_gui_services_api();
}
