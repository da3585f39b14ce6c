// The catalogue of 100 shapes. Each entry is a family (an outline drawn in the
// unit square from the modifier m, 0 to 1, and a count n such as the points of
// a star), an orientation, and a natural width-to-height ratio where the shape
// has one (regular polygons, stars, hearts...), which corner-grip resizing
// keeps. Modifier 0 is each family's usual look.

#include "ieshapes.h"
#include "imageenview.h"

#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tvx::layers {

namespace {

using std::numbers::pi;
using Family = QPainterPath (*)(double m, int n);

// Builds a closed outline through the given points in unit-square coordinates. The straight-edged
// families use it, so their points read clockwise from the first one listed.
QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

// Points on an ellipse around the unit square's centre, starting at the top.
QPointF around(double angle, double radius) {
    // Angle 0 is the top, and angles grow clockwise on screen because y points down. For example,
    // angle π/2 at radius 0.5 gives (1, 0.5), the middle of the right edge.
    return QPointF(0.5 + radius * std::sin(angle), 0.5 - radius * std::cos(angle));
}

// The corner radius is in unit-square units and is stretched with the box later. m = 0 gives sharp
// corners. At m = 1 the radius is 0.5, so the corners meet and the square becomes a circle, which
// draws as an ellipse in a non-square box.
QPainterPath rectangle(double m, int) {
    QPainterPath path;
    const double r = 0.5 * m;
    path.addRoundedRect(QRectF(0, 0, 1, 1), r, r);
    return path;
}

QPainterPath roundedRectangle(double m, int) {
    // Maps m onto the upper part of the rectangle's range, so even m = 0 is rounded. m = 0 gives a
    // radius of 0.15 and m = 1 gives 0.5.
    return rectangle(0.3 + 0.7 * m, 0);
}

// A superellipse: m = 0 is the ellipse, towards 1 it squares off.
QPainterPath ellipse(double m, int) {
    QPainterPath path;
    if (m <= 0) {
        path.addEllipse(QRectF(0, 0, 1, 1));
        return path;
    }
    // The superellipse exponent. m = 0.5 gives e = 2/6 ≈ 0.33 and m = 1 gives e = 0.2. Raising
    // |cos| and |sin| to a power below 1 pushes the points towards the square's corners.
    const double e = 2.0 / (2.0 + 8.0 * m);
    constexpr int kSteps = 96;
    // i runs up to kSteps, so the last point repeats the first (t = 2π) before the path is closed.
    for (int i = 0; i <= kSteps; ++i) {
        const double t = 2 * pi * i / kSteps;
        const double c = std::cos(t), s = std::sin(t);
        const QPointF p(0.5 + 0.5 * std::copysign(std::pow(std::abs(c), e), c),
                        0.5 + 0.5 * std::copysign(std::pow(std::abs(s), e), s));
        // The first point starts the subpath and every later one extends it.
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

QPainterPath triangle(double m, int) {
    // The apex slides from the top middle (m = 0) to the top-right corner (m = 1). At m = 1 the
    // shape is a right triangle whose right angle is at (1, 1).
    return polygon({{0.5 + 0.5 * m, 0}, {1, 1}, {0, 1}});
}

QPainterPath rightTriangle(double m, int) {
    // m = 0 puts the apex at (0, 0), so the right angle sits at the bottom left. m = 1 gives the
    // same outline as triangle(1).
    return polygon({{m, 0}, {1, 1}, {0, 1}});
}

QPainterPath diamond(double m, int) {
    // The side corners rise from half height (m = 0) to y = 0.1 (m = 1).
    const double y = 0.5 - 0.4 * m;
    return polygon({{0.5, 0}, {1, y}, {0.5, 1}, {0, y}});
}

QPainterPath parallelogram(double m, int) {
    // The slant is the horizontal offset between the top and bottom edges, from 0.25 to 0.75 of
    // the width.
    const double s = 0.25 + 0.5 * m;
    return polygon({{s, 0}, {1, 0}, {1 - s, 1}, {0, 1}});
}

QPainterPath trapezoid(double m, int) {
    // The top edge is inset by 0.2 to 0.5 on each side. At m = 1 the inset is 0.5, so the top edge
    // shrinks to the point (0.5, 0) and the outline becomes a triangle.
    const double s = 0.2 + 0.3 * m;
    return polygon({{s, 0}, {1 - s, 0}, {1, 1}, {0, 1}});
}

// Regular polygon with n corners; the modifier turns it by up to one side.
QPainterPath regularPolygon(double m, int n) {
    // The corners sit on the inscribed circle (radius 0.5). The first corner is at angle 2πm/n, so
    // m = 0 puts a corner at the top. For example, n = 6 gives a pointy-top hexagon, which the
    // catalogue turns for the flat-top one.
    QPolygonF points;
    for (int i = 0; i < n; ++i)
        points << around(2 * pi * (i + m) / n, 0.5);
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

// Star with n points; the modifier deepens the points.
QPainterPath star(double m, int n) {
    // The inner radius depends on the point count: 0.2 up to 4 points, 0.25 up to 8 points, 0.35
    // beyond that. It is then scaled down by up to 80 % and 0.02 is added so it never reaches
    // zero. For n = 5 this gives 0.27 at m = 0 and 0.07 at m = 1.
    const double inner = (n <= 4 ? 0.2 : n <= 8 ? 0.25 : 0.35) * (1 - 0.8 * m) + 0.02;
    QPolygonF points;
    // The 2n points alternate between the outer radius (even i) and the inner radius (odd i), π/n
    // apart, starting with a tip at the top.
    for (int i = 0; i < 2 * n; ++i)
        points << around(pi * i / n, i % 2 ? inner : 0.5);
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

// Points alternately long and short, for an irregular burst.
QPainterPath burst(double m, int n) {
    QPolygonF points;
    for (int i = 0; i < 2 * n; ++i) {
        // Even points alternate between long (i divisible by 4, radius 0.5) and short (radius
        // 0.38). With n = 12 that makes 6 long and 6 short tips. The odd valleys shrink from 0.25
        // to 0.1 as m goes to 1.
        const double outer = i % 4 == 0 ? 0.5 : 0.38;
        points << around(pi * i / n, i % 2 ? 0.25 * (1 - 0.6 * m) : outer);
    }
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

QPainterPath cross(double m, int) {
    // a is where each arm starts, and the arm width is b − a = 1 − 2a. So m widens the arms, from
    // 0.34 at m = 0 to 0.84 at m = 1. The 12 corners trace the plus sign clockwise from the top
    // arm.
    const double a = 0.33 - 0.25 * m, b = 1 - a;
    return polygon({{a, 0},
                    {b, 0},
                    {b, a},
                    {1, a},
                    {1, b},
                    {b, b},
                    {b, 1},
                    {a, 1},
                    {a, b},
                    {0, b},
                    {0, a},
                    {a, a}});
}

QPainterPath frame(double m, int) {
    QPainterPath path;
    // QPainterPath fills odd-even by default, so the inner rectangle becomes a hole. The border
    // thickness t runs from 0.12 to 0.42; at m = 1 the opening is 0.16 wide.
    const double t = 0.12 + 0.3 * m;
    path.addRect(QRectF(0, 0, 1, 1));
    path.addRect(QRectF(t, t, 1 - 2 * t, 1 - 2 * t));
    return path;
}

QPainterPath ring(double m, int) {
    QPainterPath path;
    // Works the same way as frame, with ellipses, so the inner disc is a hole. noSymbol and
    // ellipseFrame reuse this outline.
    const double t = 0.12 + 0.3 * m;
    path.addEllipse(QRectF(0, 0, 1, 1));
    path.addEllipse(QRectF(t, t, 1 - 2 * t, 1 - 2 * t));
    return path;
}

QPainterPath snipCorner(double m, int) {
    // The cut at the top-right corner runs from 0.2 to 0.5 along each edge.
    const double s = 0.2 + 0.3 * m;
    return polygon({{0, 0}, {1 - s, 0}, {1, s}, {1, 1}, {0, 1}});
}

QPainterPath snipCorners(double m, int) {
    // The same cut of 0.15 to 0.45 is taken off all four corners, which leaves eight corners.
    const double s = 0.15 + 0.3 * m;
    return polygon(
        {{s, 0}, {1 - s, 0}, {1, s}, {1, 1 - s}, {1 - s, 1}, {s, 1}, {0, 1 - s}, {0, s}});
}

// Arrow pointing right; the others are this one turned or mirrored.
QPainterPath arrow(double m, int) {
    // The shaft thickens from 0.25 to 0.45 and the head starts further left, lengthening from 0.4
    // to 0.7. At m = 0 the shaft runs between y = 0.375 and y = 0.625.
    const double shaft = 0.25 + 0.2 * m, head = 0.6 - 0.3 * m;
    const double a = 0.5 - shaft / 2, b = 0.5 + shaft / 2;
    return polygon({{0, a}, {head, a}, {head, 0}, {1, 0.5}, {head, 1}, {head, b}, {0, b}});
}

QPainterPath doubleArrow(double m, int) {
    // The shaft widens as in arrow. Each head is 0.3 long at m = 0 and 0.2 long at m = 1, measured
    // in from its end.
    const double shaft = 0.25 + 0.2 * m, head = 0.3 - 0.1 * m;
    const double a = 0.5 - shaft / 2, b = 0.5 + shaft / 2;
    return polygon({{0, 0.5},
                    {head, 0},
                    {head, a},
                    {1 - head, a},
                    {1 - head, 0},
                    {1, 0.5},
                    {1 - head, 1},
                    {1 - head, b},
                    {head, b},
                    {head, 1}});
}

// Four arms around a square in the middle, each the top arm turned.
QPainterPath quadArrow(double m, int) {
    // s is the half-width of each shaft (0.08 to 0.15). Every head starts 0.2 from the edge and is
    // 0.4 wide.
    const double s = 0.08 + 0.07 * m, head = 0.2, half = 0.2;
    const QPolygonF arm{{0.5 - s, 0.5 - s}, {0.5 - s, head},    {0.5 - half, head},
                        {0.5, 0},           {0.5 + half, head}, {0.5 + s, head}};
    QPolygonF points;
    // Each copy of the arm is turned about the centre (moved to the origin, rotated, then moved
    // back). The copies are appended in clockwise order. An arm's last point (0.5 + s, head)
    // therefore joins the next arm's first point, the inner corner (0.5 + s, 0.5 − s), which makes
    // one continuous outline of 24 points.
    for (int quarter = 0; quarter < 4; ++quarter)
        points
            << QTransform().translate(0.5, 0.5).rotate(90 * quarter).translate(-0.5, -0.5).map(arm);
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

QPainterPath chevron(double m, int) {
    // d is both how far the point sticks out and how deep the notch cuts in, from 0.3 to 0.7 of
    // the width.
    const double d = 0.3 + 0.4 * m;
    return polygon({{0, 0}, {1 - d, 0}, {1, 0.5}, {1 - d, 1}, {0, 1}, {d, 0.5}});
}

QPainterPath homePlate(double m, int) {
    // Like chevron without the notch. The point is 0.25 to 0.65 of the width.
    const double d = 0.25 + 0.4 * m;
    return polygon({{0, 0}, {1 - d, 0}, {1, 0.5}, {1 - d, 1}, {0, 1}});
}

QPainterPath notchedArrow(double m, int) {
    // The shaft spans y 0.25 to 0.75. The head starts at x = 0.55 (m = 0) to 0.35 (m = 1), and the
    // tail notch point moves from x = 0.15 to 0.3.
    const double head = 0.55 - 0.2 * m;
    return polygon({{0, 0.25},
                    {head, 0.25},
                    {head, 0},
                    {1, 0.5},
                    {head, 1},
                    {head, 0.75},
                    {0, 0.75},
                    {0.15 + 0.15 * m, 0.5}});
}

// Callouts: a body over the top 75 % with a tail to the bottom; m moves the tail.
QPainterPath callout(const QPainterPath &body, double m) {
    // The tail's base lies on y = 0.6, inside the body, so uniting them leaves no seam. The base
    // is 0.2 wide and the tip is at (x − 0.1, 1). At m = 0 the base spans x 0.15 to 0.35 and the
    // tip is at x 0.05. simplified() removes the overlap.
    const double x = 0.15 + 0.5 * m;
    return body.united(polygon({{x, 0.6}, {x + 0.2, 0.6}, {x - 0.1, 1}})).simplified();
}

QPainterPath rectCallout(double m, int) {
    QPainterPath body;
    body.addRect(QRectF(0, 0, 1, 0.75));
    return callout(body, m);
}

QPainterPath roundCallout(double m, int) {
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 0, 1, 0.75), 0.15, 0.15);
    return callout(body, m);
}

QPainterPath ovalCallout(double m, int) {
    QPainterPath body;
    body.addEllipse(QRectF(0, 0, 1, 0.75));
    return callout(body, m);
}

// The six outer puffs are listed in order around the middle. This order matters because their
// centres also form the polygon below.
QPainterPath cloud(double m, int) {
    // Six puffs around the middle, then the middle one.
    static constexpr std::array<std::array<double, 3>, 7> puffs{{{0.25, 0.55, 0.22},
                                                                 {0.42, 0.35, 0.25},
                                                                 {0.65, 0.33, 0.22},
                                                                 {0.8, 0.55, 0.2},
                                                                 {0.6, 0.7, 0.22},
                                                                 {0.35, 0.72, 0.2},
                                                                 {0.5, 0.52, 0.25}}};
    // Shrunken puffs leave gaps between them; what lies between the centres
    // around the middle stays cloud.
    QPolygonF middle;
    // The polygon through the six outer centres fills the middle. At m = 1 the puffs shrink to 70
    // % and no longer overlap there, and without it the cloud would show a hole.
    for (int i = 0; i < 6; ++i)
        middle << QPointF(puffs[i][0], puffs[i][1]);
    QPainterPath path;
    path.addPolygon(middle);
    path.closeSubpath();
    for (const auto &p : puffs) {
        // Each puff is an ellipse 10 % taller than wide. For example, the first puff at m = 0 has
        // r = 0.22 and spans x 0.03 to 0.47.
        const double r = p[2] * (1 - 0.3 * m);
        QPainterPath puff;
        puff.addEllipse(QPointF(p[0], p[1]), r, r * 1.1);
        path = path.united(puff);
    }
    return path.simplified();
}

QPainterPath cloudCallout(double m, int) {
    // The cloud itself stays at modifier 0. m only slides the two thought bubbles right by up to
    // 0.3 (x from 0.15 and 0.25).
    QPainterPath path = cloud(0, 0);
    for (const auto &[x, y, r] :
         {std::array{0.15 + 0.3 * m, 0.9, 0.05}, std::array{0.25 + 0.3 * m, 0.85, 0.07}}) {
        QPainterPath bubble;
        bubble.addEllipse(QPointF(x, y), r, r);
        path = path.united(bubble);
    }
    return path;
}

QPainterPath heart(double m, int) {
    // The notch between the lobes dips from y = 0.25 (m = 0) to y = 0.4 (m = 1). The four cubics
    // run from the notch over the left lobe, down to the tip at (0.5, 1), up the right side and
    // back to the notch.
    const double dip = 0.25 + 0.15 * m;
    QPainterPath path(QPointF(0.5, dip));
    path.cubicTo(0.5, 0, 0, 0, 0, 0.3);
    path.cubicTo(0, 0.6, 0.35, 0.8, 0.5, 1);
    path.cubicTo(0.65, 0.8, 1, 0.6, 1, 0.3);
    path.cubicTo(1, 0, 0.5, 0, 0.5, dip);
    path.closeSubpath();
    return path;
}

// A same-size circle shifted right by 0.25 to 0.65 is cut away, leaving a crescent on the left
// that grows thicker as m rises.
QPainterPath moon(double m, int) {
    QPainterPath outer, inner;
    outer.addEllipse(QRectF(0, 0, 1, 1));
    inner.addEllipse(QRectF(0.25 + 0.4 * m, 0, 1, 1));
    return outer.subtracted(inner);
}

QPainterPath lightning(double m, int) {
    // z shifts the two inner corners of the bolt apart horizontally by up to 0.1, which makes the
    // zigzag wider.
    const double z = 0.1 * m;
    return polygon({{0.4, 0},
                    {0.75, 0},
                    {0.55 - z, 0.38},
                    {0.8, 0.38},
                    {0.25, 1},
                    {0.42 + z, 0.55},
                    {0.2, 0.55}});
}

QPainterPath teardrop(double m, int) {
    // The pointed corner starts at (1, 0) and moves in to (0.8, 0.2) at m = 1. The arc starts at 3
    // o'clock with a negative sweep, which runs clockwise on screen. After 270 degrees it ends at
    // the top (0.5, 0), and closing the path runs back to the point.
    QPainterPath path(QPointF(1 - 0.2 * m, 0.2 * m));
    path.lineTo(1 - 0.2 * m, 0.5);
    path.arcTo(QRectF(0, 0, 1, 1), 0, -270);
    path.closeSubpath();
    return path;
}

// The cap's height, 0.15 to 0.4. cylinder and cylinderRim both use it so the rim lies on the
// outline.
double cylinderCap(double m) {
    return 0.15 + 0.25 * m;
}

QPainterPath cylinder(double m, int) {
    const double cap = cylinderCap(m);
    // Starting at 9 o'clock, the first arc sweeps −180 degrees over the far (upper) half of the
    // top ellipse. The line runs down the right side. The second arc runs along the lower half of
    // the bottom ellipse. Closing the path draws the left side.
    QPainterPath path(QPointF(0, cap / 2));
    path.arcTo(QRectF(0, 0, 1, cap), 180, -180);
    path.lineTo(1, 1 - cap / 2);
    path.arcTo(QRectF(0, 1 - cap, 1, cap), 0, -180);
    path.closeSubpath();
    return path;
}

// The near rim of the top.
QPainterPath cylinderRim(double m, int) {
    // arcMoveTo jumps to 9 o'clock without drawing. The +180 degree sweep then passes 6 o'clock,
    // tracing the lower (near) half of the top ellipse as an open stroke.
    const QRectF top(0, 0, 1, cylinderCap(m));
    QPainterPath path;
    path.arcMoveTo(top, 180);
    path.arcTo(top, 180, 180);
    return path;
}

// The depth of the top and side faces, 0.2 to 0.4. cube and cubeEdges both use it.
double cubeDepth(double m) {
    return 0.2 + 0.2 * m;
}

QPainterPath cube(double m, int) {
    const double d = cubeDepth(m);
    // The front face is the square from (0, d) to (1 − d, 1). The top-left and bottom-right
    // corners are cut off where the top and side faces slope back.
    return polygon({{0, d}, {d, 0}, {1, 0}, {1, 1 - d}, {1 - d, 1}, {0, 1}});
}

// The edges between the front, top and side faces.
QPainterPath cubeEdges(double m, int) {
    // Two edges leave the front face's top-right corner (1 − d, d), one from the left and one up
    // to the back corner. A separate subpath then draws the front face's right edge down to the
    // bottom.
    const double d = cubeDepth(m);
    QPainterPath path(QPointF(0, d));
    path.lineTo(1 - d, d);
    path.lineTo(1, 0);
    path.moveTo(1 - d, d);
    path.lineTo(1 - d, 1);
    return path;
}

QPainterPath plaque(double m, int) {
    // Each corner loses a quarter disc of radius 0.1 to 0.35, centred on the corner itself.
    const double r = 0.1 + 0.25 * m;
    QPainterPath path;
    path.addRect(QRectF(0, 0, 1, 1));
    for (const QPointF c : {QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1)}) {
        QPainterPath bite;
        bite.addEllipse(c, r, r);
        path = path.subtracted(bite);
    }
    return path;
}

// The outline is a plain square whatever m is. The modifier only moves the lines from bevelEdges.
QPainterPath bevel(double, int) {
    return rectangle(0, 0);
}

// The face in the middle and the corners of the slopes around it.
QPainterPath bevelEdges(double m, int) {
    // The top face is inset by t on each side, from 0.1 to 0.35. Each diagonal joins an outer
    // corner to the matching corner of that face.
    const double t = 0.1 + 0.25 * m;
    QPainterPath path;
    path.addRect(QRectF(t, t, 1 - 2 * t, 1 - 2 * t));
    for (const auto &[a, b] :
         {std::pair{QPointF(0, 0), QPointF(t, t)}, std::pair{QPointF(1, 0), QPointF(1 - t, t)},
          std::pair{QPointF(1, 1), QPointF(1 - t, 1 - t)},
          std::pair{QPointF(0, 1), QPointF(t, 1 - t)}}) {
        path.moveTo(a);
        path.lineTo(b);
    }
    return path;
}

QPainterPath pie(double m, int) {
    QPainterPath path(QPointF(0.5, 0.5));
    // The gap g = 30 + 150m degrees, so the slice covers 330 degrees at m = 0 and 180 degrees at m
    // = 1. The arc starts at 270 − g/2 degrees, counted anticlockwise from 3 o'clock, and starting
    // at the centre makes the two radii part of the outline.
    path.arcTo(QRectF(0, 0, 1, 1), 90 - (30 + 150 * m) / 2 + 180, 360 - (30 + 150 * m));
    path.closeSubpath();
    return path;
}

QPainterPath chord(double m, int) {
    QPainterPath path;
    // The sweep is 180 + 180m degrees starting at 45 − 90m. At m = 0 this is a half disc cut along
    // a diagonal. At m = 1 the sweep is 360 degrees, a full disc, and the closing chord has no
    // length.
    path.arcMoveTo(QRectF(0, 0, 1, 1), 45 - 90 * m);
    path.arcTo(QRectF(0, 0, 1, 1), 45 - 90 * m, 270 + 180 * m - 90);
    path.closeSubpath();
    return path;
}

QPainterPath blockArc(double m, int) {
    // t is the band thickness, 0.15 to 0.4. The upper half disc (from the centre, out to 3
    // o'clock, over to 9 o'clock) minus a circle inset by t leaves an arch.
    const double t = 0.15 + 0.25 * m;
    QPainterPath outer, inner;
    outer.moveTo(0.5, 0.5);
    outer.arcTo(QRectF(0, 0, 1, 1), 0, 180);
    outer.closeSubpath();
    inner.addEllipse(QRectF(t, t, 1 - 2 * t, 1 - 2 * t));
    return outer.subtracted(inner);
}

QPainterPath noSymbol(double m, int) {
    const double t = 0.1 + 0.15 * m;
    // The ring's modifier is chosen so its thickness, 0.12 + 0.3 × modifier, equals t. For
    // example, at m = 0, t = 0.1 and the modifier passed is about −0.067, which ring accepts
    // unclamped. The bar spans x 0.1 to 0.9 and is t tall, turned 45 degrees about the centre
    // before uniting.
    QPainterPath path = ring(t / 0.3 - 0.4, 0);
    QPainterPath bar;
    bar.addRect(QRectF(0.1, 0.5 - t / 2, 0.8, t));
    return path.united(QTransform().translate(0.5, 0.5).rotate(45).translate(-0.5, -0.5).map(bar));
}

// Eyes and mouth are holes: the path fills odd-even.
QPainterPath smiley(double m, int) {
    QPainterPath path;
    path.addEllipse(QRectF(0, 0, 1, 1));
    path.addEllipse(QRectF(0.28, 0.25, 0.12, 0.15));
    path.addEllipse(QRectF(0.6, 0.25, 0.12, 0.15));
    // curve is the control point of the mouth's lower edge, from 0.85 down to 0.6, so m flattens
    // the smile. The upper edge's control sits 0.08 higher, which closes the mouth into a
    // crescent.
    const double curve = 0.85 - 0.25 * m;
    path.moveTo(0.25, 0.62);
    path.quadTo(0.5, curve, 0.75, 0.62);
    path.quadTo(0.5, curve - 0.08, 0.25, 0.62);
    path.closeSubpath();
    return path;
}

QPainterPath sun(double m, int n) {
    QPainterPath path;
    path.addEllipse(QRectF(0.25, 0.25, 0.5, 0.5));
    // The disc has radius 0.25. Each ray is a triangle whose base sits at radius 0.3, ±0.12 rad,
    // with its tip at 0.35 to 0.5, so the rays stand apart from the disc.
    const double len = 0.35 + 0.15 * m;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n;
        path.addPolygon(QPolygonF{around(a - 0.12, 0.3), around(a, len), around(a + 0.12, 0.3)});
        path.closeSubpath();
    }
    return path.simplified();
}

QPainterPath gear(double m, int n) {
    // w is a quarter of the tooth pitch (2π/n). Each tooth has two root points at ±1.2w, depth
    // 0.08 to 0.2 below the rim, and two tip points at ±0.6w on the rim. The central disc of
    // radius 0.12 is a hole under odd-even fill.
    const double depth = 0.08 + 0.12 * m;
    QPolygonF points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n, w = pi / n / 2;
        points << around(a - w * 1.2, 0.5 - depth) << around(a - w * 0.6, 0.5)
               << around(a + w * 0.6, 0.5) << around(a + w * 1.2, 0.5 - depth);
    }
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    path.addEllipse(QPointF(0.5, 0.5), 0.12, 0.12);
    return path;
}

QPainterPath flower(double m, int n) {
    QPainterPath path;
    // Petals of radius r (0.15 to 0.25) are centred 0.5 − r from the middle, so they just reach
    // the unit circle. The centre disc's radius reaches the petal centres. For example, n = 5 and
    // m = 0 put the centres at radius 0.35.
    const double r = 0.15 + 0.1 * m;
    for (int i = 0; i < n; ++i) {
        const QPointF c = around(2 * pi * i / n, 0.5 - r);
        QPainterPath petal;
        petal.addEllipse(c, r, r);
        path = path.united(petal);
    }
    QPainterPath middle;
    middle.addEllipse(QPointF(0.5, 0.5), 0.5 - r, 0.5 - r);
    return path.united(middle).simplified();
}

QPainterPath wave(double m, int n) {
    // amp is 0.08 to 0.2. The top edge is n cubics, each 1/n wide, with control points alternating
    // above and below the line y = amp. The bottom edge runs back the same way along y = 1 − amp,
    // so the band keeps an even thickness.
    const double amp = 0.08 + 0.12 * m;
    QPainterPath path(QPointF(0, amp));
    for (int i = 0; i < n; ++i)
        path.cubicTo((i + 0.33) / n, amp * (i % 2 ? 3 : -1), (i + 0.66) / n, amp * (i % 2 ? -1 : 3),
                     double(i + 1) / n, amp);
    path.lineTo(1, 1 - amp);
    for (int i = n; i > 0; --i)
        path.cubicTo((i - 0.33) / n, 1 - amp * (i % 2 ? -1 : 3), (i - 0.66) / n,
                     1 - amp * (i % 2 ? 3 : -1), double(i - 1) / n, 1 - amp);
    path.closeSubpath();
    return path;
}

QPainterPath tab(double m, int) {
    // Only the top corners are rounded, by quadratics whose control point is the corner itself.
    // The radius runs from 0.15 to 0.45.
    const double r = 0.15 + 0.3 * m;
    QPainterPath path(QPointF(0, 1));
    path.lineTo(0, r);
    path.quadTo(0, 0, r, 0);
    path.lineTo(1 - r, 0);
    path.quadTo(1, 0, 1, r);
    path.lineTo(1, 1);
    path.closeSubpath();
    return path;
}

// The fold's size, 0.15 to 0.4. foldedCorner and foldEdges share it so the flap lines meet the
// cut.
double foldSize(double m) {
    return 0.15 + 0.25 * m;
}

QPainterPath foldedCorner(double m, int) {
    const double f = foldSize(m);
    return polygon({{0, 0}, {1, 0}, {1, 1 - f}, {1 - f, 1}, {0, 1}});
}

// The folded flap.
QPainterPath foldEdges(double m, int) {
    const double f = foldSize(m);
    // The two inner edges of the flap, from the cut's upper end across to (1 − f, 1 − f) and down
    // to the cut's lower end.
    QPainterPath path(QPointF(1, 1 - f));
    path.lineTo(1 - f, 1 - f);
    path.lineTo(1 - f, 1);
    return path;
}

QPainterPath roundDiagonal(double m, int) {
    // The top-left and bottom-right corners are rounded with radius 0.2 to 0.5. The path ends at
    // its starting point, so filling needs no closeSubpath.
    const double r = 0.2 + 0.3 * m;
    QPainterPath path(QPointF(r, 0));
    path.lineTo(1, 0);
    path.lineTo(1, 1 - r);
    path.quadTo(1, 1, 1 - r, 1);
    path.lineTo(0, 1);
    path.lineTo(0, r);
    path.quadTo(0, 0, r, 0);
    return path;
}

QPainterPath semicircle(double m, int) {
    // The dome's sides rise from the bottom corners. m lowers their first control point from y = 0
    // to 0.45, which makes the sides rise more steeply.
    QPainterPath path(QPointF(0, 1));
    path.cubicTo(0, 0.45 * m, 0.22, 0, 0.5, 0);
    path.cubicTo(0.78, 0, 1, 0.45 * m, 1, 1);
    path.closeSubpath();
    return path;
}

QPainterPath lens(double m, int) {
    // A quadratic's midpoint lies halfway to its control point, so the lens is bulge tall. That is
    // 0.6 (y 0.2 to 0.8) at m = 0 and the full height at m = 1.
    const double bulge = 0.6 + 0.4 * m;
    QPainterPath path(QPointF(0, 0.5));
    path.quadTo(0.5, 0.5 - bulge, 1, 0.5);
    path.quadTo(0.5, 0.5 + bulge, 0, 0.5);
    return path;
}

QPainterPath shield(double m, int) {
    // The straight sides end at 1 − depth (0.6 down to 0.3). Two quadratics then meet at the point
    // (0.5, 1).
    const double depth = 0.4 + 0.3 * m;
    QPainterPath path(QPointF(0, 0));
    path.lineTo(1, 0);
    path.lineTo(1, 1 - depth);
    path.quadTo(1, 0.85, 0.5, 1);
    path.quadTo(0, 0.85, 0, 1 - depth);
    path.closeSubpath();
    return path;
}

QPainterPath tag(double m, int) {
    // The point is 0.2 to 0.5 deep. The small disc at its base becomes a hole under odd-even fill.
    const double p = 0.2 + 0.3 * m;
    QPainterPath path = polygon({{0, 0}, {1 - p, 0}, {1, 0.5}, {1 - p, 1}, {0, 1}});
    path.addEllipse(QPointF(1 - p, 0.5), 0.05, 0.05);
    return path;
}

QPainterPath diagonalCross(double m, int) {
    // The cross is scaled 1.3 times and turned 45 degrees about the centre so its arms run past
    // the corners. Intersecting it with the unit square trims them back to the outline.
    return QTransform()
        .translate(0.5, 0.5)
        .rotate(45)
        .scale(1.3, 1.3)
        .translate(-0.5, -0.5)
        .map(cross(m, 0))
        .intersected(rectangle(0, 0));
}

QPainterPath checkmark(double m, int) {
    // t is the stroke's thickness, 0.12 to 0.22. The outline runs down the short stroke to the
    // bottom vertex at (0.38, 0.95) and back up along the long stroke.
    const double t = 0.12 + 0.1 * m;
    return polygon(
        {{0, 0.55}, {t, 0.55 - t}, {0.38, 0.8 - t}, {1 - t, 0.05}, {1, 0.05 + t}, {0.38, 0.95}});
}

QPainterPath house(double m, int) {
    // The eaves sit at y = 0.3 to 0.6, so m flattens the roof.
    const double roof = 0.3 + 0.3 * m;
    return polygon({{0.5, 0}, {1, roof}, {1, 1}, {0, 1}, {0, roof}});
}

QPainterPath bookmark(double m, int) {
    // The V notch at the bottom is 0.15 to 0.45 deep.
    const double notch = 0.15 + 0.3 * m;
    return polygon({{0, 0}, {1, 0}, {1, 1}, {0.5, 1 - notch}, {0, 1}});
}

QPainterPath sparkle(double m, int) {
    // Each arm's quadratics are controlled by points ±pinch/2 from the centre. A larger value, 0.1
    // up to 0.4, moves these control points outward, so the arms fatten as m grows.
    const double pinch = 0.1 + 0.3 * m;
    QPainterPath path(QPointF(0.5, 0));
    path.quadTo(0.5 + pinch / 2, 0.5 - pinch / 2, 1, 0.5);
    path.quadTo(0.5 + pinch / 2, 0.5 + pinch / 2, 0.5, 1);
    path.quadTo(0.5 - pinch / 2, 0.5 + pinch / 2, 0, 0.5);
    path.quadTo(0.5 - pinch / 2, 0.5 - pinch / 2, 0.5, 0);
    return path;
}

QPainterPath egg(double m, int) {
    // The top's control points spread 0.45 to 0.25 either side of the middle, so m narrows the
    // top. The widest part stays at y = 0.65.
    const double top = 0.45 - 0.2 * m;
    QPainterPath path(QPointF(0.5, 0));
    path.cubicTo(0.5 + top, 0, 1, 0.55, 1, 0.65);
    path.cubicTo(1, 0.9, 0.75, 1, 0.5, 1);
    path.cubicTo(0.25, 1, 0, 0.9, 0, 0.65);
    path.cubicTo(0, 0.55, 0.5 - top, 0, 0.5, 0);
    return path;
}

QPainterPath kite(double m, int) {
    // The cross-bar sits at y = 0.3 to 0.6. Unlike diamond, it starts above the middle.
    const double y = 0.3 + 0.3 * m;
    return polygon({{0.5, 0}, {1, y}, {0.5, 1}, {0, y}});
}

QPainterPath roundedTriangle(double m, int) {
    QPainterPath path;
    // Each corner is a quadratic with the corner as control. Its size r is 0.05 to 0.2, and the
    // bottom corners span 2r along the base.
    const double r = 0.05 + 0.15 * m;
    path.moveTo(0.5 - r, r);
    path.quadTo(0.5, 0, 0.5 + r, r);
    path.lineTo(1 - r / 2, 1 - r);
    path.quadTo(1, 1, 1 - r * 2, 1);
    path.lineTo(r * 2, 1);
    path.quadTo(0, 1, r / 2, 1 - r);
    path.closeSubpath();
    return path;
}

QPainterPath ellipseFrame(double m, int) {
    // The same outline as ring. Only the catalogue entry differs, carrying no natural ratio.
    return ring(m, 0);
}

QPainterPath roundedStar(double m, int n) {
    // The valley control points sit at 0.6 × inner, with inner from 0.3 down to 0.15. Each
    // quadratic runs from one tip at radius 0.5 to the next, starting at the top.
    const double inner = 0.25 * (1 - 0.6 * m) + 0.05;
    QPainterPath path(around(0, 0.5));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n;
        path.quadTo(around(a + pi / n, inner * 0.6), around(a + 2 * pi / n, 0.5));
    }
    path.closeSubpath();
    return path;
}

QPainterPath lemniscate(double m, int) {
    // This is the lemniscate of Bernoulli across the full width. Its vertical extent, about ±0.354
    // before scaling, is multiplied by a thickness of 0.6 to 1.0, so at m = 0 the curve spans y
    // 0.29 to 0.71.
    const double thickness = 0.6 + 0.4 * m;
    QPainterPath path;
    constexpr int kSteps = 96;
    for (int i = 0; i <= kSteps; ++i) {
        const double t = 2 * pi * i / kSteps;
        const double d = 1 + std::sin(t) * std::sin(t);
        const QPointF p(0.5 + 0.5 * std::cos(t) / d,
                        0.5 + thickness * std::sin(t) * std::cos(t) / d);
        i == 0 ? path.moveTo(p) : path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Orientations are applied about the unit square's centre before the shape is stretched to its
// box.
enum Turn { asIs, mirrorX, mirrorY, turnLeft, turnRight };

// One catalogue row. n is passed to the family as its count, and families that ignore it get 0.
// ratio 0 means the shape has no natural proportions. lines, when set, draws with the same m and n
// as the outline.
struct Entry {
    const char *name;
    Family family;
    int n;
    double ratio; // natural width / height, 0 = none
    Turn turn;
    // Lines inside the outline, such as the edges between a cube's faces.
    Family lines = nullptr;
};

// clang-format off
constexpr std::array<Entry, kShapeCount> kCatalogue{{
    {"矩形", rectangle, 0, 0, asIs},
    {"圆角矩形", roundedRectangle, 0, 0, asIs},
    {"椭圆", ellipse, 0, 0, asIs},
    {"圆形", ellipse, 0, 1, asIs},
    {"正方形", rectangle, 0, 1, asIs},
    {"三角形", triangle, 0, 0, asIs},
    {"直角三角形", rightTriangle, 0, 0, asIs},
    {"菱形", diamond, 0, 0, asIs},
    {"平行四边形", parallelogram, 0, 0, asIs},
    {"梯形", trapezoid, 0, 0, asIs},
    {"正五边形", regularPolygon, 5, 1, asIs},
    {"正六边形", regularPolygon, 6, 1, asIs},
    {"正七边形", regularPolygon, 7, 1, asIs},
    {"正八边形", regularPolygon, 8, 1, asIs},
    {"正十边形", regularPolygon, 10, 1, asIs},
    {"正十二边形", regularPolygon, 12, 1, asIs},
    {"十字形", cross, 0, 1, asIs},
    {"图文框", frame, 0, 0, asIs},
    {"圆环", ring, 0, 1, asIs},
    {"剪去单角的矩形", snipCorner, 0, 0, asIs},
    {"四角星", star, 4, 1, asIs},
    {"五角星", star, 5, 1, asIs},
    {"六角星", star, 6, 1, asIs},
    {"七角星", star, 7, 1, asIs},
    {"八角星", star, 8, 1, asIs},
    {"十角星", star, 10, 1, asIs},
    {"十二角星", star, 12, 1, asIs},
    {"十六角星", star, 16, 1, asIs},
    {"二十四角星", star, 24, 1, asIs},
    {"三十二角星", star, 32, 1, asIs},
    {"三角星", star, 3, 1, asIs},
    {"爆炸形", burst, 12, 1, asIs},
    {"右箭头", arrow, 0, 0, asIs},
    {"左箭头", arrow, 0, 0, mirrorX},
    {"上箭头", arrow, 0, 0, turnLeft},
    {"下箭头", arrow, 0, 0, turnRight},
    {"左右箭头", doubleArrow, 0, 0, asIs},
    {"上下箭头", doubleArrow, 0, 0, turnLeft},
    {"十字箭头", quadArrow, 0, 1, asIs},
    {"右燕尾形", chevron, 0, 0, asIs},
    {"左燕尾形", chevron, 0, 0, mirrorX},
    {"右五边形箭头", homePlate, 0, 0, asIs},
    {"左五边形箭头", homePlate, 0, 0, mirrorX},
    {"右燕尾箭头", notchedArrow, 0, 0, asIs},
    {"左燕尾箭头", notchedArrow, 0, 0, mirrorX},
    {"上燕尾形", chevron, 0, 0, turnLeft},
    {"下燕尾形", chevron, 0, 0, turnRight},
    {"上五边形箭头", homePlate, 0, 0, turnLeft},
    {"矩形标注", rectCallout, 0, 0, asIs},
    {"矩形标注（尾部向右）", rectCallout, 0, 0, mirrorX},
    {"圆角矩形标注", roundCallout, 0, 0, asIs},
    {"圆角矩形标注（尾部向右）", roundCallout, 0, 0, mirrorX},
    {"椭圆形标注", ovalCallout, 0, 0, asIs},
    {"椭圆形标注（尾部向右）", ovalCallout, 0, 0, mirrorX},
    {"云形标注", cloudCallout, 0, 0, asIs},
    {"云形标注（尾部向右）", cloudCallout, 0, 0, mirrorX},
    {"心形", heart, 0, 1, asIs},
    {"新月形", moon, 0, 0, asIs},
    {"闪电形", lightning, 0, 0, asIs},
    {"云形", cloud, 0, 0, asIs},
    {"泪滴形", teardrop, 0, 1, asIs},
    {"圆柱形", cylinder, 0, 0, asIs, cylinderRim},
    {"立方体", cube, 0, 0, asIs, cubeEdges},
    {"缺角矩形", plaque, 0, 0, asIs},
    {"棱台", bevel, 0, 0, asIs, bevelEdges},
    {"饼形", pie, 0, 1, asIs},
    {"弦形", chord, 0, 1, asIs},
    {"空心弧", blockArc, 0, 1, asIs},
    {"禁止符", noSymbol, 0, 1, asIs},
    {"笑脸", smiley, 0, 1, asIs},
    {"太阳形", sun, 12, 1, asIs},
    {"八齿齿轮", gear, 8, 1, asIs},
    {"十二齿齿轮", gear, 12, 1, asIs},
    {"五瓣花", flower, 5, 1, asIs},
    {"八瓣花", flower, 8, 1, asIs},
    {"波形", wave, 2, 0, asIs},
    {"双波形", wave, 4, 0, asIs},
    {"圆顶角矩形", tab, 0, 0, asIs},
    {"折角形", foldedCorner, 0, 0, asIs, foldEdges},
    {"对角圆角矩形", roundDiagonal, 0, 0, asIs},
    {"剪去四角的矩形", snipCorners, 0, 0, asIs},
    {"半圆形", semicircle, 0, 2, asIs},
    {"透镜形", lens, 0, 0, asIs},
    {"盾形", shield, 0, 0, asIs},
    {"标签形", tag, 0, 0, asIs},
    {"斜十字形", diagonalCross, 0, 1, asIs},
    {"对勾", checkmark, 0, 1, asIs},
    {"房屋形", house, 0, 0, asIs},
    {"书签形", bookmark, 0, 0, asIs},
    {"倒三角形", triangle, 0, 0, mirrorY},
    {"平顶六边形", regularPolygon, 6, 1, turnRight},
    {"闪光形", sparkle, 0, 1, asIs},
    {"左斜平行四边形", parallelogram, 0, 0, mirrorX},
    {"倒梯形", trapezoid, 0, 0, mirrorY},
    {"蛋形", egg, 0, 0, asIs},
    {"筝形", kite, 0, 0, asIs},
    {"圆角三角形", roundedTriangle, 0, 0, asIs},
    {"椭圆形框", ellipseFrame, 0, 0, asIs},
    {"圆角星形", roundedStar, 5, 1, asIs},
    {"无穷符号", lemniscate, 0, 2, asIs},
}};
// clang-format on

const Entry &entry(int shape) {
    // Shapes outside 0 to kShapeCount − 1 fall back to the first entry. For example, −1 and
    // kShapeCount both give entry 0.
    return kCatalogue[shape >= 0 && shape < kShapeCount ? shape : 0];
}

// The transform moves to the centre, flips or turns, and moves back. For example, mirrorX maps x
// to 1 − x. turnRight rotates clockwise on screen, taking (0.5, 0) to (1, 0.5), so the right arrow
// turned right points down.
QTransform orientation(Turn turn) {
    QTransform t;
    t.translate(0.5, 0.5);
    switch (turn) {
    case asIs:
        break;
    case mirrorX:
        t.scale(-1, 1);
        break;
    case mirrorY:
        t.scale(1, -1);
        break;
    case turnLeft:
        t.rotate(-90);
        break;
    case turnRight:
        t.rotate(90);
        break;
    }
    return t.translate(-0.5, -0.5);
}

// The unit square onto `box`, with the entry's orientation.
QTransform placement(const Entry &e, const QRectF &box) {
    // QTransform multiplies left to right in the order applied, so the orientation acts in the
    // unit square first and the box scaling comes after. A turned shape therefore still fills the
    // box. For example, box (10, 20, 200, 100) takes unit point (1, 0.5) to (210, 70).
    QTransform toBox;
    toBox.translate(box.x(), box.y());
    toBox.scale(box.width(), box.height());
    return orientation(e.turn) * toBox;
}

// Out-of-range modifiers are clamped: 150 gives 1.0 and −5 gives 0.0.
double modifierValue(int modifier) {
    return std::clamp(modifier, 0, 100) / 100.0;
}

} // namespace

// The family draws in the unit square at the entry's count, and placement then orients it and
// stretches it over box.
QPainterPath IEShapePath(int shape, const QRectF &box, int modifier) {
    const Entry &e = entry(shape);
    return placement(e, box).map(e.family(modifierValue(modifier), e.n));
}

// Shapes without a lines function return an empty path, so callers can stroke the result
// unconditionally.
QPainterPath IEShapeLines(int shape, const QRectF &box, int modifier) {
    const Entry &e = entry(shape);
    if (!e.lines)
        return {};
    return placement(e, box).map(e.lines(modifierValue(modifier), e.n));
}

// The catalogue names are stored as UTF-8 literals, and out-of-range shapes get entry 0's name.
QString IEShapeName(int shape) {
    return QString::fromUtf8(entry(shape).name);
}

// 0 means the shape has no natural ratio. Otherwise it is width over height, such as 2 for the
// semicircle.
double IEShapeNaturalRatio(int shape) {
    return entry(shape).ratio;
}

} // namespace tvx::layers
