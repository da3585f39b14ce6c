#include "hoverimage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

THoverImage::THoverImage(const QPixmap &normal, const QPixmap &hover, QWidget *parent)
    : QLabel(parent), normal_(normal), hover_(hover) {
    setPixmap(normal_);
    setCursor(Qt::PointingHandCursor);
}

void THoverImage::enterEvent(QEnterEvent *event) {
    setPixmap(hover_);
    QLabel::enterEvent(event);
}

void THoverImage::leaveEvent(QEvent *event) {
    setPixmap(normal_);
    QLabel::leaveEvent(event);
}

void THoverImage::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

QPixmap startPicture(int size, bool hover) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(4, 4, size - 8, size - 8);
    QRadialGradient ring(outer.center(), outer.width() / 2);
    ring.setColorAt(0.0, hover ? QColor(255, 255, 255) : QColor(245, 245, 245));
    ring.setColorAt(1.0, hover ? QColor(170, 190, 215) : QColor(150, 160, 175));
    p.setPen(QPen(QColor(90, 100, 115), 2));
    p.setBrush(ring);
    p.drawEllipse(outer);
    const qreal inset = size * 0.22;
    const QRectF dot = outer.adjusted(inset, inset, -inset, -inset);
    QRadialGradient red(dot.center() - QPointF(dot.width() / 6, dot.height() / 6),
                        dot.width() / 1.5);
    red.setColorAt(0.0, hover ? QColor(255, 120, 110) : QColor(240, 80, 70));
    red.setColorAt(1.0, hover ? QColor(210, 20, 20) : QColor(170, 10, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(dot);
    return pm;
}
