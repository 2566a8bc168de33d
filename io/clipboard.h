// `clipboard`: the desktop's clipboard when the process has a display, else one of its own.
//
// On the first use, when DISPLAY or WAYLAND_DISPLAY names a display that answers, the
// clipboard is the desktop's, reached through Qt (io/clipboard_qt.h): text, file lists
// (text/uri-list) and images (PNG), shared with other programs. Otherwise, and for the rest of
// the process, it lives in the process: what `write` puts there, `read` gives back (a copy).
#pragma once
#include <cstdint>
#include <string>

#include "core/cell.h"

struct ZelQtClipboardApi;

namespace zel::clipboard {

// `clipboard/read`: a string!, a block! of file! values, an image!, or none when empty (or
// when nothing on the desktop's is usable); false when the desktop's cannot be reached or
// its owner does not answer.
void read(Cell* out);

// `clipboard/write`: none empties the clipboard; a string!, a block! (a list of files: each
// value's text, formed when it is not text, names one) or an image! is put there. Another
// datatype raises script/invalid-arg. True when it was placed. Both clipboards take the same
// values: an image without pixels is not placed (the desktop's holds images as PNG, which
// needs one), and a file list names no empty file.
bool write(const Cell* value);

// What the clipboard holds while the GUI host takes it over: the content this process put on
// the desktop's clipboard (taken from the clipboard's own module, whose application ends), or
// nothing when the clipboard lives in the process. Called before the host's application starts.
struct Handover {
    int32_t kind = 0;   // ZEL_CLIP_* (io/clipboard_qt.h)
    std::string bytes;
};
Handover release_for_gui();
// From now on the clipboard is the GUI host's: what the process held (its own content, or the
// handover) is put there. With host null (the host did not start) the handover goes back to
// the process's own clipboard.
void adopt_gui(const ZelQtClipboardApi* host, const Handover& handover);

}  // namespace zel::clipboard
