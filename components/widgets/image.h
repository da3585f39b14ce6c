#pragma once

#include <QLabel>
#include <QPixmap>
#include <QSize>

namespace tvx::widgets {

// The size a picture is shown at in an area. Proportional: a picture larger
// than the area is scaled down to fit, keeping its proportions, and a smaller
// one is never enlarged. Otherwise the picture keeps its size.
QSize shownPictureSize(const QSize &picture, const QSize &area, bool proportional);

} // namespace tvx::widgets

// A picture control: one picture, centred in the control (clipped on all sides
// when it is larger and not scaled). UI thread only.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(bool proportional, QWidget *parent = nullptr);

    // The picture as loaded, before any scaling.
    QPixmap Picture() const { return picture_; }
    void setPicture(const QPixmap &picture);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showPicture();

    bool proportional_;
    QPixmap picture_;
};
