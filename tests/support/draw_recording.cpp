// The recording canvas (see draw_recording.h).
#include "tests/support/draw_recording.h"

#include <cstdio>

namespace zel::gui::draw {

namespace {

// Turns the canvas handle back into the Recording it came from; canvas() makes the handle by the
// opposite cast, so every callback below writes into the same object that canvas() was called on.
Recording* as(ZelDrawCanvas* c) { return reinterpret_cast<Recording*>(c); }

// A number as its shortest form of up to six significant digits.
std::string num(double v) {
    // Six significant digits is the %g default, so 0.5 prints as "0.5", 2 as "2" and 1234567 as
    // "1.23457e+06".
    char b[32];
    // Negative zero is folded into 0.0 first, so -0.0 prints as "0" rather than "-0".
    std::snprintf(b, sizeof b, "%g", v == 0 ? 0.0 : v);
    return b;
}

std::string color(uint32_t c) {
    // The value is printed as eight zero-padded lowercase hex digits, so 0xFF0000 becomes
    // "#00ff0000".
    char b[16];
    std::snprintf(b, sizeof b, "#%08x", c);
    return b;
}

// Any value other than ZEL_DRAW_FILL reads as "pen".
std::string which(int32_t w) { return w == ZEL_DRAW_FILL ? "fill" : "pen"; }

std::string target(int32_t t) {
    // Any target other than the pen or fill constants is recorded as "drawing".
    return t == ZEL_DRAW_TARGET_PEN ? "pen" : t == ZEL_DRAW_TARGET_FILL ? "fill" : "drawing";
}

std::string points(const ZelDrawPoint* p, int32_t n) {
    // Each point is written as " x,y", with its leading space, so (1,2),(3.5,0) gives " 1,2
    // 3.5,0". A count of zero gives an empty string.
    std::string s;
    for (int32_t i = 0; i < n; i++) s += " " + num(p[i].x) + "," + num(p[i].y);
    return s;
}

std::string point(const char* name, int32_t has, ZelDrawPoint p) {
    // When has is zero nothing is written. Otherwise the point follows its label, as in " from
    // 1,2".
    return has ? std::string(" ") + name + " " + num(p.x) + "," + num(p.y) : std::string();
}

std::string font(const ZelDrawFont* f) {
    // A null font adds nothing. Otherwise the text starts with a space so it can follow other
    // fields directly, and a null family is written as "default".
    if (!f) return "";
    std::string s = " font " + (f->family ? std::string(f->family, f->family_length) : std::string("default")) + " " +
                    num(f->points);
    if (f->bold) s += " bold";
    if (f->italic) s += " italic";
    if (f->underline) s += " underline";
    if (f->strike) s += " strike";
    if (f->has_color) s += " " + color(f->color);
    return s;
}

// These names are indexed directly by the tile, gradient kind and spread values the callbacks
// receive, so their order must follow those values.
const char* const TILE[] = {"repeat", "flip-x", "flip-y", "flip-xy", "clamp"};
const char* const GRADIENT[] = {"linear", "radial", "diamond"};
const char* const SPREAD[] = {"pad", "repeat", "reflect"};

// The entries are positional aggregate initializers, so their order must match the member order of
// ZelDrawCanvasApi. Each entry formats one drawing call as a single text line and hands it to add.
const ZelDrawCanvasApi API = {
    [](ZelDrawCanvas* c) { as(c)->end(); },
    [](ZelDrawCanvas* c, int32_t has, uint32_t col) { as(c)->add("clear" + (has ? " " + color(col) : std::string())); },
    [](ZelDrawCanvas* c, int32_t w, int32_t off, uint32_t col) {
        // A nonzero off writes "off" in place of the colour.
        as(c)->add("pen-color " + which(w) + " " + (off ? std::string("off") : color(col)));
    },
    [](ZelDrawCanvas* c, int32_t w, const ZelDrawGradient* g) {
        std::string s = "gradient " + which(w) + " " + GRADIENT[g->kind] + " " + SPREAD[g->spread];
        // Each stop is written as colour@position, in the order given.
        for (int32_t i = 0; i < g->stop_count; i++) s += " " + color(g->stops[i].color) + "@" + num(g->stops[i].position);
        // A fitted gradient records no geometry. A linear one records its two end points, and
        // every other kind records its centre, radii and focus.
        if (g->fitted) s += " fitted";
        else if (g->kind == ZEL_GRADIENT_LINEAR)
            s += " from " + num(g->x0) + "," + num(g->y0) + " to " + num(g->x1) + "," + num(g->y1);
        else
            s += " centre " + num(g->x0) + "," + num(g->y0) + " radii " + num(g->rx) + "," + num(g->ry) + " focus " +
                 num(g->fx) + "," + num(g->fy);
        const double* m = g->transform;
        // The identity matrix is left out. {2,0,0,2,10,5} adds " matrix 2 0 0 2 10 5".
        if (!(m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0)) {
            s += " matrix";
            for (int i = 0; i < 6; i++) s += " " + num(m[i]);
        }
        as(c)->add(s);
    },
    [](ZelDrawCanvas* c, int32_t w, const ZelDrawPixels* img, int32_t hs, ZelDrawPoint s, int32_t he, ZelDrawPoint e,
       int32_t tile) {
        // Only the pixel size is recorded, not the pixels themselves. The optional end points and
        // the tile name follow it.
        as(c)->add("bitmap " + which(w) + " " + std::to_string(img->width) + "x" + std::to_string(img->height) +
                   point("from", hs, s) + point("to", he, e) + " " + TILE[tile]);
    },
    [](ZelDrawCanvas* c, double w, double h) { as(c)->add("pattern-begin " + num(w) + "," + num(h)); },
    [](ZelDrawCanvas* c, int32_t w, int32_t keep, int32_t hs, ZelDrawPoint s, int32_t he, ZelDrawPoint e,
       int32_t tile) {
        // A zero keep is marked " dropped".
        as(c)->add("pattern-end " + which(w) + (keep ? "" : " dropped") + point("from", hs, s) + point("to", he, e) +
                   " " + TILE[tile]);
    },
    [](ZelDrawCanvas* c, double w) { as(c)->add("line-width " + num(w)); },
    [](ZelDrawCanvas* c, int32_t j) {
        static const char* const names[] = {"miter", "bevel", "round", "miter-bevel"};
        // j indexes the join names directly.
        as(c)->add(std::string("line-join ") + names[j]);
    },
    [](ZelDrawCanvas* c, int32_t cap) {
        static const char* const names[] = {"flat", "square", "round"};
        // cap indexes the cap names directly.
        as(c)->add(std::string("line-cap ") + names[cap]);
    },
    [](ZelDrawCanvas* c, const double* d, int32_t n) {
        std::string s = "line-pattern";
        // The dash lengths are written in the order given.
        for (int32_t i = 0; i < n; i++) s += " " + num(d[i]);
        as(c)->add(s);
    },
    [](ZelDrawCanvas* c, int32_t on) { as(c)->add(on ? "anti-alias on" : "anti-alias off"); },
    [](ZelDrawCanvas* c, const ZelDrawFont* f) { as(c)->add(font(f).substr(1)); },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n) { as(c)->add("line" + points(p, n)); },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n) { as(c)->add("polygon" + points(p, n)); },
    [](ZelDrawCanvas* c, double x1, double y1, double x2, double y2, double r) {
        // The line holds the two corners followed by the radius.
        as(c)->add("box " + num(x1) + "," + num(y1) + " " + num(x2) + "," + num(y2) + " " + num(r));
    },
    [](ZelDrawCanvas* c, double x, double y, double w, double h) {
        // The position is followed by the size, written as width x height.
        as(c)->add("ellipse " + num(x) + "," + num(y) + " " + num(w) + "x" + num(h));
    },
    [](ZelDrawCanvas* c, double cx, double cy, double rx, double ry, double a, double s, int32_t closed) {
        as(c)->add("arc " + num(cx) + "," + num(cy) + " " + num(rx) + "," + num(ry) + " " + num(a) + " " + num(s) +
                   (closed ? " closed" : ""));
    },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n) { as(c)->add("curve" + points(p, n)); },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n, int32_t closed) {
        as(c)->add("spline" + points(p, n) + (closed ? " closed" : ""));
    },
    [](ZelDrawCanvas* c, double x, double y, const char* t, size_t n, const ZelDrawFont* f, int32_t has_box, double bw,
       double bh, uint32_t bc) {
        // The text is copied byte for byte between quotes, without escaping, followed by the font
        // and an optional background box.
        as(c)->add("text " + num(x) + "," + num(y) + " \"" + std::string(t, n) + "\"" + font(f) +
                   (has_box ? " box " + num(bw) + "x" + num(bh) + " " + color(bc) : std::string()));
    },
    [](ZelDrawCanvas* c, const ZelDrawImage* i) {
        // " itself" marks an image whose source is the target being drawn on.
        std::string s = "image " + std::to_string(i->source.width) + "x" + std::to_string(i->source.height) +
                        (i->source.is_target ? " itself" : "") + " from " + num(i->sx) + "," + num(i->sy) + " " +
                        num(i->sw) + "x" + num(i->sh);
        // A quad destination writes exactly four corner points; otherwise the line holds a
        // position and a size.
        if (i->quad) s += " onto" + points(i->q, 4);
        else s += " at " + num(i->dx) + "," + num(i->dy) + " " + num(i->dw) + "x" + num(i->dh);
        as(c)->add(s);
    },
    [](ZelDrawCanvas* c, double x, double y, const ZelTextBox* b) {
        std::string s = "text-box " + num(x) + "," + num(y) + " \"" + std::string(b->text, b->text_length) + "\" " +
                        num(b->width) + "x" + num(b->height) + " flags " + std::to_string(b->flags) + font(&b->font);
        // Each range is written as its kind, then start x length.
        for (int32_t i = 0; i < b->range_count; i++)
            s += " range " + std::to_string(b->ranges[i].kind) + " " + std::to_string(b->ranges[i].start) + "x" +
                 std::to_string(b->ranges[i].length);
        as(c)->add(s);
    },
    [](ZelDrawCanvas* c, int32_t on, double dx, double dy, double blur, double spread, uint32_t col, int32_t inset) {
        // When the shadow is off, only that is recorded and the other arguments are ignored.
        if (!on) return as(c)->add("shadow off");
        as(c)->add("shadow " + num(dx) + "," + num(dy) + " " + num(blur) + " " + num(spread) + " " + color(col) +
                   (inset ? " inset" : ""));
    },
    [](ZelDrawCanvas* c, int32_t draw) { as(c)->add(draw ? "path-begin" : "path-begin clip"); },
    [](ZelDrawCanvas* c, double x, double y) { as(c)->add("move " + num(x) + "," + num(y)); },
    [](ZelDrawCanvas* c, double x, double y) { as(c)->add("line-to " + num(x) + "," + num(y)); },
    [](ZelDrawCanvas* c, double x, double y, double rx, double ry, double a, int32_t sweep, int32_t large) {
        as(c)->add("arc-to " + num(x) + "," + num(y) + " " + num(rx) + "," + num(ry) + " " + num(a) +
                   (sweep ? " sweep" : "") + (large ? " large" : ""));
    },
    [](ZelDrawCanvas* c, double x1, double y1, double x2, double y2, double x, double y) {
        as(c)->add("cubic " + num(x1) + "," + num(y1) + " " + num(x2) + "," + num(y2) + " " + num(x) + "," + num(y));
    },
    [](ZelDrawCanvas* c, double x1, double y1, double x, double y) {
        as(c)->add("quad " + num(x1) + "," + num(y1) + " " + num(x) + "," + num(y));
    },
    [](ZelDrawCanvas* c) { as(c)->add("close"); },
    [](ZelDrawCanvas* c) { as(c)->add("path-end"); },
    [](ZelDrawCanvas* c, int32_t t, const double m[6]) {
        std::string s = "matrix " + target(t);
        // All six matrix values are written, identity or not, unlike the gradient matrix.
        for (int i = 0; i < 6; i++) s += " " + num(m[i]);
        as(c)->add(s);
    },
    [](ZelDrawCanvas* c, int32_t t) { as(c)->add("reset-matrix " + target(t)); },
    [](ZelDrawCanvas* c, int32_t t) { as(c)->add("invert-matrix " + target(t)); },
    [](ZelDrawCanvas* c, double x1, double y1, double x2, double y2) {
        as(c)->add("clip " + num(x1) + "," + num(y1) + " " + num(x2) + "," + num(y2));
    },
    [](ZelDrawCanvas* c) { as(c)->add("clip-path"); },
    [](ZelDrawCanvas* c) { as(c)->add("save"); },
    [](ZelDrawCanvas* c) { as(c)->add("restore"); },
};

}  // namespace

Recording::Recording() = default;

// The Recording itself serves as the opaque canvas pointer, and as() undoes this cast.
ZelDrawCanvas* Recording::canvas() { return reinterpret_cast<ZelDrawCanvas*>(this); }

// Every recording shares one static table, and the callbacks tell recordings apart only by the
// canvas pointer.
const ZelDrawCanvasApi& Recording::api() { return API; }

void Recording::add(const std::string& line) {
    // Lines build up in call order, each ending in a newline, so the text is one line per drawing
    // call.
    text_ += line;
    text_ += '\n';
}

}  // namespace zel::gui::draw
