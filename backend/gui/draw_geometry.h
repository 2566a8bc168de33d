// The geometry of the draw dialect that needs no drawing library: the matrices of the
// transform commands, arcs given by their end points, the arcs of the `arc` command, and
// splines through points. The runtime's dialect and the Qt host's canvas both compile this
// unit (it uses only the C++ standard library), so what the dialect computes and what the
// canvas paints rest on the same arithmetic.
#pragma once
#include <array>
#include <vector>

namespace zel::draw_geometry {

struct Point {
    double x, y;
};

// (m11, m12, m21, m22, dx, dy); points are row vectors: x' = x m11 + y m21 + dx.
using Matrix = std::array<double, 6>;

constexpr Matrix IDENTITY{1, 0, 0, 1, 0, 0};

// a then b: a point mapped by a, then by b.
Matrix multiply(const Matrix& a, const Matrix& b);

Matrix translation(double tx, double ty);
// Scaling about a centre.
Matrix scaling(double sx, double sy, double cx, double cy);
// Rotation by degrees (clockwise on a target whose y grows downwards) about a centre.
Matrix rotation(double degrees, double cx, double cy);
// Skew by the x and y angles in degrees about a centre.
Matrix skewing(double x_degrees, double y_degrees, double cx, double cy);

// A cubic Bézier segment after the current point.
struct Cubic {
    Point c1, c2, end;
};

// The arc from `from` to `to` on the ellipse of radii rx, ry turned by angle degrees, as cubic
// segments: clockwise with sweep, the larger of the two candidate arcs with large. Radii too
// small to reach are scaled up until they do; a zero radius gives a straight line; equal end
// points give nothing.
std::vector<Cubic> endpoint_arc(Point from, Point to, double rx, double ry, double angle_degrees, bool sweep,
                                bool large);

// The `arc` command on the ellipse at centre with radii rx, ry: the parametric angles (in
// radians, for centre + (rx cos t, ry sin t)) of its start and end. Angles are given in
// degrees, clockwise; on an ellipse each is turned into the angle of the point the ray at
// that angle meets, and the end comes at most a turn from the start. Whole: the sweep is a
// full turn or more, the whole ellipse is drawn.
struct ArcSpan {
    bool whole;
    double t0, t1;
};
ArcSpan arc_span(double rx, double ry, double start_degrees, double sweep_degrees);

// The points of a Catmull-Rom spline through the given points, 25 straight segments a span,
// starting at the first point (closed: the spans wrap around and end at the first point).
std::vector<Point> spline_points(const std::vector<Point>& points, bool closed);

// The cubic of a quadratic curve p0 p1 p2.
Cubic quadratic_as_cubic(Point p0, Point p1, Point p2);

}  // namespace zel::draw_geometry
