// Reading and writing the clipboard's formats (see clipboard_mime.h).
#include "backend/qt/clipboard_mime.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "io/clipboard_qt.h"

namespace zel_clipboard {

namespace {

// Whether another program holds the X display's clipboard: a clipboard whose content offers no
// format at all while it has an owner is one whose owner did not answer (it is stopped or
// busy), which counts as a clipboard that could not be opened, not as an empty one.
bool x_clipboard_owned() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    static const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

}  // namespace

int32_t read_content(QClipboard* clipboard, QByteArray& bytes) {
    bytes.clear();
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime) return ZEL_CLIP_EMPTY;
    // The formats are asked for once: each question goes to the clipboard's owner, and one that
    // does not answer holds each question up for Qt's whole time-out.
    const QStringList formats = mime->formats();
    if (formats.isEmpty()) return x_clipboard_owned() ? ZEL_CLIP_FAILED : ZEL_CLIP_EMPTY;
    // Files first: a program that copies files on this desktop offers their names as text
    // too, and what was copied is the list. A list of other URLs (a browser's link) is not one.
    if (formats.contains(QStringLiteral("text/uri-list"))) {
        const QList<QUrl> urls = mime->urls();
        if (std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& u) { return u.isLocalFile(); })) {
            for (const QUrl& url : urls) {
                bytes += url.toLocalFile().toUtf8();
                bytes += '\0';
            }
            return ZEL_CLIP_FILES;
        }
    }
    if (formats.contains(QStringLiteral("text/plain")) || formats.contains(QStringLiteral("text/plain;charset=utf-8"))) {
        bytes = mime->text().toUtf8();
        return ZEL_CLIP_TEXT;
    }
    // Encoded images as they are, in the order PNG, JPEG, GIF; the image layer decodes them.
    for (const char* format : {"image/png", "image/jpeg", "image/gif"}) {
        if (!formats.contains(QLatin1String(format))) continue;
        QByteArray data = mime->data(QLatin1String(format));
        if (data.isEmpty()) continue;
        bytes = data;
        return ZEL_CLIP_IMAGE;
    }
    // Any other image Qt can read (a bitmap, a pixmap) is passed on as PNG.
    if (std::any_of(formats.cbegin(), formats.cend(), [](const QString& f) { return f.startsWith(QLatin1String("image/")); })) {
        QImage image = qvariant_cast<QImage>(mime->imageData());
        if (image.isNull()) return ZEL_CLIP_EMPTY;
        QBuffer device(&bytes);
        if (!device.open(QIODevice::WriteOnly) || !QImageWriter(&device, "png").write(image) || bytes.isEmpty()) {
            bytes.clear();
            return ZEL_CLIP_EMPTY;
        }
        return ZEL_CLIP_IMAGE;
    }
    return ZEL_CLIP_EMPTY;
}

int32_t write_content(QClipboard* clipboard, int32_t kind, const QByteArray& bytes) {
    if (kind == ZEL_CLIP_EMPTY) {
        // Another program's content goes too: owning the clipboard with nothing, then letting
        // it go, leaves it without an owner (clearing alone does nothing unless this process
        // holds something).
        clipboard->setMimeData(new QMimeData, QClipboard::Clipboard);
        clipboard->clear(QClipboard::Clipboard);
        return 1;
    }
    auto* mime = new QMimeData;
    if (kind == ZEL_CLIP_TEXT) {
        mime->setText(QString::fromUtf8(bytes));
    } else if (kind == ZEL_CLIP_FILES) {
        QList<QUrl> urls;
        for (qsizetype at = 0; at < bytes.size();) {
            qsizetype end = bytes.indexOf('\0', at);
            if (end < 0) end = bytes.size();
            urls << QUrl::fromLocalFile(QString::fromUtf8(bytes.constData() + at, end - at));
            at = end + 1;
        }
        mime->setUrls(urls);
    } else if (kind == ZEL_CLIP_IMAGE) {
        mime->setData(QStringLiteral("image/png"), bytes);
    } else {
        delete mime;
        return 0;
    }
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    return clipboard->ownsClipboard() ? 1 : 0;
}

}  // namespace zel_clipboard
