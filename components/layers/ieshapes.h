#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tvx::layers {

// The outline of catalogue shape `shape` (0 to 99; others draw as shape 0)
// filling `box`, with its modifier (0 to 100, clamped) applied. Its fill rule
// leaves holes only in shapes that have them (a ring, a frame, a smiley's eyes).
QPainterPath IEShapePath(int shape, const QRectF &box, int modifier);
// Lines drawn with the border inside that outline and never filled, such as
// the edges between a cube's faces; empty for most shapes.
QPainterPath IEShapeLines(int shape, const QRectF &box, int modifier);

} // namespace tvx::layers
