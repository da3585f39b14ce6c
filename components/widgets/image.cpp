/*
 * Sizes a picture for a label. TImage reapplies the size to the stored original on each new
 * picture and each resize, so scaling losses never add up.
 */
#include "image.h"

QSize tvx::widgets::shownPictureSize(const QSize &picture, const QSize &area, bool proportional) {
    if (!proportional || (picture.width() <= area.width() && picture.height() <= area.height()))
        return picture;
    // For example, 800×400 in a 200×200 area becomes 200×100.
    return picture.scaled(area, Qt::KeepAspectRatio);
}

TImage::TImage(bool proportional, QWidget *parent) : QLabel(parent), proportional_(proportional) {
    setAlignment(Qt::AlignCenter);
}

void TImage::setPicture(const QPixmap &picture) {
    picture_ = picture;
    showPicture();
}

void TImage::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    showPicture();
}

void TImage::showPicture() {
    const QSize size =
        tvx::widgets::shownPictureSize(picture_.size(), contentsRect().size(), proportional_);
    if (picture_.isNull() || size == picture_.size())
        setPixmap(picture_);
    else
        setPixmap(picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
