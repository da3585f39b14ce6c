#pragma once

#include "imageenview.h"

#include <QImage>
#include <QRect>

namespace tvx::layers {

// The soft shadow at a scale, in display pixels.
struct IEShadowSize {
    int offset = 0; // to the right and down
    int radius = 0; // of each blur pass
    int margin = 0; // how far the shadow reaches beyond the box
};

IEShadowSize IEShadowAt(double scale);

// Fades the image's alpha to nothing over `width` pixels at the edges of
// `box`, the layer's box in the image's pixels.
void IEFeather(QImage &image, const QRect &box, double width);

// Puts a soft shadow under a drawing that leaves `shadow.margin` pixels
// around its content for it.
void IEAddShadow(QImage &image, const IEShadowSize &shadow);

// The mask's grey levels (times its alpha) as the alpha of the layer above it;
// nothing shows outside the mask's box. `maskBox` is in the image's pixels.
QImage IEMasked(const QImage &image, const QRect &maskBox, const TIELayer &mask);

} // namespace tvx::layers
