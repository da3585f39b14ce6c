/*
 * Works out the rectangle of a screen that a recording copies, from the monitor list, the chosen
 * monitor and the screen's size.
 */
#include "geometry.h"

namespace tvx::capture {

QSize frameSizeFor(const QSize &size) {
    // Taking away the remainder rounds down; for example, 1366x767 becomes 1364x764.
    return {size.width() - size.width() % 4, size.height() - size.height() % 4};
}

QRect monitorArea(const QList<QRect> &monitors, int monitor, const QSize &screen) {
    const QRect wholeScreen(QPoint(0, 0), screen);
    const QList<QRect> known = monitors.isEmpty() ? QList<QRect>{wholeScreen} : monitors;
    QRect area;
    if (monitor == -1) {
        for (const QRect &m : known)
            area = area.united(m);
    } else if (monitor >= 0 && monitor < known.size()) {
        area = known.at(monitor);
    }
    // This case covers an index that names no monitor, as well as empty monitors; the fallback is
    // still clipped to the screen.
    if (area.isEmpty())
        area = QRect(QPoint(0, 0), kFallbackFrameSize);
    return area.intersected(wholeScreen);
}

QRect screenCaptureArea(const QList<QRect> &monitors, int monitor, const QSize &screen) {
    const QRect area = monitorArea(monitors, monitor, screen);
    if (area.isEmpty())
        return {};
    return {area.topLeft(), frameSizeFor(area.size())};
}

} // namespace tvx::capture
