// The canvas the draw dialect paints on: one operation per command, in plain C types, so that
// the same table is served by the QPainter canvas of the Qt host module (backend/qt/
// gui_canvas.cpp) and by the recording canvas of the tests (tests/support/draw_recording.h),
// on which the dialect is tested without Qt.
//
// The dialect (backend/gui/draw_dialect.h) has checked and collected the arguments: every
// number is finite, every colour is 0xAARRGGBB (alpha 255 opaque), points are resolved
// (relative shape points made absolute, smooth curves given both control points) and
// transforms come as matrices. What a pen, a fill, a line style or a shape then paints, and
// the drawing state saved and restored, belong to the canvas.
//
// Matrices are (m11, m12, m21, m22, dx, dy), points as row vectors:
// x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy. A transform operation prepends its matrix
// (a transform given later acts in the coordinates set up by the earlier ones).
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct ZelDrawCanvas ZelDrawCanvas;

struct ZelDrawPoint {
    double x, y;
};

// Pen (the stroke) or fill.
enum : int32_t { ZEL_DRAW_PEN = 0, ZEL_DRAW_FILL = 1 };
// What a transform applies to.
enum : int32_t { ZEL_DRAW_TARGET_DRAWING = 0, ZEL_DRAW_TARGET_PEN = 1, ZEL_DRAW_TARGET_FILL = 2 };

enum : int32_t { ZEL_GRADIENT_LINEAR = 0, ZEL_GRADIENT_RADIAL = 1, ZEL_GRADIENT_DIAMOND = 2 };
enum : int32_t { ZEL_SPREAD_PAD = 0, ZEL_SPREAD_REPEAT = 1, ZEL_SPREAD_REFLECT = 2 };
// How an image brush extends past its source rectangle.
enum : int32_t {
    ZEL_TILE_REPEAT = 0,
    ZEL_TILE_FLIP_X = 1,
    ZEL_TILE_FLIP_Y = 2,
    ZEL_TILE_FLIP_XY = 3,
    ZEL_TILE_CLAMP = 4,
};
enum : int32_t { ZEL_JOIN_MITER = 0, ZEL_JOIN_BEVEL = 1, ZEL_JOIN_ROUND = 2, ZEL_JOIN_MITER_BEVEL = 3 };
enum : int32_t { ZEL_CAP_FLAT = 0, ZEL_CAP_SQUARE = 1, ZEL_CAP_ROUND = 2 };

struct ZelDrawStop {
    double position;   // 0 .. 1 as given (not clamped)
    uint32_t color;
};

struct ZelDrawGradient {
    int32_t kind;        // ZEL_GRADIENT_*
    int32_t fitted;      // 1: no geometry given: stretched over each shape when it is painted
    int32_t spread;      // ZEL_SPREAD_*
    const ZelDrawStop* stops;
    int32_t stop_count;  // at least 2
    // linear: from (x0, y0) to (x1, y1). radial and diamond: centre (x0, y0), radii rx and
    // ry, focal point (fx, fy) (the centre when none is given).
    double x0, y0, x1, y1;
    double rx, ry, fx, fy;
    double transform[6]; // the brush's own transform (identity unless the offset form set one)
};

// Pixels as the image! datatype keeps them: 0xAARRGGBB words, not premultiplied, width words
// a row.
struct ZelDrawPixels {
    const uint32_t* pixels;
    int32_t width, height;
    int32_t is_target;   // 1: the image being drawn on (read before the drawing changes it)
};

struct ZelDrawImage {
    ZelDrawPixels source;
    double sx, sy, sw, sh;  // the source rectangle (the crop), within the image
    int32_t quad;           // 0: onto the rectangle dx, dy, dw, dh; 1: onto the quadrilateral q
    double dx, dy, dw, dh;
    ZelDrawPoint q[4];      // top-left, top-right, bottom-right, bottom-left
};

struct ZelDrawFont {
    const char* family;     // UTF-8, family_length bytes; null: the default family
    size_t family_length;
    double points;          // 0: the default size
    int32_t bold, italic, underline, strike;
    int32_t has_color;
    uint32_t color;
    int32_t weight;         // 1..1000 in place of the style's; 0: the style's
    int32_t angle;          // degrees, clockwise (drawn text turns about its position)
    int32_t anti_alias;     // 0: the system's default, 1: grey, 2: by sub-pixel where the screen has them
};

// A laid-out text box (a rich-text face): its text, base font, paragraph and style ranges.
// Range positions count characters (code points, 0-based) and are clipped to the text.
enum : int32_t {
    ZEL_TEXT_RANGE_COLOR = 1,      // color: 0xAARRGGBB
    ZEL_TEXT_RANGE_BACKDROP = 2,   // color
    ZEL_TEXT_RANGE_BOLD = 3,
    ZEL_TEXT_RANGE_ITALIC = 4,
    ZEL_TEXT_RANGE_UNDERLINE = 5,
    ZEL_TEXT_RANGE_STRIKE = 6,
    ZEL_TEXT_RANGE_FAMILY = 7,     // family, family_length bytes of UTF-8
    ZEL_TEXT_RANGE_SIZE = 8,       // points
};
struct ZelTextRange {
    int32_t start, length, kind;
    uint32_t color;
    double points;
    const char* family;
    size_t family_length;
};
// Paragraph flags: 1 centred, 2 right; 4 middle, 8 bottom; 16 wrapped.
struct ZelTextBox {
    const char* text;              // UTF-8
    size_t text_length;
    ZelDrawFont font;              // the face's font (has_color: the whole text's colour)
    int32_t flags;
    double width, height;          // the layout box; 0: no limit
    double tabs;                   // the distance between tab stops; 0: the default
    double line_spacing;           // the least line height; 0: the font's
    const ZelTextRange* ranges;
    int32_t range_count;
};

struct ZelDrawCanvasApi {
    // Ends the drawing: an image gets its pixels back, the canvas is freed.
    void (*end)(ZelDrawCanvas* c);

    // ---- the face's own painting, before its draw block ----
    // Clears the whole target to a colour (has_color 0: fully transparent).
    void (*clear)(ZelDrawCanvas* c, int32_t has_color, uint32_t color);

    // ---- pens and line style ----
    // A colour, or none (off 1).
    void (*pen_color)(ZelDrawCanvas* c, int32_t which, int32_t off, uint32_t color);
    void (*pen_gradient)(ZelDrawCanvas* c, int32_t which, const ZelDrawGradient* g);
    // An image brush from pixels; start and end (when given) bound the source rectangle.
    void (*pen_bitmap)(ZelDrawCanvas* c, int32_t which, const ZelDrawPixels* image, int32_t has_start,
                       ZelDrawPoint start, int32_t has_end, ZelDrawPoint end, int32_t tile);
    // An image brush of a nested drawing: what is drawn between pattern_begin and pattern_end
    // (on a target of w × h, from the identity transform, with the pen state of the moment)
    // becomes the brush; keep 0 drops it (the nested drawing failed) and changes nothing.
    void (*pattern_begin)(ZelDrawCanvas* c, double w, double h);
    void (*pattern_end)(ZelDrawCanvas* c, int32_t which, int32_t keep, int32_t has_start, ZelDrawPoint start,
                        int32_t has_end, ZelDrawPoint end, int32_t tile);
    void (*line_width)(ZelDrawCanvas* c, double width);
    void (*line_join)(ZelDrawCanvas* c, int32_t join);
    void (*line_cap)(ZelDrawCanvas* c, int32_t cap);
    // Dash lengths in units of the line width; none: a solid line.
    void (*line_pattern)(ZelDrawCanvas* c, const double* dashes, int32_t count);
    void (*anti_alias)(ZelDrawCanvas* c, int32_t on);
    void (*font)(ZelDrawCanvas* c, const ZelDrawFont* font);

    // ---- shapes ----
    void (*line)(ZelDrawCanvas* c, const ZelDrawPoint* points, int32_t count);
    void (*polygon)(ZelDrawCanvas* c, const ZelDrawPoint* points, int32_t count);
    // Corners in any order; radius 0: square corners.
    void (*box)(ZelDrawCanvas* c, double x1, double y1, double x2, double y2, double radius);
    // The ellipse inscribed in the box x, y, w, h.
    void (*ellipse)(ZelDrawCanvas* c, double x, double y, double w, double h);
    // Angles in degrees, clockwise; closed: a pie, filled.
    void (*arc)(ZelDrawCanvas* c, double cx, double cy, double rx, double ry, double start, double sweep,
                int32_t closed);
    // Three points: a quadratic curve; four: a cubic one.
    void (*curve)(ZelDrawCanvas* c, const ZelDrawPoint* points, int32_t count);
    void (*spline)(ZelDrawCanvas* c, const ZelDrawPoint* points, int32_t count, int32_t closed);
    // Text at its top-left; font null: the current font. With a box (a face drawn as text),
    // the rectangle at the position is filled with box_color first.
    void (*text)(ZelDrawCanvas* c, double x, double y, const char* utf8, size_t length, const ZelDrawFont* font,
                 int32_t has_box, double box_w, double box_h, uint32_t box_color);
    void (*image)(ZelDrawCanvas* c, const ZelDrawImage* image);
    // A laid-out text box at x, y: its backdrops, then its text (in the pen's colour where no
    // range or font colour says otherwise).
    void (*text_box)(ZelDrawCanvas* c, double x, double y, const ZelTextBox* box);
    // on 0: no shadow from now on; on 1: one more shadow (the first after none replaces the
    // list).
    void (*shadow)(ZelDrawCanvas* c, int32_t on, double dx, double dy, double blur, double spread, uint32_t color,
                   int32_t inset);

    // ---- paths (the shape sub-dialect; clip paths) ----
    // A new path at 0x0; draw 0: kept for clip_path instead of painted.
    void (*path_begin)(ZelDrawCanvas* c, int32_t draw);
    void (*path_move)(ZelDrawCanvas* c, double x, double y);
    void (*path_line)(ZelDrawCanvas* c, double x, double y);
    // An arc to (x, y) on the ellipse of radii rx, ry turned by angle degrees.
    void (*path_arc)(ZelDrawCanvas* c, double x, double y, double rx, double ry, double angle, int32_t sweep,
                     int32_t large);
    void (*path_cubic)(ZelDrawCanvas* c, double c1x, double c1y, double c2x, double c2y, double x, double y);
    void (*path_quad)(ZelDrawCanvas* c, double cx, double cy, double x, double y);
    void (*path_close)(ZelDrawCanvas* c);
    // Paints the path (when drawn) and forgets it.
    void (*path_end)(ZelDrawCanvas* c);

    // ---- transforms, clips, state ----
    void (*transform)(ZelDrawCanvas* c, int32_t target, const double matrix[6]);
    void (*reset_matrix)(ZelDrawCanvas* c, int32_t target);
    void (*invert_matrix)(ZelDrawCanvas* c, int32_t target);
    // Clips intersect with the clips in force; a restore takes back those made since its save.
    void (*clip_rect)(ZelDrawCanvas* c, double x1, double y1, double x2, double y2);
    // Clips to the path built since path_begin(c, 0), and forgets it.
    void (*clip_path)(ZelDrawCanvas* c);
    void (*save)(ZelDrawCanvas* c);
    void (*restore)(ZelDrawCanvas* c);
};

}
