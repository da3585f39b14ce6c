#pragma once

#include <QLabel>
#include <QPixmap>

// A picture that acts as a button: a second picture while the mouse is over
// it, a hand cursor, and clicked() on a left click.
class THoverImage : public QLabel {
    Q_OBJECT
public:
    THoverImage(const QPixmap &normal, const QPixmap &hover, QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPixmap normal_;
    QPixmap hover_;
};

// The start picture of the ready panel, drawn at the given size.
QPixmap startPicture(int size, bool hover);
