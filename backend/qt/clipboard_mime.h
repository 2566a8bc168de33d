// What the clipboard holds, read from and written to a QClipboard: shared by the clipboard's
// own module (an application on a thread of its own) and the GUI host (the interpreter's
// application), which both speak io/clipboard_qt.h's kinds.
#pragma once
#include <QByteArray>
#include <QClipboard>

#include <cstdint>

namespace zel_clipboard {

// The content, the first kind present in the order file list, text, image (ZEL_CLIP_*):
// file names each followed by a NUL byte, UTF-8 text, or encoded image bytes. FAILED when
// another program holds the clipboard but does not say what it holds (it does not answer).
int32_t read_content(QClipboard* clipboard, QByteArray& bytes);
// Puts content of a kind there (EMPTY empties the clipboard, another program's content too);
// 1 when this process then owns it (or emptied it).
int32_t write_content(QClipboard* clipboard, int32_t kind, const QByteArray& bytes);

}  // namespace zel_clipboard
