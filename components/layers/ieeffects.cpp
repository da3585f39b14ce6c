// Effects applied to a layer's drawing: edge feathering, the soft shadow, and
// a mask layer's grey levels as the alpha of the layer above it.

#include "ieeffects.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tvx::layers {

namespace {

// The soft shadow: a blurred copy of the layer's alpha, this far to the right
// and down, this dark; three box blurs of this radius approach a Gaussian.
// Offset and blur are canvas pixels and grow with the scale.
constexpr int kShadowOffset = 4;
constexpr int kShadowBlurRadius = 2;
constexpr int kShadowBlurPasses = 3;
constexpr double kShadowDarkness = 0.6;

// One box-blur pass over rows (step 1) or columns (step = width) of bytes.
void boxBlur(std::vector<uchar> &values, int count, int length, int stride, int step, int radius) {
    std::vector<int> line(static_cast<size_t>(length));
    const int span = 2 * radius + 1;
    for (int i = 0; i < count; ++i) {
        uchar *base = values.data() + size_t(i) * size_t(stride);
        for (int k = 0; k < length; ++k)
            line[size_t(k)] = base[size_t(k) * size_t(step)];
        int sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += k >= 0 && k < length ? line[size_t(k)] : 0;
        for (int k = 0; k < length; ++k) {
            base[size_t(k) * size_t(step)] = uchar(sum / span);
            const int out = k - radius, in = k + radius + 1;
            sum += (in < length ? line[size_t(in)] : 0) - (out >= 0 ? line[size_t(out)] : 0);
        }
    }
}

} // namespace

IEShadowSize IEShadowAt(double scale) {
    const int offset = std::max(1, int(std::lround(kShadowOffset * scale)));
    const int radius = int(std::lround(kShadowBlurRadius * scale));
    return {offset, radius, offset + radius * kShadowBlurPasses};
}

void IEFeather(QImage &image, const QRect &box, double width) {
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int by = y - box.top();
        const double dy = std::min(by, box.height() - 1 - by) + 0.5;
        for (int x = 0; x < image.width(); ++x) {
            const int bx = x - box.left();
            const double d = std::min(dy, std::min(bx, box.width() - 1 - bx) + 0.5);
            if (d >= width)
                continue;
            const double f = d / width;
            const QRgb p = row[x];
            row[x] =
                qRgba(int(qRed(p) * f), int(qGreen(p) * f), int(qBlue(p) * f), int(qAlpha(p) * f));
        }
    }
}

void IEAddShadow(QImage &image, const IEShadowSize &shadow) {
    const int w = image.width(), h = image.height();
    std::vector<uchar> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = uchar(qAlpha(row[x]));
    }
    for (int pass = 0; pass < kShadowBlurPasses; ++pass) {
        boxBlur(alpha, h, w, w, 1, shadow.radius);
        boxBlur(alpha, w, h, 1, w, shadow.radius);
    }
    // The drawing over its black shadow: only the alpha grows.
    for (int y = shadow.offset; y < h; ++y) {
        const size_t from = size_t(y - shadow.offset) * size_t(w);
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = shadow.offset; x < w; ++x) {
            const int under = int(alpha[from + size_t(x - shadow.offset)] * kShadowDarkness);
            const QRgb p = row[x];
            const int a = qAlpha(p);
            row[x] = qRgba(qRed(p), qGreen(p), qBlue(p), a + (under * (255 - a) + 127) / 255);
        }
    }
}

QImage IEMasked(const QImage &image, const QRect &maskBox, const TIELayer &mask) {
    QImage alpha(image.size(), QImage::Format_ARGB32_Premultiplied);
    alpha.fill(Qt::transparent);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, mask.AntiAlias);
        painter.drawImage(maskBox, mask.Picture);
    }
    for (int y = 0; y < alpha.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(alpha.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) {
            const QRgb p = qUnpremultiply(row[x]);
            row[x] = qPremultiply(qRgba(0, 0, 0, qGray(p) * qAlpha(p) / 255));
        }
    }
    QImage result = image;
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, alpha);
    return result;
}

} // namespace tvx::layers
