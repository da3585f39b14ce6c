#pragma once

#include <QImage>
#include <QRect>

class QPainter;

namespace tvx::layers {

// Draws a picture stretched over `box`, in the painter's device pixels,
// through a Lanczos-3 filter from the picture's own pixels. Only the part of
// the box that the device holds is resampled.
void IEDrawResampled(QPainter &painter, const QImage &picture, const QRect &box);

} // namespace tvx::layers
