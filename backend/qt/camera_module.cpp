// The camera module (camera_module.h): devices from QMediaDevices, a QCamera in a capture
// session whose frames go to a QVideoSink, and a preview widget that paints the latest frame
// inside the face, keeping the picture's aspect ratio.
//
// Frames may arrive on a thread of the media back end. The hand-over to a waiting grab is one
// state word: 0 idle, 1 a frame is asked for, 3 the frame is being copied, 2 the frame is
// ready. The frame's thread moves it from 1 to 3 (compare and exchange), copies, and stores 2;
// the grab sets 1 and waits for 2; when it gives up, it moves 1 back to 0 by compare and
// exchange, so that a frame being copied is never lost.
#include <QApplication>
#include <QCamera>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "backend/qt/camera_module.h"

namespace {

enum : int { IDLE = 0, ASKED = 1, READY = 2, COPYING = 3 };

class Preview : public QWidget {
public:
    Preview(QWidget* parent, const QCameraDevice& device) : QWidget(parent), camera_(device) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        session_.setCamera(&camera_);
        session_.setVideoSink(&sink_);
        // Direct: the frame is taken on the thread that brings it.
        QObject::connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) { take(f); },
                         Qt::DirectConnection);
        const QSize resolution = camera_.cameraFormat().resolution();
        if (resolution.height() > 0) ratio_ = double(resolution.width()) / resolution.height();
    }
    ~Preview() override { camera_.stop(); }

    bool start() {
        camera_.start();
        return camera_.isActive() || camera_.error() == QCamera::NoError;
    }
    double ratio() const { return ratio_; }

    // Waits for a frame that comes after the call.
    bool grab(int timeout_ms, QImage& out) {
        state_.store(ASKED);
        QElapsedTimer clock;
        clock.start();
        while (state_.load() != READY && clock.elapsed() < timeout_ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (state_.load() == ASKED) QThread::msleep(10);
        }
        int asked = ASKED;
        if (state_.compare_exchange_strong(asked, IDLE)) return false;
        while (state_.load() == COPYING) QThread::msleep(1);
        if (state_.load() != READY) return false;
        out = frame_;
        state_.store(IDLE);
        return !out.isNull();
    }

protected:
    // The latest frame, as large as fits, centred.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        QImage shown;
        {
            QMutexLocker lock(&latest_lock_);
            shown = latest_;
        }
        if (shown.isNull()) return;
        const double r = double(shown.width()) / std::max(1, shown.height());
        QRectF target;
        if (height() * r >= width()) {
            const double h = width() / r;
            target = QRectF(0, (height() - h) / 2, width(), h);
        } else {
            const double w = height() * r;
            target = QRectF((width() - w) / 2, 0, w, height());
        }
        p.drawImage(target, shown);
    }

private:
    void take(const QVideoFrame& f) {
        QImage image = f.toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) return;
        {
            QMutexLocker lock(&latest_lock_);
            latest_ = image;
        }
        int asked = ASKED;
        if (state_.compare_exchange_strong(asked, COPYING)) {
            frame_ = image;
            state_.store(READY, std::memory_order_seq_cst);
        }
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    }

    QCamera camera_;
    QVideoSink sink_;
    QMediaCaptureSession session_;
    double ratio_ = 0;
    QMutex latest_lock_;
    QImage latest_;
    QImage frame_;
    std::atomic<int> state_{IDLE};
};

int32_t devices(char** names, size_t* size) {
    *names = nullptr;
    *size = 0;
    try {
        QByteArray all;
        const QList<QCameraDevice> list = QMediaDevices::videoInputs();
        for (const QCameraDevice& d : list) {
            all += d.description().toUtf8();
            all += '\n';
        }
        auto* out = static_cast<char*>(std::malloc(size_t(all.size()) + 1));
        if (!out) return 0;
        std::memcpy(out, all.constData(), size_t(all.size()));
        out[all.size()] = '\0';
        *names = out;
        *size = size_t(all.size());
        return int32_t(list.size());
    } catch (...) {
        return 0;
    }
}

void* open(void* parent, int32_t index, double* ratio) {
    try {
        const QList<QCameraDevice> list = QMediaDevices::videoInputs();
        if (index < 0 || index >= list.size() || !parent) return nullptr;
        auto* host = static_cast<QWidget*>(parent);
        auto* preview = new Preview(host, list[index]);
        auto* layout = host->layout() ? host->layout() : new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(preview);
        preview->show();
        if (!preview->start()) {
            delete preview;
            return nullptr;
        }
        if (ratio) *ratio = preview->ratio();
        return preview;
    } catch (...) {
        return nullptr;
    }
}

void close(void* preview) {
    try {
        delete static_cast<Preview*>(preview);
    } catch (...) {
    }
}

int32_t grab(void* preview, int32_t timeout_ms, uint32_t** pixels, int32_t* w, int32_t* h) {
    *pixels = nullptr;
    *w = *h = 0;
    try {
        QImage image;
        if (!preview || !static_cast<Preview*>(preview)->grab(timeout_ms, image)) return 0;
        const size_t count = size_t(image.width()) * size_t(image.height());
        auto* out = static_cast<uint32_t*>(std::malloc(count * 4));
        if (!out) return 0;
        for (int row = 0; row < image.height(); row++)
            std::memcpy(out + size_t(row) * size_t(image.width()), image.constScanLine(row), size_t(image.width()) * 4);
        *pixels = out;
        *w = image.width();
        *h = image.height();
        return 1;
    } catch (...) {
        return 0;
    }
}

void free_bytes(void* bytes) { std::free(bytes); }

const ZelQtCameraApi table = {ZEL_QT_CAMERA_API_VERSION, devices, open, close, grab, free_bytes};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZelQtCameraApi* zel_qt_camera_api() { return &table; }
