// Where the draw dialect draws: onto an image! (`draw`), into the picture a face's view
// replays when it paints (its `draw` facet, and what draw-face drew), and onto the image that
// `to image!` makes of a face that draws itself.
//
// A view never calls back for its drawing: the runtime draws the face's block beforehand into
// a picture the host keeps for the view (made when the view is made, drawn again when the
// facets it shows change), so no Zel code runs inside a paint.
#pragma once
#include <cstdint>

#include "core/cell.h"

namespace zel::gui {

// draw-image: the commands drawn onto the image (raise mode); its owners hear that it changed.
void draw_on_image(Cell* image, const Cell* commands);
// The picture of a face's own drawing for its view, drawn again (paint mode): its colour's
// background is the widget's, then its image, its text and its draw block. A face whose draw
// facet is no block (or a view kind that shows no drawing) has none.
void refresh_face_drawing(const Cell* face, uint32_t view);
// The rich-text faces whose pictures were drawn again since events were last taken: their
// views paint now, so their handles say what was laid out (the text, and stale only when the
// styles failed). Until then a change leaves a shown face's layout stale, as for one not shown.
void note_painted_layouts();
// draw-face: the commands drawn over the face's view (paint mode), in place of what draw-face
// drew there before.
void draw_over_face(const Cell* face, uint32_t view, const Cell* commands);
// to image! of a face that draws itself (a base face whose draw facet is a block): its colour
// (or transparency), image, text and draw block onto a new image of its size. False when the
// face is of another kind, and the caller takes the view's pixels instead.
bool draw_face_to_image(Cell* out, const Cell* face, uint32_t view);

}  // namespace zel::gui
