// The draw dialect's speed beside QPainter used directly, measured in one run:
//   build/bench/zel_draw_bench [shapes]   (default 10000)
// Makes one list of mixed shapes (boxes, rounded boxes, circles, ellipses, lines, triangles
// and four-point polygons, each with its own pen colour, fill and line width) from a fixed
// seed, then times
//   1. the draw dialect walking a block of those commands onto a 1000x1000 image! through the
//      QPainter canvas (the block is loaded once, as a script's block would be);
//   2. a short C++ program drawing the same shapes on a 1000x1000 QImage with QPainter, with
//      the pens, brushes and render hints the canvas uses.
// Best of 3 runs each; prints both times, the ratio dialect/QPainter and how many pixels of
// the two images differ by more than 2 in a channel (0 when both drew the same thing).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend/gui/draw_dialect.h"
#include "backend/qt/gui_canvas.h"
#include "bench/timing.h"
#include "core/collector.h"
#include "core/stack.h"
#include "datatypes/series/image.h"
#include "datatypes/lexer/lexer.h"
#include "console/console_routines.h"
#include "startup/runtime.h"

using namespace zel;
using namespace zel::bench;

namespace {

constexpr int SIDE = 1000;

enum Kind { BOX, ROUND_BOX, CIRCLE, ELLIPSE, LINE, TRIANGLE, QUAD, KINDS };

struct Shape {
    Kind kind;
    int x[4], y[4];
    int r;
    uint8_t pen[3], fill[3];
    int width;
};

// A fixed-seed generator, so every run draws the same shapes.
struct Lcg {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    int next(int n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return int((s >> 33) % uint64_t(n));
    }
};

std::vector<Shape> make_shapes(int count) {
    Lcg g;
    std::vector<Shape> out;
    for (int i = 0; i < count; i++) {
        Shape s{};
        s.kind = Kind(g.next(KINDS));
        // Every shape within 60 pixels of its first point, so that the shapes overlap but
        // do not cover the image many times over: the filling does not hide the dialect's
        // own cost.
        s.x[0] = g.next(SIDE);
        s.y[0] = g.next(SIDE);
        s.x[1] = s.x[0] + 1 + g.next(60);
        s.y[1] = s.y[0] + 1 + g.next(60);
        for (int k = 2; k < 4; k++) {
            s.x[k] = s.x[0] + g.next(121) - 60;
            s.y[k] = s.y[0] + g.next(121) - 60;
        }
        s.r = 1 + g.next(30);
        for (int c = 0; c < 3; c++) {
            s.pen[c] = uint8_t(g.next(256));
            s.fill[c] = uint8_t(g.next(256));
        }
        s.width = 1 + g.next(3);
        out.push_back(s);
    }
    return out;
}

std::string tuple(const uint8_t c[3]) {
    return std::to_string(c[0]) + "." + std::to_string(c[1]) + "." + std::to_string(c[2]);
}

std::string pair(int x, int y) { return std::to_string(x) + "x" + std::to_string(y); }

std::string as_draw_block(const std::vector<Shape>& shapes) {
    std::string src;
    for (const Shape& s : shapes) {
        src += "pen " + tuple(s.pen) + " fill-pen " + tuple(s.fill) + " line-width " + std::to_string(s.width) + " ";
        switch (s.kind) {
        case BOX: src += "box " + pair(s.x[0], s.y[0]) + " " + pair(s.x[1], s.y[1]); break;
        case ROUND_BOX: src += "box " + pair(s.x[0], s.y[0]) + " " + pair(s.x[1], s.y[1]) + " 8"; break;
        case CIRCLE: src += "circle " + pair(s.x[0], s.y[0]) + " " + std::to_string(s.r); break;
        case ELLIPSE: src += "ellipse " + pair(s.x[0], s.y[0]) + " " + pair(s.x[1] - s.x[0], s.y[1] - s.y[0]); break;
        case LINE: src += "line " + pair(s.x[0], s.y[0]) + " " + pair(s.x[2], s.y[2]); break;
        case TRIANGLE: src += "triangle " + pair(s.x[0], s.y[0]) + " " + pair(s.x[2], s.y[2]) + " " + pair(s.x[3], s.y[3]); break;
        case QUAD:
            src += "polygon " + pair(s.x[0], s.y[0]) + " " + pair(s.x[1], s.y[1]) + " " + pair(s.x[2], s.y[2]) + " " +
                   pair(s.x[3], s.y[3]);
            break;
        default: break;
        }
        src += "\n";
    }
    return src;
}

// The same drawing, written for QPainter directly.
void draw_direct(QImage& img, const std::vector<Shape>& shapes) {
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const Shape& s : shapes) {
        QPen pen(QColor(s.pen[0], s.pen[1], s.pen[2]), s.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(5);
        p.setPen(pen);
        p.setBrush(QColor(s.fill[0], s.fill[1], s.fill[2]));
        switch (s.kind) {
        case BOX: p.drawRect(QRectF(QPointF(s.x[0], s.y[0]), QPointF(s.x[1], s.y[1]))); break;
        case ROUND_BOX: p.drawRoundedRect(QRectF(QPointF(s.x[0], s.y[0]), QPointF(s.x[1], s.y[1])), 8, 8); break;
        case CIRCLE: p.drawEllipse(QRectF(s.x[0] - s.r, s.y[0] - s.r, 2 * s.r, 2 * s.r)); break;
        case ELLIPSE: p.drawEllipse(QRectF(s.x[0], s.y[0], s.x[1] - s.x[0], s.y[1] - s.y[0])); break;
        case LINE: p.drawLine(QLineF(s.x[0], s.y[0], s.x[2], s.y[2])); break;
        case TRIANGLE:
            p.drawPolygon(QPolygonF{QPointF(s.x[0], s.y[0]), QPointF(s.x[2], s.y[2]), QPointF(s.x[3], s.y[3])});
            break;
        case QUAD:
            p.drawPolygon(QPolygonF{QPointF(s.x[0], s.y[0]), QPointF(s.x[1], s.y[1]), QPointF(s.x[2], s.y[2]),
                                    QPointF(s.x[3], s.y[3])});
            break;
        default: break;
        }
    }
}

// The dialect's drawing onto an image! of the runtime, white at first as `draw` makes it.
void draw_dialect(Cell* img, const Cell* commands) {
    const uint32_t node = series_node(img);
    uint32_t* pixels = image::lock_pixels(img, true);
    for (size_t i = 0; i < size_t(SIDE) * SIDE; i++) pixels[i] = 0xFFFFFFFFu;
    ZelDrawCanvas* canvas = zel_qt_canvas_on_image(pixels, SIDE, SIDE);
    gui::draw::do_draw(gui::draw::Target{zel_qt_canvas_api(), canvas, node}, commands, false);
}

int channel_difference(uint32_t a, uint32_t b) {
    int most = 0;
    for (int c = 0; c < 32; c += 8) most = std::max(most, std::abs(int((a >> c) & 0xFF) - int((b >> c) & 0xFF)));
    return most;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    runtime::init_for_tests(console::define_routines);

    const std::vector<Shape> shapes = make_shapes(count);
    Cell commands;
    lexer::load_utf8(&commands, as_draw_block(shapes));
    collector::RootGuard keep_commands(&commands);
    Cell img;
    image::init_cell(&img, image::new_buffer(SIDE, SIDE), SIDE, SIDE);
    collector::RootGuard keep_image(&img);

    const double dialect = best_of_3([&] {
        if (stack::capture([&] { draw_dialect(&img, &commands); }) != 0) {
            std::fprintf(stderr, "the draw block raised an error\n");
            std::exit(1);
        }
    });
    QImage direct_img(SIDE, SIDE, QImage::Format_ARGB32_Premultiplied);
    const double direct = best_of_3([&] { draw_direct(direct_img, shapes); });

    const uint32_t* mine = image::buffer_pixels(series_node(&img));
    size_t differ = 0;
    for (int y = 0; y < SIDE; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(direct_img.constScanLine(y));
        for (int x = 0; x < SIDE; x++)
            if (channel_difference(mine[size_t(y) * SIDE + size_t(x)], row[x]) > 2) differ++;
    }
    std::printf("%d mixed shapes onto %dx%d, best of 3\n", count, SIDE, SIDE);
    std::printf("  draw dialect (QPainter canvas)  %8.2f ms\n", dialect * 1000);
    std::printf("  QPainter directly               %8.2f ms\n", direct * 1000);
    std::printf("  ratio dialect/QPainter          %8.2f\n", dialect / direct);
    std::printf("  pixels that differ              %8zu\n", differ);
    return 0;
}
