#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tvx::recorder {

// A picture that acts as a button: a second picture while the mouse is over
// it, a hand cursor, and clicked() on a left click. A button to the keyboard
// and to assistive technology too: it takes the focus, Enter and Space press
// it, and it is offered as a button with the name given, which can be pressed.
class THoverImage : public QAbstractButton {
    Q_OBJECT
public:
    THoverImage(const QPixmap &normal, const QPixmap &hover, const QString &accessibleName,
                QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPixmap normal_;
    QPixmap hover_;
};

// The start picture of the ready panel, drawn at the given size.
QPixmap startPicture(int size, bool hover);

} // namespace tvx::recorder
