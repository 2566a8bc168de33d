// The camera on Qt Multimedia: a module of its own (libzel_qt_camera.so) that the GUI host
// loads when a camera face is first made, so that a script without one never maps Qt
// Multimedia, and a machine without it still runs everything else (its cameras then list no
// device). Only plain C types cross; the preview is a QWidget passed as an opaque pointer.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct ZelQtCameraApi {
    int32_t version;
    // The devices' names, one a line (UTF-8, malloc'd, to give back to free_bytes); their count.
    int32_t (*devices)(char** names, size_t* size);
    // A preview of device index filling the parent widget (a QWidget*), running; null when the
    // device is not there or does not start. ratio: the picture's width / height when known.
    void* (*open)(void* parent, int32_t index, double* ratio);
    // Ends a preview and its device.
    void (*close)(void* preview);
    // Waits up to timeout_ms for a frame that comes after the call: 1 with w × h pixels
    // 0xAARRGGBB (malloc'd), 0 when none came.
    int32_t (*grab)(void* preview, int32_t timeout_ms, uint32_t** pixels, int32_t* w, int32_t* h);
    void (*free_bytes)(void* bytes);
};

constexpr int32_t ZEL_QT_CAMERA_API_VERSION = 1;

const ZelQtCameraApi* zel_qt_camera_api();
}
