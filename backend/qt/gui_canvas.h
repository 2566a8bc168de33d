// The draw dialect's canvas on QPainter (backend/gui/draw_canvas_api.h): onto an image!'s own
// pixels, or into a picture that a view replays when it paints. Part of the GUI host module;
// the fuzz harness and the drawing benchmark link it in directly.
#pragma once
#include <cstdint>

#include "backend/gui/draw_canvas_api.h"

class QPicture;

extern "C" {
const ZelDrawCanvasApi* zel_qt_canvas_api();
// A canvas over w × h pixels of the image! datatype (0xAARRGGBB, not premultiplied): they are
// drawn on where they are, premultiplied while the drawing lasts, and given back at its end.
// Null when w or h is not positive. Needs a QGuiApplication for text only.
ZelDrawCanvas* zel_qt_canvas_on_image(uint32_t* pixels, int32_t w, int32_t h);
// A canvas that records a picture of w × h for a view.
ZelDrawCanvas* zel_qt_canvas_for_picture(int32_t w, int32_t h);
}

namespace zel_gui {
// Ends a picture canvas and hands over its picture (null for another canvas), freeing the
// canvas.
QPicture* take_picture(ZelDrawCanvas* canvas);
}  // namespace zel_gui
