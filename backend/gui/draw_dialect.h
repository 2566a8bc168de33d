// The draw dialect: a block of command words, each followed by its arguments, walked onto a
// canvas (backend/gui/draw_canvas_api.h). The walk checks and collects the arguments of each
// command and calls one canvas operation for it; nested blocks, `push` blocks and the blocks
// of transforms and clips save and restore the drawing state around them; the shape
// sub-dialect builds paths.
//
// The walk never evaluates Zel code: words are only read (a colour, an image or a font by its
// word) and set-words set without change handlers, so no collection can run while a canvas
// holds an image's pixels.
//
// Errors are script errors with the commands block at the offending value as argument:
// draw-invalid ("DRAW - invalid input at:") for a value that is no command or no argument of
// the kind expected, draw-infinite ("DRAW - infinite recursion at:") for a block met again
// inside its own walk. With system/view/silent? on they stop the drawing without a word; in
// paint mode (a face's own drawing) they are printed and the drawing keeps what was painted
// before the bad command; otherwise they are raised, once the canvas has ended.
#pragma once
#include <functional>
#include <string>

#include "backend/gui/draw_canvas_api.h"
#include "core/cell.h"

namespace zel::gui::draw {

// What a drawing paints on.
struct Target {
    const ZelDrawCanvasApi* api;
    ZelDrawCanvas* canvas;
    uint32_t image_node = 0;   // the image drawn on, 0 for another target
};

// `draw/do-draw` once the target is open: runs prelude (may be empty: the face's own
// painting), then the commands when they are a block, then closes the drawing, also after an
// error: with end, or else with the canvas's own end; then reports the error as above.
void do_draw(const Target& target, const Cell* commands, bool paint,
             const std::function<void(const Target&)>& prelude = {}, const std::function<void()>& end = {});

// A font! object (or any object with name, size and style words) as the canvas takes it;
// false for another value. family keeps the name's bytes for as long as font is used.
struct FontSpec {
    std::string family;
    ZelDrawFont font{};
};
bool read_font(const Cell* object, FontSpec& out);

// A colour tuple (3 or 4 bytes; the fourth is the transparency) as 0xAARRGGBB.
bool read_color(const Cell* tuple, uint32_t& argb);

}  // namespace zel::gui::draw
