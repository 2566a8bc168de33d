// The interface between the clipboard and its Qt module (backend/qt/clipboard.cpp), kept to
// plain C types so that the module can be loaded with dlopen on first use: a process that never
// touches the clipboard never maps Qt, and one without a display never starts it.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// What the clipboard holds, as read and written through the module.
enum : int32_t {
    ZEL_CLIP_FAILED = -1,   // the desktop clipboard could not be reached
    ZEL_CLIP_EMPTY = 0,     // nothing usable (written: empties the clipboard)
    ZEL_CLIP_TEXT = 1,      // UTF-8 text
    ZEL_CLIP_FILES = 2,     // local file names in UTF-8, each followed by a NUL byte
    ZEL_CLIP_IMAGE = 3,     // an encoded image: PNG, JPEG or GIF bytes (written: PNG)
};

struct ZelQtClipboardApi {
    int32_t version;
    // Connects to the display the environment names (DISPLAY, else WAYLAND_DISPLAY) and runs
    // Qt's event loop on a thread of the module's own from then on, so that other programs get
    // what this process put on the clipboard while it computes, waits or blocks. 1 when the
    // desktop clipboard is up; 0 when no display can be used (no platform but a real display's:
    // Qt's headless ones never serve). Only the first call starts anything; later calls give
    // the first one's answer.
    int32_t (*start)(void);
    // The clipboard's content, the first kind present in the order file list, text, image.
    // For TEXT, FILES and IMAGE, *bytes is a buffer of *n bytes to give back to free_bytes.
    int32_t (*read)(uint8_t** bytes, size_t* n);
    // Puts content of a kind on the clipboard (EMPTY empties it, ignoring the bytes); 1 when
    // this process then owns the clipboard (or emptied it), 0 when it could not.
    int32_t (*write)(int32_t kind, const uint8_t* bytes, size_t n);
    void (*free_bytes)(uint8_t* bytes);
    // Ends the event loop and waits for its thread: what this process owns on the clipboard is
    // handed to the desktop's clipboard manager when there is one. Reads and writes fail after.
    void (*stop)(void);
    // Ends the event loop as stop does, first taking what this process owns on the clipboard
    // (a kind and its bytes, as read gives them; EMPTY when it owns nothing): the GUI host
    // makes the process's one application on the interpreter's thread and puts it back there.
    int32_t (*surrender)(uint8_t** bytes, size_t* n);
};

constexpr int32_t ZEL_QT_CLIPBOARD_API_VERSION = 2;

// The module's one exported symbol.
const ZelQtClipboardApi* zel_qt_clipboard_api();
}

namespace zel::clipboard_qt {

// The Qt module's interface, loading the module on first use; null when it cannot be loaded
// (the clipboard then stays in the process).
const ZelQtClipboardApi* api();

}  // namespace zel::clipboard_qt
