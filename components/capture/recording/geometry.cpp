#include "geometry.h"

namespace tvx::capture {

QSize frameSizeFor(const QSize &size) {
    return {size.width() - size.width() % 4, size.height() - size.height() % 4};
}

QRect screenCaptureArea(const QList<QRect> &monitors, int monitor, const QSize &screen) {
    QRect area;
    if (monitor == -1) {
        for (const QRect &m : monitors)
            area = area.united(m);
    } else if (monitor >= 0 && monitor < monitors.size()) {
        area = monitors.at(monitor);
    }
    if (area.isEmpty())
        area = QRect(QPoint(0, 0), kFallbackFrameSize);
    area = area.intersected(QRect(QPoint(0, 0), screen));
    if (area.isEmpty())
        return {};
    return {area.topLeft(), frameSizeFor(area.size())};
}

} // namespace tvx::capture
