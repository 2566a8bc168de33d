// Reading and writing the clipboard's formats (see clipboard_mime.h).
#include "backend/qt/clipboard_mime.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "io/clipboard_qt.h"

namespace zel_clipboard {

int32_t read_content(QClipboard* clipboard, QByteArray& bytes) {
    bytes.clear();
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (!mime) return ZEL_CLIP_EMPTY;
    const QStringList formats = mime->formats();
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
    if (mime->hasImage()) {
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
