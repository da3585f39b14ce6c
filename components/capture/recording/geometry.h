#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace tvx::capture {

// The frame size used when the chosen monitor's rectangle cannot be obtained.
inline constexpr QSize kFallbackFrameSize{640, 480};

// The rectangle of a monitor in root-window coordinates, clipped to the screen.
// monitor: an index into monitors (server order), or -1 for the smallest
// rectangle holding them all. Without a monitor list (a server without RandR
// 1.5) the whole screen is the one monitor. An index that names no monitor
// gives 640x480 at the origin.
QRect monitorArea(const QList<QRect> &monitors, int monitor, const QSize &screen);

// The rectangle a screen recording copies: monitorArea() with its width and
// height lowered to multiples of 4; empty when the screen is smaller than 4
// pixels.
QRect screenCaptureArea(const QList<QRect> &monitors, int monitor, const QSize &screen);

// Width and height lowered to multiples of 4, as every recorded frame has them.
QSize frameSizeFor(const QSize &size);

} // namespace tvx::capture
