/*
 * Draws a picture button that swaps to its hover picture while the pointer is over it, centres
 * that picture in whatever size the widget is given, and adds the style's focus frame while it has
 * keyboard focus. startPicture paints the ring-and-red-dot pictures for such a button at any
 * square size, one set of colours for normal and one for hover.
 */
#include "hoverimage.h"

#include <QKeyEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QStyleOptionFocusRect>

namespace tvx::recorder {

THoverImage::THoverImage(const QPixmap &normal, const QPixmap &hover, const QString &accessibleName,
                         QWidget *parent)
    : QAbstractButton(parent), normal_(normal), hover_(hover) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    // Without WA_Hover no repaint follows the pointer entering or leaving, so paintEvent's
    // underMouse() choice would only show after some unrelated repaint.
    setAttribute(Qt::WA_Hover);
}

QSize THoverImage::sizeHint() const {
    // Logical size: a pixmap 96 physical pixels wide with a device pixel ratio of 2 asks for 48.
    return normal_.deviceIndependentSize().toSize();
}

void THoverImage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QPixmap &picture = underMouse() ? hover_ : normal_;
    const QSize size = picture.deviceIndependentSize().toSize();
    // A 48-wide picture in a 60-wide widget starts at x 6; a widget smaller than the picture gives
    // a negative offset and crops it on both sides.
    painter.drawPixmap(
        QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), picture);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void THoverImage::keyPressEvent(QKeyEvent *event) {
    // Space is the button's own key; Enter presses it too, as on a dialog's button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // animateClick shows the button pressed for a moment and then emits clicked(), as Space
        // does.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QPixmap startPicture(int size, bool hover) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The 4-pixel margin keeps the 2-pixel outline's antialiased edge inside the pixmap: size 64
    // gives a 56-wide ring from 4 to 60.
    const QRectF outer(4, 4, size - 8, size - 8);
    QRadialGradient ring(outer.center(), outer.width() / 2);
    ring.setColorAt(0.0, hover ? QColor(255, 255, 255) : QColor(245, 245, 245));
    ring.setColorAt(1.0, hover ? QColor(170, 190, 215) : QColor(150, 160, 175));
    p.setPen(QPen(QColor(90, 100, 115), 2));
    p.setBrush(ring);
    p.drawEllipse(outer);
    // Size 64 gives an inset of 14.08, so the dot is about 27.8 wide and concentric with the ring.
    const qreal inset = size * 0.22;
    const QRectF dot = outer.adjusted(inset, inset, -inset, -inset);
    // The gradient's centre sits up and to the left by a sixth of the dot, giving an off-centre
    // highlight.
    QRadialGradient red(dot.center() - QPointF(dot.width() / 6, dot.height() / 6),
                        dot.width() / 1.5);
    red.setColorAt(0.0, hover ? QColor(255, 120, 110) : QColor(240, 80, 70));
    red.setColorAt(1.0, hover ? QColor(210, 20, 20) : QColor(170, 10, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawEllipse(dot);
    return pm;
}

} // namespace tvx::recorder
