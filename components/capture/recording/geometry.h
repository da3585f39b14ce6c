#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace tvx::capture {

// The frame size used when the chosen monitor's rectangle cannot be obtained.
inline constexpr QSize kFallbackFrameSize{640, 480};

// The rectangle a screen recording copies, in root-window coordinates.
// monitor: an index into monitors (server order), or -1 for the smallest
// rectangle holding them all. An index that names no monitor, or an empty
// list, gives 640x480 at the origin. The result is clipped to the screen and
// its width and height are lowered to multiples of 4; it may be empty when the
// screen is smaller than 4 pixels.
QRect screenCaptureArea(const QList<QRect> &monitors, int monitor, const QSize &screen);

// Width and height lowered to multiples of 4, as every recorded frame has them.
QSize frameSizeFor(const QSize &size);

} // namespace tvx::capture
