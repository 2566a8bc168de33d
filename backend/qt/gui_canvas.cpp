// The draw dialect's canvas on QPainter (see gui_canvas.h and backend/gui/draw_canvas_api.h).
//
// The canvas keeps what the dialect's state is made of: the pen and the fill (none, a colour,
// a gradient with its own geometry, a gradient stretched over each shape, an image brush), the
// line style, the font and the list of shadows. The transform, the clips and anti-aliasing
// are the painter's; save and restore keep both. Every entry point catches everything: no
// exception leaves the module.
#include "backend/qt/gui_canvas.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGradient>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPicture>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRawFont>
#include <QRgb>
#include <QTextLayout>
#include <QTextOption>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "backend/gui/draw_geometry.h"
#include "backend/qt/gui_text_layout.h"

namespace {

namespace geo = zel::draw_geometry;
using zel_gui::lay_out;
using zel_gui::TextBoxLayout;

// An off-screen layer (a shadowed shape, a pattern) holds at most this many pixels: beyond
// it the shape is drawn without its shadow, and a pattern is cut to 4096 a side.
constexpr int64_t MAX_LAYER_PIXELS = 16ll * 1024 * 1024;
constexpr int MAX_PATTERN_SIDE = 4096;
// How far a miter join may reach, in line widths, before it is cut.
constexpr double MITER_LIMIT = 5;

enum Kind { NONE = 0, COLOR = 1, OWN = 2, FITTED = 3, IMAGE = 4 };

// Qt paints glyphs from a cache of glyph bitmaps unless the transform's determinant makes
// them big, and its rasteriser fails (reads past its buffers) on bitmaps that a strong shear
// or a stretch along one axis makes huge while the determinant stays small. Such glyphs are
// filled as outlines instead: the test is the transform's largest stretch of the font's
// height, against the determinant test that chooses the cache.
bool glyphs_need_outlines(const QTransform& m, double px) {
    const double a = m.m11(), b = m.m12(), c = m.m21(), d = m.m22();
    const double sum = a * a + b * b + c * c + d * d;
    const double det = a * d - b * c;
    const double stretch = std::sqrt((sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2);
    if (!std::isfinite(stretch) || !std::isfinite(det) || !std::isfinite(px)) return true;
    const bool cached = px * px * std::fabs(det) < 64.0 * 64.0;
    return cached && stretch * px > 256;
}
bool glyphs_need_outlines(const QTransform& m, const QList<QGlyphRun>& runs) {
    for (const QGlyphRun& run : runs)
        if (glyphs_need_outlines(m, run.rawFont().pixelSize())) return true;
    return false;
}

// The outlines of laid-out glyphs, placed at a point.
QPainterPath glyph_outlines(const QList<QGlyphRun>& runs, QPointF at) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> ids = run.glyphIndexes();
        const QList<QPointF> pos = run.positions();
        for (qsizetype i = 0; i < ids.size() && i < pos.size(); i++)
            path.addPath(raw.pathForGlyph(ids[i]).translated(at + pos[i]));
    }
    return path;
}

// The glyph runs of a text laid out as drawText lays it out from a top-left corner: lines
// at their breaks, tabs expanded, no wrapping.
QList<QGlyphRun> plain_text_runs(const QString& s, const QFont& font) {
    QString text = s;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char('x')) * 8);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    const double leading = QFontMetricsF(font).leading();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(1e9);
        line.setPosition(QPointF(0, y));
        y += line.height() + std::max(0.0, leading);
    }
    layout.endLayout();
    return layout.glyphRuns();
}


struct Brush {
    int kind = NONE;
    QColor color = Qt::black;
    QBrush brush;                        // OWN, FITTED, IMAGE
    int gradient = ZEL_GRADIENT_LINEAR;  // FITTED
    // IMAGE with the clamp tile mode: the cut source, extended at paint time to the reach of
    // each shape (a texture repeats past its size; a clamped one must not).
    QImage clamped;
};

struct State {
    Brush pen{COLOR, Qt::black, QBrush(), ZEL_GRADIENT_LINEAR};
    Brush fill;
    int saved_pen_kind = COLOR;          // the pen's kind while the line width is 0
    double width = 1;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    Qt::PenCapStyle cap = Qt::FlatCap;
    QList<qreal> dashes;
    bool has_font = false;
    QFont font;
    int angle = 0;                       // the font's turn, degrees
    bool font_has_color = false;
    QColor text_color = Qt::black;       // follows the pen's colour unless the font has one
};

struct Shadow {
    double dx, dy, blur, spread;
    QColor color;
};

// The image is held by pointer: its painter keeps the address of the image it paints on,
// which must not move when the pattern is moved into and out of the canvas's stack.
struct Pattern {
    std::unique_ptr<QImage> image;
    std::unique_ptr<QPainter> painter;
    State state;      // the state when the pattern began
    size_t saves;     // the saved states then
};

QColor color_of(uint32_t argb) { return QColor::fromRgba(argb); }

QTransform matrix_of(const double m[6]) { return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]); }

QPointF qpoint(geo::Point p) { return QPointF(p.x, p.y); }

// One pass of a box blur of radius r over premultiplied pixels, along rows or columns.
void box_pass(uint32_t* px, int w, int h, int r, bool rows) {
    const int n = rows ? w : h, lines = rows ? h : w;
    const int stride = rows ? 1 : w, step = rows ? w : 1;
    std::vector<uint32_t> line(size_t(n) + 1);
    const uint32_t div = uint32_t(2 * r + 1);
    for (int l = 0; l < lines; l++) {
        uint32_t* base = px + size_t(l) * size_t(step);
        for (int k = 0; k < n; k++) line[size_t(k)] = base[size_t(k) * size_t(stride)];
        uint32_t sum[4] = {0, 0, 0, 0};
        auto add = [&](int k, int sign) {
            if (k < 0 || k >= n) return;
            const uint32_t v = line[size_t(k)];
            for (int c = 0; c < 4; c++) sum[c] += uint32_t(sign) * ((v >> (8 * c)) & 0xFF);
        };
        for (int k = -r; k <= r; k++) add(k, 1);
        for (int k = 0; k < n; k++) {
            uint32_t out = 0;
            for (int c = 0; c < 4; c++) out |= ((sum[c] + div / 2) / div) << (8 * c);
            base[size_t(k) * size_t(stride)] = out;
            add(k + r + 1, 1);
            add(k - r, -1);
        }
    }
}

// A gaussian blur of standard deviation sigma, as three box blurs.
void blur(QImage& img, double sigma) {
    if (sigma <= 0.25) return;
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    // A box wider than the image averages the same pixels as one just as wide.
    const int r = int(std::clamp((ideal - 1) / 2, 1.0, double(std::max(img.width(), img.height()))));
    auto* px = reinterpret_cast<uint32_t*>(img.bits());
    for (int pass = 0; pass < 3; pass++) {
        box_pass(px, img.width(), img.height(), r, true);
        box_pass(px, img.width(), img.height(), r, false);
    }
}

// An image brush's texture: the source cut to the rectangle, extended by the tile mode.
QImage texture_of(const QImage& source, int tile, QSize reach) {
    switch (tile) {
    case ZEL_TILE_FLIP_X:
    case ZEL_TILE_FLIP_Y:
    case ZEL_TILE_FLIP_XY: {
        const int fx = tile != ZEL_TILE_FLIP_Y ? 2 : 1, fy = tile != ZEL_TILE_FLIP_X ? 2 : 1;
        QImage out(source.width() * fx, source.height() * fy, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&out);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (int y = 0; y < fy; y++)
            for (int x = 0; x < fx; x++)
                p.drawImage(x * source.width(), y * source.height(),
                            source.mirrored(x == 1, y == 1));
        return out;
    }
    case ZEL_TILE_CLAMP: {
        // Texture brushes repeat: the edge pixels are carried out to the reach of the target.
        const int w = std::min(MAX_PATTERN_SIDE, std::max(source.width(), reach.width()));
        const int h = std::min(MAX_PATTERN_SIDE, std::max(source.height(), reach.height()));
        QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; y++) {
            const auto* in = reinterpret_cast<const uint32_t*>(source.constScanLine(std::min(y, source.height() - 1)));
            auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = 0; x < w; x++) o[x] = in[std::min(x, source.width() - 1)];
        }
        return out;
    }
    default: return source;
    }
}

// A gradient's stops as Qt takes them. Qt keeps one colour per position, so stops that share
// a position (a hard edge: "red 0.2 blue", where the second stop takes the running position
// 0.2) would lose all but the last: of each run of equal positions the first and last
// colours are kept, a hair apart, which paints as the sharp edge between them. Stops are
// ordered by position, equal ones in the order given; positions are clamped to 0 .. 1.
QGradientStops gradient_stops(const ZelDrawGradient& g) {
    std::vector<std::pair<double, QColor>> in;
    for (int32_t i = 0; i < g.stop_count; i++)
        in.emplace_back(std::clamp(g.stops[i].position, 0.0, 1.0), color_of(g.stops[i].color));
    std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    constexpr double HAIR = 1e-6;
    QGradientStops out;
    for (size_t i = 0; i < in.size();) {
        size_t j = i;
        while (j + 1 < in.size() && in[j + 1].first == in[i].first) j++;
        const double p = in[i].first;
        if (j == i) {
            out.append(QGradientStop(p, in[i].second));
        } else if (p < 1) {
            out.append(QGradientStop(p, in[i].second));
            out.append(QGradientStop(p + HAIR, in[j].second));
        } else {
            out.append(QGradientStop(p - HAIR, in[i].second));
            out.append(QGradientStop(p, in[j].second));
        }
        i = j + 1;
    }
    // A hair below 1 may now stand before a stop that sat just under it: keep the order.
    for (qsizetype k = 1; k < out.size(); k++)
        if (out[k].first <= out[k - 1].first) out[k].first = std::min(1.0, out[k - 1].first + HAIR / 16);
    return out;
}

class Canvas {
public:
    // On an image's pixels.
    Canvas(uint32_t* pixels, int w, int h) : pixels_(pixels), w_(w), h_(h) {
        const size_t n = size_t(w) * size_t(h);
        bool opaque = true;
        for (size_t i = 0; i < n && opaque; i++) opaque = (pixels[i] >> 24) == 0xFF;
        // Pixels that are not opaque are premultiplied while the drawing lasts; those the
        // drawing leaves alone get their own value back at the end.
        if (!opaque) {
            original_.assign(pixels, pixels + n);
            for (size_t i = 0; i < n; i++) pixels[i] = qPremultiply(pixels[i]);
        }
        image_ = QImage(reinterpret_cast<uchar*>(pixels), w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
        painter_.begin(&image_);
        setup(painter_);
    }

    // Recording a picture.
    Canvas(int w, int h) : w_(w), h_(h), picture_(std::make_unique<QPicture>()) {
        picture_->setBoundingRect(QRect(0, 0, w, h));
        painter_.begin(picture_.get());
        setup(painter_);
    }

    void finish() {
        if (ended_) return;
        ended_ = true;
        while (!patterns_.empty()) {
            patterns_.back().painter->end();
            patterns_.pop_back();
        }
        while (!saved_.empty()) restore();
        painter_.end();
        if (!pixels_) return;
        const size_t n = size_t(w_) * size_t(h_);
        for (size_t i = 0; i < n; i++) {
            const uint32_t v = pixels_[i];
            if ((v >> 24) == 0xFF) continue;
            if (!original_.empty() && v == qPremultiply(original_[i])) pixels_[i] = original_[i];
            else pixels_[i] = qUnpremultiply(v);
        }
    }

    std::unique_ptr<QPicture> take_picture() {
        finish();
        return std::move(picture_);
    }

    // ---- state ----

    void clear(bool has, uint32_t argb) {
        QPainter& p = painter();
        p.save();
        p.resetTransform();
        p.setClipping(false);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(QPoint(0, 0), target_size()), has ? color_of(argb) : QColor(255, 255, 255, 0));
        p.restore();
    }

    void set_brush(int which, const Brush& b) {
        Brush& target = which == ZEL_DRAW_FILL ? st_.fill : st_.pen;
        target = b;
        if (which == ZEL_DRAW_PEN) {
            // A pen set while the line width is 0 stays hidden until the width is not.
            st_.saved_pen_kind = target.kind;
            if (st_.width == 0) target.kind = NONE;
        }
    }

    void pen_color(int which, bool off, uint32_t argb) {
        if (off) {
            Brush& target = which == ZEL_DRAW_FILL ? st_.fill : st_.pen;
            target.kind = NONE;
            if (which == ZEL_DRAW_PEN) st_.saved_pen_kind = NONE;
            return;
        }
        const QColor c = color_of(argb);
        if (which == ZEL_DRAW_PEN && !st_.font_has_color) st_.text_color = c;
        set_brush(which, Brush{COLOR, c, QBrush(), ZEL_GRADIENT_LINEAR});
    }

    void pen_gradient(int which, const ZelDrawGradient& g) {
        QGradient gradient;
        QTransform extra;
        if (g.kind == ZEL_GRADIENT_LINEAR) {
            gradient = QLinearGradient(g.x0, g.y0, g.x1, g.y1);
        } else {
            // Qt's gradient arithmetic squares the radius, which overflows beyond this limit;
            // a radius that large paints each shape in the first colour, as the limit does.
            constexpr double MAX_RADIUS = 1e15;
            const double rx = std::min(std::fabs(g.rx), MAX_RADIUS), ry = std::min(std::fabs(g.ry), MAX_RADIUS);
            gradient = QRadialGradient(QPointF(g.x0, g.y0), rx, QPointF(g.fx, g.fy));
            // A diamond of two radii: the circle of the first, stretched to the second.
            if (rx > 0 && ry > 0 && rx != ry)
                extra = QTransform::fromTranslate(-g.x0, -g.y0) * QTransform::fromScale(1, ry / rx) *
                        QTransform::fromTranslate(g.x0, g.y0);
        }
        gradient.setStops(gradient_stops(g));
        gradient.setSpread(g.spread == ZEL_SPREAD_REPEAT    ? QGradient::RepeatSpread
                           : g.spread == ZEL_SPREAD_REFLECT ? QGradient::ReflectSpread
                                                            : QGradient::PadSpread);
        QBrush brush(gradient);
        brush.setTransform(extra * matrix_of(g.transform));
        set_brush(which, Brush{g.fitted ? FITTED : OWN, Qt::black, brush, g.kind});
    }

    void image_brush(int which, const QImage& source, bool has_start, ZelDrawPoint start, bool has_end,
                     ZelDrawPoint end, int tile) {
        const QRectF whole(0, 0, source.width(), source.height());
        QRectF r(has_start ? QPointF(start.x, start.y) : QPointF(0, 0),
                 has_end ? QPointF(end.x, end.y) : QPointF(source.width(), source.height()));
        r = r.normalized().intersected(whole);
        const QRect cut = r.toAlignedRect().intersected(whole.toRect());
        if (cut.isEmpty()) return pen_color(which, true, 0);
        const QImage piece = source.copy(cut).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        Brush b{IMAGE, Qt::black, QBrush(texture_of(piece, tile, target_size())), ZEL_GRADIENT_LINEAR, QImage()};
        if (tile == ZEL_TILE_CLAMP) b.clamped = piece;
        set_brush(which, b);
    }

    void pen_bitmap(int which, const ZelDrawPixels& px, bool hs, ZelDrawPoint s, bool he, ZelDrawPoint e, int tile) {
        image_brush(which, source_of(px), hs, s, he, e, tile);
    }

    void pattern_begin(double w, double h) {
        const int iw = int(std::clamp(std::ceil(std::fabs(w)), 1.0, double(MAX_PATTERN_SIDE)));
        const int ih = int(std::clamp(std::ceil(std::fabs(h)), 1.0, double(MAX_PATTERN_SIDE)));
        Pattern pat;
        pat.image = std::make_unique<QImage>(iw, ih, QImage::Format_ARGB32_Premultiplied);
        pat.image->fill(Qt::transparent);
        pat.state = st_;
        pat.saves = saved_.size();
        const bool aa = painter().testRenderHint(QPainter::Antialiasing);
        pat.painter = std::make_unique<QPainter>(pat.image.get());
        setup(*pat.painter);
        pat.painter->setRenderHint(QPainter::Antialiasing, aa);
        patterns_.push_back(std::move(pat));
    }

    void pattern_end(int which, bool keep, bool hs, ZelDrawPoint s, bool he, ZelDrawPoint e, int tile) {
        if (patterns_.empty()) return;
        while (saved_.size() > patterns_.back().saves) restore();
        Pattern pat = std::move(patterns_.back());
        patterns_.pop_back();
        pat.painter->end();
        st_ = pat.state;
        if (keep) image_brush(which, *pat.image, hs, s, he, e, tile);
    }

    void line_width(double w) {
        w = std::fabs(w);
        if (w == 0) {
            if (st_.width != 0) {
                st_.saved_pen_kind = st_.pen.kind;
                st_.pen.kind = NONE;
            }
            st_.width = 0;
            return;
        }
        if (st_.width == 0) st_.pen.kind = st_.saved_pen_kind;
        st_.width = w;
    }

    void line_join(int j) {
        st_.join = j == ZEL_JOIN_BEVEL ? Qt::BevelJoin
                   : j == ZEL_JOIN_ROUND ? Qt::RoundJoin
                   : j == ZEL_JOIN_MITER_BEVEL ? Qt::SvgMiterJoin
                                               : Qt::MiterJoin;
    }

    void line_cap(int c) { st_.cap = c == ZEL_CAP_SQUARE ? Qt::SquareCap : c == ZEL_CAP_ROUND ? Qt::RoundCap : Qt::FlatCap; }

    void line_pattern(const double* d, int n) {
        st_.dashes.clear();
        double sum = 0;
        for (int i = 0; i < n; i++) {
            st_.dashes.append(std::fabs(d[i]));
            sum += std::fabs(d[i]);
        }
        // Dashes of no length are a solid line; an odd count runs twice to pair them.
        if (sum <= 0) st_.dashes.clear();
        if (st_.dashes.size() % 2) st_.dashes.append(QList<qreal>(st_.dashes));
    }

    void anti_alias(bool on) { painter().setRenderHint(QPainter::Antialiasing, on); }

    // The draw dialect's text starts from Qt's default font.
    static QFont font_of(const ZelDrawFont& f) { return zel_gui::qfont_of(f, QFont()); }

    void font(const ZelDrawFont& f) {
        st_.has_font = true;
        st_.font = font_of(f);
        st_.angle = f.angle;
        st_.font_has_color = f.has_color != 0;
        st_.text_color = f.has_color ? color_of(f.color) : st_.pen.color;
    }

    // ---- shapes ----

    void line(const ZelDrawPoint* pts, int n) {
        if (n < 2) return;
        if (n == 2) {
            if (!st_.pen.kind) return;
            const QLineF l(pts[0].x, pts[0].y, pts[1].x, pts[1].y);
            QPainter& p = painter();
            const QPointF from = l.p1();
            QPainterPath path(l.p1());
            path.lineTo(l.p2());
            const QRectF bounds = fitted_kinds() ? stroked_bounds(path) : QRectF();
            p.setPen(make_pen(brush_for(st_.pen, bounds, &p), p, &from));
            if (!stroked_as_outline(p, [&] { return path; })) p.drawLine(l);
            return;
        }
        QPainterPath path;
        path.moveTo(pts[0].x, pts[0].y);
        for (int i = 1; i < n; i++) path.lineTo(pts[i].x, pts[i].y);
        paint(path, true);
    }

    void polygon(const ZelDrawPoint* pts, int n) {
        QPolygonF poly;
        poly.reserve(n);
        for (int i = 0; i < n; i++) poly.append(QPointF(pts[i].x, pts[i].y));
        if (!fitted_kinds()) {
            const QPointF at = poly.isEmpty() ? QPointF() : poly.first();
            prepare(QRectF(), true, nullptr, poly.isEmpty() ? nullptr : &at);
            if (!stroked_as_outline(painter(), [&] {
                    QPainterPath path;
                    path.addPolygon(poly);
                    path.closeSubpath();
                    return path;
                }))
                painter().drawPolygon(poly);
            return;
        }
        QPainterPath path;
        path.addPolygon(poly);
        path.closeSubpath();
        paint(path, true);
    }

    void box(double x1, double y1, double x2, double y2, double r) {
        const QRectF rect = QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized();
        with_shadows(rect, [&](QPainter& p) {
            const QPointF top(rect.center().x(), rect.top());   // on the outline, rounded or not
            prepare(rect, true, &p, &top);
            if (stroked_as_outline(p, [&] {
                    QPainterPath path;
                    if (r > 0) path.addRoundedRect(rect, r, r);
                    else path.addRect(rect);
                    return path;
                }))
                return;
            if (r > 0) p.drawRoundedRect(rect, r, r);
            else p.drawRect(rect);
        });
    }

    void ellipse(double x, double y, double w, double h) {
        const QRectF rect = QRectF(x, y, w, h).normalized();
        with_shadows(rect, [&](QPainter& p) {
            const QPointF top(rect.center().x(), rect.top());
            prepare(rect, true, &p, &top);
            if (!stroked_as_outline(p, [&] {
                    QPainterPath path;
                    path.addEllipse(rect);
                    return path;
                }))
                p.drawEllipse(rect);
        });
    }

    void arc(double cx, double cy, double rx, double ry, double start, double sweep, bool closed) {
        const geo::ArcSpan span = geo::arc_span(rx, ry, start, sweep);
        if (span.whole) return ellipse(cx - rx, cy - ry, 2 * rx, 2 * ry);
        const geo::Point a{cx + rx * std::cos(span.t0), cy + ry * std::sin(span.t0)};
        const geo::Point b{cx + rx * std::cos(span.t1), cy + ry * std::sin(span.t1)};
        QPainterPath path;
        if (closed) {
            path.moveTo(cx, cy);
            path.lineTo(qpoint(a));
        } else {
            path.moveTo(qpoint(a));
        }
        for (const geo::Cubic& c : geo::endpoint_arc(a, b, rx, ry, 0, sweep >= 0, sweep >= 180 || sweep <= -180))
            path.cubicTo(qpoint(c.c1), qpoint(c.c2), qpoint(c.end));
        if (closed) path.closeSubpath();
        paint(path, closed);
    }

    void curve(const ZelDrawPoint* p, int n) {
        QPainterPath path;
        path.moveTo(p[0].x, p[0].y);
        if (n == 3) {
            const geo::Cubic c = geo::quadratic_as_cubic({p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y});
            path.cubicTo(qpoint(c.c1), qpoint(c.c2), qpoint(c.end));
        } else {
            path.cubicTo(p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
        }
        paint(path, false);
    }

    void spline(const ZelDrawPoint* p, int n, bool closed) {
        if (n == 2) return line(p, 2);
        std::vector<geo::Point> in;
        in.reserve(size_t(n));
        for (int i = 0; i < n; i++) in.push_back(geo::Point{p[i].x, p[i].y});
        const std::vector<geo::Point> pts = geo::spline_points(in, closed);
        QPainterPath path;
        path.moveTo(qpoint(pts[0]));
        for (size_t i = 1; i < pts.size(); i++) path.lineTo(qpoint(pts[i]));
        if (closed) path.closeSubpath();
        paint(path, true);
    }

    void text(double x, double y, const char* utf8, size_t n, const ZelDrawFont* f, bool has_box, double bw, double bh,
              uint32_t box_color) {
        QPainter& p = painter();
        if (has_box) p.fillRect(QRectF(x, y, bw, bh), color_of(box_color));
        if (!n) return;
        const QString s = QString::fromUtf8(utf8, qsizetype(n));
        const QFont font = f ? font_of(*f) : st_.has_font ? st_.font : QFont();
        p.setFont(font);
        // A turned font turns its text about its position.
        const int angle = f ? f->angle : st_.angle;
        if (angle) {
            p.save();
            p.translate(x, y);
            p.rotate(angle);
            p.translate(-x, -y);
        }
        const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextExpandTabs;
        if (f && f->has_color) p.setPen(QPen(color_of(f->color)));
        else if (!st_.font_has_color && st_.pen.kind >= OWN)
            p.setPen(QPen(brush_for(st_.pen, p.boundingRect(QRectF(x, y, 0, 0), flags, s), &p), 1));
        else p.setPen(QPen(st_.text_color));
        if (glyphs_need_outlines(p.worldTransform(), QFontMetricsF(font).height()))
            p.fillPath(glyph_outlines(plain_text_runs(s, font), QPointF(x, y)), p.pen().brush());
        else
            p.drawText(QRectF(x, y, 0, 0), flags, s);
        if (angle) p.restore();
    }

    void text_box(double x, double y, const ZelTextBox& box) {
        QPainter& p = painter();
        // The ink of the text no range colours: the font's colour, else the text colour or
        // the pen's; a gradient or image pen paints the text fitted to the text's box, so
        // that box is measured first.
        QColor ink = box.font.has_color ? color_of(box.font.color) : QColor();
        std::unique_ptr<TextBoxLayout> t;
        QPen pen;
        if (!ink.isValid() && !st_.font_has_color && st_.pen.kind >= OWN) {
            t = lay_out(box);
            pen = QPen(brush_for(st_.pen, QRectF(QPointF(x, y) + t->layout.position(), t->layout.boundingRect().size()), &p), 1);
        } else {
            if (!ink.isValid()) ink = st_.font_has_color ? st_.text_color : st_.pen.kind ? st_.pen.color : st_.text_color;
            pen = QPen(ink);
        }
        const QBrush brush = pen.brush();
        t = lay_out(box, &brush);
        const QPointF at = QPointF(x, y) + t->layout.position();
        // The backdrops first: a box per line the range runs on.
        for (const TextBoxLayout::Backdrop& b : t->backdrops) {
            for (int i = 0; i < t->layout.lineCount(); i++) {
                const QTextLine line = t->layout.lineAt(i);
                const int from = std::max(b.start, line.textStart());
                const int to = std::min(b.start + b.length, line.textStart() + line.textLength());
                if (to <= from) continue;
                const double x1 = line.cursorToX(from), x2 = line.cursorToX(to);
                p.fillRect(QRectF(at.x() + std::min(x1, x2), at.y() + line.y(), std::fabs(x2 - x1), line.height()), b.color);
            }
        }
        p.setPen(pen);
        t->layout.setPosition(QPointF(0, 0));
        if (glyphs_need_outlines(p.worldTransform(), t->layout.glyphRuns())) {
            // As outlines: each coloured range (the ranges are disjoint) in its colour, the
            // text between them in the pen's ink.
            QList<QTextLayout::FormatRange> coloured;
            for (const QTextLayout::FormatRange& f : t->layout.formats())
                if (f.format.hasProperty(QTextFormat::ForegroundBrush) && f.length > 0) coloured.append(f);
            std::sort(coloured.begin(), coloured.end(),
                      [](const QTextLayout::FormatRange& a, const QTextLayout::FormatRange& b) { return a.start < b.start; });
            const int end = int(t->layout.text().size());
            int from = 0;
            for (const QTextLayout::FormatRange& f : coloured) {
                if (f.start > from) p.fillPath(glyph_outlines(t->layout.glyphRuns(from, f.start - from), at), p.pen().brush());
                p.fillPath(glyph_outlines(t->layout.glyphRuns(f.start, f.length), at), f.format.foreground());
                from = std::max(from, f.start + f.length);
            }
            if (end > from) p.fillPath(glyph_outlines(t->layout.glyphRuns(from, end - from), at), p.pen().brush());
        } else {
            t->layout.draw(&p, at);
        }
    }

    void image(const ZelDrawImage& d) {
        const QImage src = source_of(d.source);
        if (src.isNull()) return;
        const QRectF from(d.sx, d.sy, d.sw, d.sh);
        QPainter& p = painter();
        if (!d.quad) {
            if (d.dw <= 0 || d.dh <= 0) return;
            p.drawImage(QRectF(d.dx, d.dy, d.dw, d.dh), src, from);
            return;
        }
        QPolygonF onto;
        for (const ZelDrawPoint& q : d.q) onto.append(QPointF(q.x, q.y));
        QTransform t;
        // QPolygonF of a rectangle closes it with a fifth point; quadToQuad wants four.
        const QPolygonF corners{from.topLeft(), from.topRight(), from.bottomRight(), from.bottomLeft()};
        if (!QTransform::quadToQuad(corners, onto, t)) return;
        p.save();
        p.setWorldTransform(t * p.worldTransform());
        p.drawImage(from.topLeft(), src, from);
        p.restore();
    }

    void shadow(bool on, double dx, double dy, double blur_radius, double spread, uint32_t argb) {
        if (!on) {
            shadows_.clear();
            shadows_on_ = false;
            return;
        }
        if (!shadows_on_) shadows_.clear();
        shadows_on_ = true;
        shadows_.push_back(Shadow{dx, dy, std::fabs(blur_radius), spread, color_of(argb)});
    }

    // ---- paths ----

    void path_begin(bool draw) {
        path_ = QPainterPath();
        path_.setFillRule(draw ? Qt::OddEvenFill : Qt::WindingFill);
        path_.moveTo(0, 0);
        path_draw_ = draw;
    }
    void path_move(double x, double y) { path_.moveTo(x, y); }
    void path_line(double x, double y) { path_.lineTo(x, y); }
    void path_arc(double x, double y, double rx, double ry, double angle, bool sweep, bool large) {
        const QPointF from = path_.currentPosition();
        for (const geo::Cubic& c : geo::endpoint_arc({from.x(), from.y()}, {x, y}, rx, ry, angle, sweep, large))
            path_.cubicTo(qpoint(c.c1), qpoint(c.c2), qpoint(c.end));
    }
    void path_cubic(double x1, double y1, double x2, double y2, double x, double y) { path_.cubicTo(x1, y1, x2, y2, x, y); }
    void path_quad(double x1, double y1, double x, double y) { path_.quadTo(x1, y1, x, y); }
    void path_close() {
        // The next figure starts where this one ended.
        const QPointF last = path_.currentPosition();
        path_.closeSubpath();
        path_.moveTo(last);
    }
    void path_end() {
        if (path_draw_) paint(path_, true);
        path_ = QPainterPath();
    }

    // ---- transforms, clips, state ----

    void transform(int target, const QTransform& m) {
        if (target == ZEL_DRAW_TARGET_DRAWING) {
            QPainter& p = painter();
            p.setWorldTransform(m * p.worldTransform());
            return;
        }
        Brush& b = target == ZEL_DRAW_TARGET_PEN ? st_.pen : st_.fill;
        if (b.kind >= OWN || (target == ZEL_DRAW_TARGET_PEN && st_.saved_pen_kind >= OWN)) b.brush.setTransform(m * b.brush.transform());
    }
    void reset_matrix(int target) {
        if (target == ZEL_DRAW_TARGET_DRAWING) return painter().resetTransform();
        Brush& b = target == ZEL_DRAW_TARGET_PEN ? st_.pen : st_.fill;
        b.brush.setTransform(QTransform());
    }
    void invert_matrix(int target) {
        if (target == ZEL_DRAW_TARGET_DRAWING) {
            QPainter& p = painter();
            p.setWorldTransform(p.worldTransform().inverted());
            return;
        }
        Brush& b = target == ZEL_DRAW_TARGET_PEN ? st_.pen : st_.fill;
        if (b.kind >= OWN) b.brush.setTransform(b.brush.transform().inverted());
    }
    void clip_rect(double x1, double y1, double x2, double y2) {
        painter().setClipRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized(), Qt::IntersectClip);
    }
    void clip_path() {
        painter().setClipPath(path_, Qt::IntersectClip);
        path_ = QPainterPath();
    }
    void save() {
        painter().save();
        saved_.push_back(st_);
    }
    void restore() {
        if (saved_.empty() || (!patterns_.empty() && saved_.size() <= patterns_.back().saves)) return;
        painter().restore();
        st_ = saved_.back();
        saved_.pop_back();
    }

private:
    uint32_t* pixels_ = nullptr;
    int w_, h_;
    QImage image_;
    std::unique_ptr<QPicture> picture_;
    QPainter painter_;
    bool ended_ = false;
    std::vector<uint32_t> original_;
    State st_;
    std::vector<State> saved_;
    std::vector<Pattern> patterns_;
    std::vector<Shadow> shadows_;
    bool shadows_on_ = false;
    QPainterPath path_;
    bool path_draw_ = true;

    static void setup(QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
    }

    QPainter& painter() { return patterns_.empty() ? painter_ : *patterns_.back().painter; }

    QSize target_size() const { return patterns_.empty() ? QSize(w_, h_) : patterns_.back().image->size(); }

    // An image's pixels as Qt reads them: the target's own (premultiplied, as drawn so far) are
    // copied first.
    QImage source_of(const ZelDrawPixels& px) const {
        if (px.width <= 0 || px.height <= 0 || !px.pixels) return QImage();
        if (px.is_target && pixels_) return image_.copy();
        return QImage(reinterpret_cast<const uchar*>(px.pixels), px.width, px.height, px.width * 4, QImage::Format_ARGB32);
    }

    bool fitted_kinds() const {
        return st_.pen.kind == FITTED || st_.pen.kind == IMAGE || st_.fill.kind == FITTED || st_.fill.kind == IMAGE;
    }

    // Qt's dasher takes time that grows with the width of a dashed pen over a curve (minutes
    // for widths of 100,000). A dashed pen so wide that half its width reaches every pixel of
    // the target from a point of the outline (at, in the drawing's coordinates) is drawn
    // narrower, down to that reach (and never below four times the target's sides); its
    // dashes keep their lengths, so what shows on the target is the same.
    double dashed_width(QPainter& p, const QPointF* at) const {
        if (st_.dashes.isEmpty()) return st_.width;
        const QPaintDevice* d = p.device();
        if (!d) return st_.width;
        const double scale = std::sqrt(std::fabs(p.worldTransform().determinant()));
        double limit = 4.0 * (d->width() + d->height());
        if (at) {
            const QPointF c = p.worldTransform().map(*at);
            double reach = 0;
            for (const QPointF corner : {QPointF(0, 0), QPointF(d->width(), 0), QPointF(0, d->height()),
                                         QPointF(d->width(), d->height())})
                reach = std::max(reach, std::hypot(corner.x() - c.x(), corner.y() - c.y()));
            limit = std::max(limit, 2 * reach + 4);
        }
        if (!(scale > 0) || !(limit > 0) || !std::isfinite(limit) || st_.width * scale <= limit) return st_.width;
        return limit / scale;
    }

    QRectF widened(const QRectF& r) const {
        const double h = st_.width / 2;
        return r.adjusted(-h, -h, h, h);
    }

    // The bounds of a path's stroke at the line width, with its caps and joins: where a
    // gradient without geometry or an image brush is fitted. A flat cap ends at the end
    // point and a miter reaches out to its tip. The dashes are left out (they only take
    // pieces away from the stroke); a stroke Qt cannot outline falls back to half the width
    // around the path.
    QRectF stroked_bounds(const QPainterPath& path) const {
        const QRectF plain = path.boundingRect();
        if (!(st_.width > 0)) return plain;
        QPainterPathStroker stroker;
        stroker.setWidth(st_.width);
        stroker.setCapStyle(st_.cap);
        stroker.setJoinStyle(st_.join);
        stroker.setMiterLimit(MITER_LIMIT);
        const QRectF r = stroker.createStroke(path).boundingRect();
        const bool usable = !r.isNull() && std::isfinite(r.left()) && std::isfinite(r.top()) &&
                            std::isfinite(r.right()) && std::isfinite(r.bottom());
        return usable ? r : widened(plain);
    }

    // The pen of the line style; at: a point of the outline to be stroked (see dashed_width).
    QPen make_pen(const QBrush& b, QPainter& p, const QPointF* at) const {
        const double width = dashed_width(p, at);
        QPen pen(b, width, st_.dashes.isEmpty() ? Qt::SolidLine : Qt::CustomDashLine, st_.cap, st_.join);
        if (!st_.dashes.isEmpty()) {
            // Dashes count in widths: a narrowed pen lengthens them to keep their lengths.
            QList<qreal> dashes = st_.dashes;
            if (width > 0 && width != st_.width)
                for (qreal& v : dashes) v *= st_.width / width;
            pen.setDashPattern(dashes);
        }
        pen.setMiterLimit(MITER_LIMIT);
        return pen;
    }

    // The brush a shape is painted with; gradients without geometry and image brushes are fitted
    // to the shape's bounds.
    QBrush brush_for(const Brush& b, const QRectF& bounds, QPainter* on = nullptr) const {
        if (b.kind == COLOR) return QBrush(b.color);
        if (b.kind == OWN) return b.brush;
        if (b.kind == IMAGE && !b.clamped.isNull()) return clamped_brush(b, bounds, on ? *on : painter_of());
        QBrush out = b.brush;
        if (b.kind == FITTED) {
            const QGradient* g = b.brush.gradient();
            const double w = bounds.width(), h = bounds.height();
            if (g && b.gradient == ZEL_GRADIENT_LINEAR) {
                QLinearGradient lg(0, 0, w, 0);
                lg.setStops(g->stops());
                lg.setSpread(g->spread());
                out = QBrush(lg);
            } else if (g) {
                // Radial, and a diamond without geometry (its unit circle alone would paint
                // one flat colour): the circle inscribed in the shape's bounds.
                QRadialGradient rg(QPointF(w / 2, h / 2), std::min(w, h) / 2);
                rg.setStops(g->stops());
                rg.setSpread(g->spread());
                out = QBrush(rg);
            }
        }
        out.setTransform(QTransform::fromTranslate(bounds.left(), bounds.top()) * b.brush.transform());
        return out;
    }

    // A dashed pen wider than four times the target's sides is stroked as the outline of its
    // dashes, filled: Qt's own dashed stroke leaves out dashes whose line lies well outside
    // the target, though their width reaches over it. The painter's pen and brush are those
    // prepare set; returns false (nothing drawn) for every other pen.
    template <typename MakePath>
    bool stroked_as_outline(QPainter& p, MakePath make_path) {
        const QPen pen = p.pen();
        if (pen.style() != Qt::CustomDashLine || !p.device()) return false;
        const double scale = std::sqrt(std::fabs(p.worldTransform().determinant()));
        if (pen.widthF() * scale <= 4.0 * (p.device()->width() + p.device()->height())) return false;
        const QPainterPath path = make_path();
        QPainterPathStroker stroker(pen);
        const QPainterPath outline = stroker.createStroke(path);
        p.setPen(Qt::NoPen);
        if (p.brush().style() != Qt::NoBrush) p.drawPath(path);
        p.fillPath(outline, pen.brush());
        p.setPen(pen);
        return true;
    }

    QPainter& painter_of() const { return const_cast<Canvas*>(this)->painter(); }

    // A clamped image brush for a shape: the source at the shape's top-left, its edge pixels
    // carried on in every direction. The texture covers the part of the brush's plane that
    // falls on the target (at most 4096 texels a side, coarser when the drawing is scaled
    // down that far), so no repeat of it can show.
    QBrush clamped_brush(const Brush& b, const QRectF& bounds, QPainter& p) const {
        const QTransform local = QTransform::fromTranslate(bounds.left(), bounds.top()) * b.brush.transform();
        const QTransform to_device = local * p.worldTransform();
        bool invertible = false;
        const QTransform from_device = to_device.inverted(&invertible);
        const QSize target = p.device() ? QSize(p.device()->width(), p.device()->height()) : target_size();
        if (!invertible || target.isEmpty()) {
            QBrush out = b.brush;
            out.setTransform(local);
            return out;
        }
        const QRectF seen = from_device.mapRect(QRectF(QPointF(0, 0), QSizeF(target)).adjusted(-2, -2, 2, 2));
        const double side = std::max({seen.width(), seen.height(), 1.0});
        const double k = std::min(1.0, MAX_PATTERN_SIDE / side);   // texels per unit
        const int tw = std::clamp(int(std::ceil(seen.width() * k)), 1, MAX_PATTERN_SIDE);
        const int th = std::clamp(int(std::ceil(seen.height() * k)), 1, MAX_PATTERN_SIDE);
        QImage texture(tw, th, QImage::Format_ARGB32_Premultiplied);
        const QImage& src = b.clamped;
        std::vector<int> columns(static_cast<size_t>(tw));
        for (int x = 0; x < tw; x++) {
            const double u = std::floor(seen.left() + (x + 0.5) / k);
            columns[size_t(x)] = int(std::clamp(u, 0.0, double(src.width() - 1)));
        }
        for (int y = 0; y < th; y++) {
            const double v = std::floor(seen.top() + (y + 0.5) / k);
            const auto* in = reinterpret_cast<const uint32_t*>(src.constScanLine(int(std::clamp(v, 0.0, double(src.height() - 1)))));
            auto* o = reinterpret_cast<uint32_t*>(texture.scanLine(y));
            for (int x = 0; x < tw; x++) o[x] = in[columns[size_t(x)]];
        }
        QBrush out(texture);
        out.setTransform(QTransform::fromScale(1 / k, 1 / k) * QTransform::fromTranslate(seen.left(), seen.top()) * local);
        return out;
    }

    // Sets the painter's pen and brush for a shape with these bounds (fill: whether the shape
    // may be filled).
    void prepare(const QRectF& bounds, bool fill, QPainter* on = nullptr, const QPointF* at = nullptr) {
        QPainter& p = on ? *on : painter();
        p.setPen(st_.pen.kind ? make_pen(brush_for(st_.pen, bounds, &p), p, at) : QPen(Qt::NoPen));
        p.setBrush(fill && st_.fill.kind ? brush_for(st_.fill, bounds, &p) : QBrush(Qt::NoBrush));
    }

    // Fills (when fill) then strokes a path.
    void paint(const QPainterPath& path, bool fill) {
        QRectF bounds;
        if (fitted_kinds()) bounds = stroked_bounds(path);
        const QPointF at = path.elementCount() ? QPointF(path.elementAt(0)) : QPointF();
        prepare(bounds, fill, nullptr, path.elementCount() ? &at : nullptr);
        if (!stroked_as_outline(painter(), [&] { return path; })) painter().drawPath(path);
    }

    // Draws a shape through an off-screen layer when shadows are in force: each shadow is the
    // layer's silhouette in its colour, enlarged by its spread, blurred and offset; the shape
    // comes last, over them.
    template <typename Draw>
    void with_shadows(const QRectF& rect, Draw draw) {
        QPainter& p = painter();
        if (!shadows_on_ || shadows_.empty()) return draw(p);
        const QTransform world = p.worldTransform();
        const double scale = std::sqrt(std::fabs(world.determinant()));
        double margin = 0;
        for (const Shadow& s : shadows_)
            margin = std::max(margin, (std::fabs(s.dx) + std::fabs(s.dy) + std::fabs(s.spread) + 3 * s.blur / 1.88) * scale + 2);
        const QSize size = target_size();
        margin = std::min(margin, double(std::max(size.width(), size.height())));
        // The shape with its stroke, which a spread enlarges by that much on each side, and the
        // pixels around it that its edges may touch.
        const QRectF body = world.mapRect(widened(rect));
        const QRectF shape = world.mapRect(widened(rect).adjusted(-1, -1, 1, 1));
        const QRect area = shape.toAlignedRect().intersected(
            QRect(QPoint(0, 0), size).adjusted(-int(margin), -int(margin), int(margin), int(margin)));
        if (area.isEmpty() || int64_t(area.width()) * area.height() > MAX_LAYER_PIXELS) return draw(p);
        QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            setup(lp);
            lp.setRenderHint(QPainter::Antialiasing, p.testRenderHint(QPainter::Antialiasing));
            lp.setWorldTransform(world * QTransform::fromTranslate(-area.x(), -area.y()));
            draw(lp);
        }
        const QPointF centre = shape.center() - QPointF(area.topLeft());
        for (const Shadow& s : shadows_) {
            const double sigma = s.blur / 1.88 * scale;
            const double spread = s.spread * scale;
            if (!std::isfinite(sigma) || !std::isfinite(spread)) continue;
            // A blur far wider than the shape leaves no visible trace of it: the silhouette's
            // densest point would be lighter than half a step of 255.
            const double root = std::sqrt(2 * M_PI) * sigma;
            const double w2 = shape.width() + 2 * std::max(0.0, spread), h2 = shape.height() + 2 * std::max(0.0, spread);
            const double peak = (root > 0 ? std::min(1.0, w2 / root) * std::min(1.0, h2 / root) : 1.0) * s.color.alphaF();
            if (peak * 255 < 0.5) continue;
            // The silhouette with room for the blur and the spread; when that is more pixels
            // than a layer may have, it is made coarser (blurred at the same scale) and drawn
            // back stretched, which a wide blur does not show.
            const double pad = std::ceil(3 * sigma + std::fabs(spread)) + 1;
            const double pw = area.width() + 2 * pad, ph = area.height() + 2 * pad;
            const double k = pw * ph > double(MAX_LAYER_PIXELS) ? std::sqrt(double(MAX_LAYER_PIXELS) / (pw * ph)) : 1.0;
            const QSize padded(std::max(1, int(std::ceil(pw * k))), std::max(1, int(std::ceil(ph * k))));
            if (!(k > 0) || int64_t(padded.width()) * padded.height() > 2 * MAX_LAYER_PIXELS) continue;
            QImage silhouette(padded, QImage::Format_ARGB32_Premultiplied);
            silhouette.fill(Qt::transparent);
            {
                QPainter sp(&silhouette);
                sp.setRenderHint(QPainter::SmoothPixmapTransform, true);
                sp.scale(k, k);
                const double fx = body.width() > 0 ? (body.width() + 2 * spread) / body.width() : 1;
                const double fy = body.height() > 0 ? (body.height() + 2 * spread) / body.height() : 1;
                if (fx > 0 && fy > 0) {
                    sp.translate(pad + centre.x(), pad + centre.y());
                    sp.scale(fx, fy);
                    sp.translate(-centre.x(), -centre.y());
                    sp.drawImage(0, 0, layer);
                }
                sp.resetTransform();
                sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
                sp.fillRect(silhouette.rect(), s.color);
            }
            blur(silhouette, sigma * k);
            const QPointF offset = QTransform(world.m11(), world.m12(), world.m21(), world.m22(), 0, 0).map(QPointF(s.dx, s.dy));
            const QRectF onto(QPointF(area.x() - pad, area.y() - pad) + offset, QSizeF(pw, ph));
            // Nothing of it on the target (also keeps far offsets out of the painter's range).
            if (!onto.intersects(QRectF(QPointF(0, 0), QSizeF(size)))) continue;
            p.save();
            p.resetTransform();
            if (k == 1.0) p.drawImage(onto.topLeft(), silhouette);
            else p.drawImage(onto, silhouette);
            p.restore();
        }
        p.save();
        p.resetTransform();
        p.drawImage(area.topLeft(), layer);
        p.restore();
    }
};

Canvas* as(ZelDrawCanvas* c) { return reinterpret_cast<Canvas*>(c); }

// Runs an operation with every exception stopped here.
template <typename Fn>
void guarded(Fn&& fn) {
    try {
        fn();
    } catch (...) {
    }
}

#define ZEL_CANVAS_OP(body) guarded([&] { body; })

const ZelDrawCanvasApi API = {
    [](ZelDrawCanvas* c) {
        ZEL_CANVAS_OP(as(c)->finish());
        delete as(c);
    },
    [](ZelDrawCanvas* c, int32_t has, uint32_t col) { ZEL_CANVAS_OP(as(c)->clear(has, col)); },
    [](ZelDrawCanvas* c, int32_t w, int32_t off, uint32_t col) { ZEL_CANVAS_OP(as(c)->pen_color(w, off, col)); },
    [](ZelDrawCanvas* c, int32_t w, const ZelDrawGradient* g) { ZEL_CANVAS_OP(as(c)->pen_gradient(w, *g)); },
    [](ZelDrawCanvas* c, int32_t w, const ZelDrawPixels* px, int32_t hs, ZelDrawPoint s, int32_t he, ZelDrawPoint e,
       int32_t tile) { ZEL_CANVAS_OP(as(c)->pen_bitmap(w, *px, hs, s, he, e, tile)); },
    [](ZelDrawCanvas* c, double w, double h) { ZEL_CANVAS_OP(as(c)->pattern_begin(w, h)); },
    [](ZelDrawCanvas* c, int32_t w, int32_t keep, int32_t hs, ZelDrawPoint s, int32_t he, ZelDrawPoint e,
       int32_t tile) { ZEL_CANVAS_OP(as(c)->pattern_end(w, keep, hs, s, he, e, tile)); },
    [](ZelDrawCanvas* c, double w) { ZEL_CANVAS_OP(as(c)->line_width(w)); },
    [](ZelDrawCanvas* c, int32_t j) { ZEL_CANVAS_OP(as(c)->line_join(j)); },
    [](ZelDrawCanvas* c, int32_t cap) { ZEL_CANVAS_OP(as(c)->line_cap(cap)); },
    [](ZelDrawCanvas* c, const double* d, int32_t n) { ZEL_CANVAS_OP(as(c)->line_pattern(d, n)); },
    [](ZelDrawCanvas* c, int32_t on) { ZEL_CANVAS_OP(as(c)->anti_alias(on)); },
    [](ZelDrawCanvas* c, const ZelDrawFont* f) { ZEL_CANVAS_OP(as(c)->font(*f)); },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n) { ZEL_CANVAS_OP(as(c)->line(p, n)); },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n) { ZEL_CANVAS_OP(as(c)->polygon(p, n)); },
    [](ZelDrawCanvas* c, double x1, double y1, double x2, double y2, double r) { ZEL_CANVAS_OP(as(c)->box(x1, y1, x2, y2, r)); },
    [](ZelDrawCanvas* c, double x, double y, double w, double h) { ZEL_CANVAS_OP(as(c)->ellipse(x, y, w, h)); },
    [](ZelDrawCanvas* c, double cx, double cy, double rx, double ry, double a, double s, int32_t closed) {
        ZEL_CANVAS_OP(as(c)->arc(cx, cy, rx, ry, a, s, closed));
    },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n) { ZEL_CANVAS_OP(as(c)->curve(p, n)); },
    [](ZelDrawCanvas* c, const ZelDrawPoint* p, int32_t n, int32_t closed) { ZEL_CANVAS_OP(as(c)->spline(p, n, closed)); },
    [](ZelDrawCanvas* c, double x, double y, const char* t, size_t n, const ZelDrawFont* f, int32_t has_box, double bw,
       double bh, uint32_t bc) { ZEL_CANVAS_OP(as(c)->text(x, y, t, n, f, has_box, bw, bh, bc)); },
    [](ZelDrawCanvas* c, const ZelDrawImage* i) { ZEL_CANVAS_OP(as(c)->image(*i)); },
    [](ZelDrawCanvas* c, double x, double y, const ZelTextBox* b) { ZEL_CANVAS_OP(as(c)->text_box(x, y, *b)); },
    [](ZelDrawCanvas* c, int32_t on, double dx, double dy, double b, double s, uint32_t col, int32_t) {
        ZEL_CANVAS_OP(as(c)->shadow(on, dx, dy, b, s, col));
    },
    [](ZelDrawCanvas* c, int32_t draw) { ZEL_CANVAS_OP(as(c)->path_begin(draw)); },
    [](ZelDrawCanvas* c, double x, double y) { ZEL_CANVAS_OP(as(c)->path_move(x, y)); },
    [](ZelDrawCanvas* c, double x, double y) { ZEL_CANVAS_OP(as(c)->path_line(x, y)); },
    [](ZelDrawCanvas* c, double x, double y, double rx, double ry, double a, int32_t sweep, int32_t large) {
        ZEL_CANVAS_OP(as(c)->path_arc(x, y, rx, ry, a, sweep, large));
    },
    [](ZelDrawCanvas* c, double x1, double y1, double x2, double y2, double x, double y) {
        ZEL_CANVAS_OP(as(c)->path_cubic(x1, y1, x2, y2, x, y));
    },
    [](ZelDrawCanvas* c, double x1, double y1, double x, double y) { ZEL_CANVAS_OP(as(c)->path_quad(x1, y1, x, y)); },
    [](ZelDrawCanvas* c) { ZEL_CANVAS_OP(as(c)->path_close()); },
    [](ZelDrawCanvas* c) { ZEL_CANVAS_OP(as(c)->path_end()); },
    [](ZelDrawCanvas* c, int32_t t, const double m[6]) { ZEL_CANVAS_OP(as(c)->transform(t, matrix_of(m))); },
    [](ZelDrawCanvas* c, int32_t t) { ZEL_CANVAS_OP(as(c)->reset_matrix(t)); },
    [](ZelDrawCanvas* c, int32_t t) { ZEL_CANVAS_OP(as(c)->invert_matrix(t)); },
    [](ZelDrawCanvas* c, double x1, double y1, double x2, double y2) { ZEL_CANVAS_OP(as(c)->clip_rect(x1, y1, x2, y2)); },
    [](ZelDrawCanvas* c) { ZEL_CANVAS_OP(as(c)->clip_path()); },
    [](ZelDrawCanvas* c) { ZEL_CANVAS_OP(as(c)->save()); },
    [](ZelDrawCanvas* c) { ZEL_CANVAS_OP(as(c)->restore()); },
};

}  // namespace

extern "C" const ZelDrawCanvasApi* zel_qt_canvas_api() { return &API; }

extern "C" ZelDrawCanvas* zel_qt_canvas_on_image(uint32_t* pixels, int32_t w, int32_t h) {
    if (!pixels || w <= 0 || h <= 0) return nullptr;
    try {
        return reinterpret_cast<ZelDrawCanvas*>(new Canvas(pixels, w, h));
    } catch (...) {
        return nullptr;
    }
}

extern "C" ZelDrawCanvas* zel_qt_canvas_for_picture(int32_t w, int32_t h) {
    try {
        return reinterpret_cast<ZelDrawCanvas*>(new Canvas(std::max(0, w), std::max(0, h)));
    } catch (...) {
        return nullptr;
    }
}

namespace zel_gui {

QPicture* take_picture(ZelDrawCanvas* canvas) {
    if (!canvas) return nullptr;
    QPicture* picture = nullptr;
    try {
        picture = as(canvas)->take_picture().release();
    } catch (...) {
    }
    delete as(canvas);
    return picture;
}

}  // namespace zel_gui
