// The geometry of the draw dialect: matrices, arcs by their end points, the arc command's
// angles on an ellipse, and splines through points.
#include <gtest/gtest.h>

#include <cmath>

#include "backend/gui/draw_geometry.h"

using namespace zel::draw_geometry;

namespace {

constexpr double PI = 3.14159265358979323846;

// A point mapped by a matrix, as the canvas maps it (row vector times matrix).
Point map(const Matrix& m, Point p) { return Point{p.x * m[0] + p.y * m[2] + m[4], p.x * m[1] + p.y * m[3] + m[5]}; }

// The inverse of a matrix; false when it has none.
bool invert(const Matrix& m, Matrix& out) {
    const double det = m[0] * m[3] - m[1] * m[2];
    if (det == 0 || !std::isfinite(det)) return false;
    const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
    out = Matrix{a, b, c, d, -(m[4] * a + m[5] * c), -(m[4] * b + m[5] * d)};
    return true;
}

void expect_point(Point got, Point want, const char* what, double tolerance = 1e-9) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
}

// The point of a cubic segment at t.
Point on(Point p0, const Cubic& c, double t) {
    const double u = 1 - t;
    return Point{u * u * u * p0.x + 3 * u * u * t * c.c1.x + 3 * u * t * t * c.c2.x + t * t * t * c.end.x,
                 u * u * u * p0.y + 3 * u * u * t * c.c1.y + 3 * u * t * t * c.c2.y + t * t * t * c.end.y};
}

TEST(DrawGeometry, MatricesMapPointsAsTheCommandsSay) {
    struct Case {
        const char* what;
        Matrix m;
        Point in, out;
    };
    const Case cases[] = {
        {"a quarter turn is clockwise on a y-down target", rotation(90, 0, 0), {1, 0}, {0, 1}},
        {"a turn about a centre keeps the centre", rotation(37, 5, 7), {5, 7}, {5, 7}},
        {"a half turn about 10x0", rotation(180, 10, 0), {0, 0}, {20, 0}},
        {"scaling about a centre keeps the centre", scaling(3, 2, 4, 4), {4, 4}, {4, 4}},
        {"scaling about a centre", scaling(3, 2, 4, 4), {5, 5}, {7, 6}},
        {"translation", translation(3, -2), {1, 1}, {4, -1}},
        {"a skew along x moves by y", skewing(45, 0, 0, 0), {0, 2}, {2, 2}},
        {"a skew about a centre keeps the centre's line", skewing(45, 0, 0, 3), {1, 3}, {1, 3}},
        // Later transforms act in the coordinates the earlier ones set up: rotate, then
        // translate along the turned x axis.
        {"translate after rotate", multiply(translation(10, 0), rotation(90, 0, 0)), {0, 0}, {0, 10}},
    };
    for (const Case& c : cases) expect_point(map(c.m, c.in), c.out, c.what, 1e-9);
    // Whole quarter turns are exact.
    const Matrix q = rotation(-270, 0, 0);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 1.0);
    Matrix inv;
    ASSERT_TRUE(invert(multiply(rotation(30, 1, 2), scaling(2, 3, 0, 0)), inv));
    const Matrix m = multiply(rotation(30, 1, 2), scaling(2, 3, 0, 0));
    expect_point(map(inv, map(m, {3, 4})), {3, 4}, "inverse", 1e-9);
    EXPECT_FALSE(invert(scaling(0, 1, 0, 0), inv));
}

TEST(DrawGeometry, EndpointArcsReachTheirEndOnTheirEllipse) {
    struct Case {
        Point from, to;
        double rx, ry, angle;
        bool sweep, large;
        Point centre;  // of the circle the arc lies on (rx = ry)
        size_t segments;
    };
    const Case cases[] = {
        // A half circle either way round.
        {{0, 0}, {20, 0}, 10, 10, 0, true, false, {10, 0}, 2},
        {{0, 0}, {20, 0}, 10, 10, 0, false, false, {10, 0}, 2},
        // A quarter turn clockwise about the origin; the large arc goes three quarters round
        // the other centre.
        {{10, 0}, {0, 10}, 10, 10, 0, true, false, {0, 0}, 1},
        {{10, 0}, {0, 10}, 10, 10, 0, true, true, {10, 10}, 3},
        // Radii too small to span the points grow to a half circle.
        {{0, 0}, {20, 0}, 1, 1, 0, true, false, {10, 0}, 2},
    };
    for (const Case& c : cases) {
        const std::vector<Cubic> arc = endpoint_arc(c.from, c.to, c.rx, c.ry, c.angle, c.sweep, c.large);
        ASSERT_EQ(arc.size(), c.segments);
        expect_point(arc.back().end, c.to, "end");
        // Every segment stays on the circle (within the cubic's approximation).
        const double r = std::hypot(c.from.x - c.centre.x, c.from.y - c.centre.y);
        Point p = c.from;
        for (const Cubic& seg : arc) {
            for (double t : {0.25, 0.5, 0.75}) {
                const Point q = on(p, seg, t);
                EXPECT_NEAR(std::hypot(q.x - c.centre.x, q.y - c.centre.y), r, r * 1e-3);
            }
            p = seg.end;
        }
    }
    // Clockwise on a y-down target: from the left end to the right one over the top.
    const std::vector<Cubic> top = endpoint_arc({0, 0}, {20, 0}, 10, 10, 0, true, false);
    EXPECT_LT(on({0, 0}, top[0], 1).y, -9.9);
    EXPECT_TRUE(endpoint_arc({3, 3}, {3, 3}, 5, 5, 0, true, true).empty());
    const std::vector<Cubic> flat = endpoint_arc({0, 0}, {4, 0}, 0, 5, 0, true, false);
    ASSERT_EQ(flat.size(), 1u);
    expect_point(flat[0].end, {4, 0}, "a zero radius is a line");
}

TEST(DrawGeometry, ArcAnglesOnAnEllipse) {
    const ArcSpan whole = arc_span(10, 5, 30, 360);
    EXPECT_TRUE(whole.whole);
    EXPECT_TRUE(arc_span(10, 5, 0, -400).whole);
    // On a circle the angles are kept.
    ArcSpan s = arc_span(5, 5, 90, -90);
    EXPECT_FALSE(s.whole);
    EXPECT_NEAR(s.t0, PI / 2, 1e-12);
    EXPECT_NEAR(s.t1, 0, 1e-12);
    // On an ellipse an angle is the ray's: the end of a 45 degree arc lies on the diagonal.
    s = arc_span(20, 10, 0, 45);
    EXPECT_NEAR(20 * std::cos(s.t1), 10 * std::sin(s.t1), 1e-9);
    // The end stays within a turn of the start.
    s = arc_span(20, 10, 170, 30);
    EXPECT_LE(std::fabs(s.t1 - s.t0), PI);
}

TEST(DrawGeometry, SplinesPassThroughTheirPoints) {
    const std::vector<Point> pts{{0, 0}, {10, 10}, {20, 0}, {30, 10}};
    const std::vector<Point> open = spline_points(pts, false);
    ASSERT_EQ(open.size(), 1u + 3 * 25);
    for (size_t i = 0; i < pts.size(); i++) expect_point(open[i * 25], pts[i], "open", 1e-9);
    const std::vector<Point> closed = spline_points(pts, true);
    ASSERT_EQ(closed.size(), 1u + 4 * 25);
    expect_point(closed.back(), pts[0], "closed ends where it began", 1e-9);
    // A smooth turn at a point: the segments on both sides of it turn by far less than the
    // corner of the points' own polygon there (a quarter turn).
    const Point a = closed[24], b = closed[25], c = closed[26];
    EXPECT_LT(std::fabs(std::atan2(b.y - a.y, b.x - a.x) - std::atan2(c.y - b.y, c.x - b.x)), 0.3);
    const Cubic q = quadratic_as_cubic({0, 0}, {3, 3}, {6, 0});
    expect_point(q.c1, {2, 2}, "first control");
    expect_point(q.c2, {4, 2}, "second control");
}

}  // namespace
