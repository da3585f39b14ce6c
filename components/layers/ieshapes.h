#pragma once

#include <QPainterPath>
#include <QRectF>

// The outline of catalogue shape `shape` (0 to 99; others draw as shape 0)
// filling `box`, with its modifier (0 to 100, clamped) applied.
QPainterPath IEShapePath(int shape, const QRectF &box, int modifier);
