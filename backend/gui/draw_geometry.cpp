// The geometry of the draw dialect (see draw_geometry.h).
#include "backend/gui/draw_geometry.h"

#include <cmath>

namespace zel::draw_geometry {

namespace {

constexpr double PI = 3.14159265358979323846;

double radians(double degrees) { return degrees * PI / 180.0; }

// The angle from u to v, in (-pi, pi].
double angle_between(double ux, double uy, double vx, double vy) {
    // The sign of the cross product and the size of the dot product give a signed angle. For
    // example, u = (1, 0) and v = (0, 1) give a cross of 1 and a dot of 0, so the result is pi/2.
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

}  // namespace

// Points are row vectors, so a's offset is carried through b's linear part before b's own offset
// is added.
Matrix multiply(const Matrix& a, const Matrix& b) {
    return Matrix{a[0] * b[0] + a[1] * b[2],
                  a[0] * b[1] + a[1] * b[3],
                  a[2] * b[0] + a[3] * b[2],
                  a[2] * b[1] + a[3] * b[3],
                  a[4] * b[0] + a[5] * b[2] + b[4],
                  a[4] * b[1] + a[5] * b[3] + b[5]};
}

Matrix translation(double tx, double ty) { return Matrix{1, 0, 0, 1, tx, ty}; }

// The offset keeps the centre fixed: cx maps to sx*cx + cx - sx*cx = cx.
Matrix scaling(double sx, double sy, double cx, double cy) { return Matrix{sx, 0, 0, sy, cx - sx * cx, cy - sy * cy}; }

Matrix rotation(double degrees, double cx, double cy) {
    // Whole quarter turns are exact, so that a rectangle turned by them stays one.
    double s, c;
    const double turns = degrees / 90.0;
    if (turns == std::floor(turns) && std::fabs(turns) < 1e9) {
        static const double SIN[4] = {0, 1, 0, -1}, COS[4] = {1, 0, -1, 0};
        // Two fmods bring negative turns into 0..3. For -90 degrees, turns is -1, fmod(-1, 4) is
        // -1, plus 4 gives 3, so q is 3, with s = -1 and c = 0.
        const int q = int(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
        s = SIN[q];
        c = COS[q];
    } else {
        s = std::sin(radians(degrees));
        c = std::cos(radians(degrees));
    }
    // The offset terms are what keep (cx, cy) at its own place after the turn.
    return Matrix{c, s, -s, c, cx - cx * c + cy * s, cy - cx * s - cy * c};
}

Matrix skewing(double x_degrees, double y_degrees, double cx, double cy) {
    const double tx = std::tan(radians(x_degrees)), ty = std::tan(radians(y_degrees));
    // The x tangent sits in m21, so x shifts by y*tan; the offsets cancel that shift on the
    // centre's row and column.
    return Matrix{1, ty, tx, 1, -cy * tx, -cx * ty};
}

std::vector<Cubic> endpoint_arc(Point from, Point to, double rx, double ry, double angle_degrees, bool sweep,
                                bool large) {
    std::vector<Cubic> out;
    if (from.x == to.x && from.y == to.y) return out;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        // With c1 = from and c2 = to, the cubic is a straight line.
        out.push_back(Cubic{from, to, to});
        return out;
    }
    const double phi = radians(std::fmod(angle_degrees, 360.0));
    const double cp = std::cos(phi), sp = std::sin(phi);
    // The end points in the ellipse's own axes, halfway between them as the origin.
    const double hx = (from.x - to.x) / 2, hy = (from.y - to.y) / 2;
    const double x1 = cp * hx + sp * hy, y1 = -sp * hx + cp * hy;
    // Radii that cannot span the two points grow until they just do.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // A lambda above 1 means the ellipse cannot reach both points. Scaling by sqrt(lambda) brings
    // lambda to exactly 1. For example, from (0,0) to (4,0) with radii 1 gives x1 = -2 and lambda
    // = 4, so the radii become 2.
    if (lambda > 1) {
        const double k = std::sqrt(lambda);
        rx *= k;
        ry *= k;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
    // After that scaling the numerator is about zero; fmax stops rounding from making it negative,
    // which would give a NaN root.
    double coef = den > 0 ? std::sqrt(std::fmax(0.0, (rx2 * ry2 - den) / den)) : 0;
    // The sign picks which of the two possible centres is used.
    if (large == sweep) coef = -coef;
    const double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
    const double cx = cp * cx1 - sp * cy1 + (from.x + to.x) / 2;
    const double cy = sp * cx1 + cp * cy1 + (from.y + to.y) / 2;
    const double t0 = angle_between(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double dt = angle_between((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    if (!sweep && dt > 0) dt -= 2 * PI;
    if (sweep && dt < 0) dt += 2 * PI;
    // If rounding leaves the centre or sweep non-finite, the arc falls back to a straight line to
    // `to`.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(dt)) {
        out.push_back(Cubic{from, to, to});
        return out;
    }
    // Segments of at most a quarter turn, each one cubic.
    const int n = std::max(1, int(std::ceil(std::fabs(dt) / (PI / 2) - 1e-9)));
    const double d = dt / n;
    // The handle length for an arc of angle d is 4/3 tan(d/4), scaled by the tangent vector at
    // each end.
    const double k = 4.0 / 3.0 * std::tan(d / 4);
    auto at = [&](double t) {
        return Point{cx + rx * std::cos(t) * cp - ry * std::sin(t) * sp, cy + rx * std::cos(t) * sp + ry * std::sin(t) * cp};
    };
    auto tangent = [&](double t) {
        return Point{-rx * std::sin(t) * cp - ry * std::cos(t) * sp, -rx * std::sin(t) * sp + ry * std::cos(t) * cp};
    };
    double t = t0;
    Point p = from;
    for (int i = 0; i < n; i++) {
        const double u = t + d;
        // The last segment ends exactly at `to`, so rounding in at() cannot leave a gap.
        const Point q = i == n - 1 ? to : at(u);
        const Point dp = tangent(t), dq = tangent(u);
        out.push_back(Cubic{Point{p.x + k * dp.x, p.y + k * dp.y}, Point{q.x - k * dq.x, q.y - k * dq.y}, q});
        p = q;
        t = u;
    }
    return out;
}

ArcSpan arc_span(double rx, double ry, double start_degrees, double sweep_degrees) {
    if (sweep_degrees >= 359.999 || sweep_degrees <= -359.999) return ArcSpan{true, 0, 2 * PI};
    double a0 = radians(start_degrees);
    double a1 = radians(start_degrees + sweep_degrees);
    if (rx != ry) {
        // This turns a ray angle into the parametric angle of the point it meets, since tan t =
        // (rx/ry) tan a.
        a0 = std::atan2(rx * std::sin(a0), ry * std::cos(a0));
        a1 = std::atan2(rx * std::sin(a1), ry * std::cos(a1));
        // atan2 wraps each angle into (-pi, pi]. For a start of 170 and a sweep of 20, a1 lands
        // near -170, so a0 is moved down a turn to keep the span +20.
        if (std::fabs(a0 - a1) > PI) {
            if (a0 > a1) a0 -= 2 * PI;
            else a1 -= 2 * PI;
        }
    }
    return ArcSpan{false, a0, a1};
}

std::vector<Point> spline_points(const std::vector<Point>& points, bool closed) {
    std::vector<Point> out;
    const size_t n = points.size();
    if (n == 0) return out;
    out.push_back(points[0]);
    if (n == 1) return out;
    const size_t spans = closed ? n : n - 1;
    auto point = [&](long i) -> const Point& {
        // Closed indices wrap, with the double modulo handling -1, which becomes n-1. Open indices
        // clamp, so end points stand in for missing neighbours.
        if (closed) return points[size_t(((i % long(n)) + long(n)) % long(n))];
        if (i < 0) return points[0];
        if (size_t(i) >= n) return points[n - 1];
        return points[size_t(i)];
    };
    out.reserve(1 + spans * 25);
    for (size_t s = 0; s < spans; s++) {
        const Point& p0 = point(long(s) - 1);
        const Point& p1 = point(long(s));
        const Point& p2 = point(long(s) + 1);
        const Point& p3 = point(long(s) + 2);
        for (int step = 1; step <= 25; step++) {
            // t runs from 0.04 to 1.0. At t = 1 the blend gives exactly a2, so each span ends on
            // its next point. The t = 0 point is already pushed as out[0].
            const double t = step * 0.04, t2 = t * t, t3 = t2 * t;
            auto blend = [&](double a0, double a1, double a2, double a3) {
                return 0.5 * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 + (3 * a1 - a0 - 3 * a2 + a3) * t3);
            };
            out.push_back(Point{blend(p0.x, p1.x, p2.x, p3.x), blend(p0.y, p1.y, p2.y, p3.y)});
        }
    }
    return out;
}

Cubic quadratic_as_cubic(Point p0, Point p1, Point p2) {
    // Degree elevation puts each control point two-thirds of the way from an end point toward p1.
    return Cubic{Point{(p0.x + 2 * p1.x) / 3, (p0.y + 2 * p1.y) / 3}, Point{(p2.x + 2 * p1.x) / 3, (p2.y + 2 * p1.y) / 3}, p2};
}

}  // namespace zel::draw_geometry
