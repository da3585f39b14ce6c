// Lanczos-3 resampling of pictures drawn at another scale than their own:
// separable, columns first, in premultiplied floating point, computed only for
// the part of the target that is shown.

#include "ieresample.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tvx::layers {

namespace {

// Each output sample is made from input samples up to three (scaled) samples away on each side.
constexpr int kLanczosLobes = 3;

// Lanczos-3 kernel, sinc(t)·sinc(t/3): 1 at t = 0, where the formula would divide by zero, and 0
// from three samples out.
double lanczosWeight(double t) {
    t = std::abs(t);
    if (t < 1e-9)
        return 1.0;
    if (t >= kLanczosLobes)
        return 0.0;
    const double pt = std::numbers::pi * t;
    return kLanczosLobes * std::sin(pt) * std::sin(pt / kLanczosLobes) / (pt * pt);
}

// The input samples that make output samples begin to end - 1 of a line
// scaled from `from` to `to` samples: the first one and their weights.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// centre maps an output sample's middle into input coordinates. Shrinking 100 to 50 gives ratio 2,
// stretch 2, reach 6; output 0 has centre 0.5, so inputs -5 to 6 are wanted, cut to 0 to 6.
// Enlarging 50 to 100 gives ratio 0.5 and reach 3; output 0 has centre -0.25 and uses inputs 0 to
// 2.
std::vector<Taps> lanczosTaps(int from, int to, int begin, int end) {
    const double ratio = double(from) / to;
    const double stretch = std::max(1.0, ratio); // shrinking widens the filter
    const double reach = kLanczosLobes * stretch;
    std::vector<Taps> taps;
    taps.reserve(size_t(end - begin));
    for (int x = begin; x < end; ++x) {
        const double centre = (x + 0.5) * ratio - 0.5;
        const int lo = std::clamp(int(std::ceil(centre - reach)), 0, from - 1);
        const int hi = std::clamp(int(std::floor(centre + reach)), lo, from - 1);
        Taps t{lo, {}};
        double sum = 0;
        for (int i = lo; i <= hi; ++i) {
            const double w = lanczosWeight((i - centre) / stretch);
            t.weights.push_back(float(w));
            sum += w;
        }
        // Weights are scaled to sum to 1, so taps cut at the picture's edge keep the brightness.
        for (float &w : t.weights)
            w = float(w / sum);
        taps.push_back(std::move(t));
    }
    return taps;
}

// Part `part` of a picture scaled to `size`, through a Lanczos-3 filter,
// columns first.
QImage lanczos(const QImage &picture, const QSize &size, const QRect &part) {
    const QImage src = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::vector<Taps> columns =
        lanczosTaps(src.width(), size.width(), part.left(), part.right() + 1);
    const std::vector<Taps> rows =
        lanczosTaps(src.height(), size.height(), part.top(), part.bottom() + 1);
    // lo and hi only grow with the output row, so the first and last rows' taps bound every input
    // row the vertical pass reads; only these rows are filtered across.
    const int top = rows.front().first;
    const int bottom = rows.back().first + int(rows.back().weights.size());
    const size_t w = size_t(part.width());
    // The horizontally filtered rows top to bottom - 1, four floats (a, r, g, b) per shown column,
    // kept unrounded for the second pass.
    std::vector<float> across(w * size_t(bottom - top) * 4);
    for (int y = top; y < bottom; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        float *out = &across[size_t(y - top) * w * 4];
        for (size_t x = 0; x < w; ++x) {
            const Taps &t = columns[x];
            float a = 0, r = 0, g = 0, b = 0;
            for (size_t k = 0; k < t.weights.size(); ++k) {
                // columns[x] belongs to output column part.left() + x; t.first is already a source
                // column.
                const QRgb p = line[t.first + int(k)];
                const float f = t.weights[k];
                a += f * float(qAlpha(p));
                r += f * float(qRed(p));
                g += f * float(qGreen(p));
                b += f * float(qBlue(p));
            }
            out[4 * x] = a;
            out[4 * x + 1] = r;
            out[4 * x + 2] = g;
            out[4 * x + 3] = b;
        }
    }
    // The second pass weights the filtered rows for each shown output row.
    QImage result(part.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<float> sum(w * 4);
    for (int y = 0; y < part.height(); ++y) {
        const Taps &t = rows[size_t(y)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const float *in = &across[size_t(t.first + int(k) - top) * w * 4];
            const float f = t.weights[k];
            for (size_t i = 0; i < w * 4; ++i)
                sum[i] += f * in[i];
        }
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (size_t x = 0; x < w; ++x) {
            // Negative lobes can overshoot: alpha is held to 0–255 and each colour to at most
            // alpha, as premultiplied pixels need.
            const int a = std::clamp(int(std::lround(sum[4 * x])), 0, 255);
            const auto channel = [&](size_t i) {
                return std::clamp(int(std::lround(sum[4 * x + i])), 0, a);
            };
            line[x] = qRgba(channel(1), channel(2), channel(3), a);
        }
    }
    return result;
}

} // namespace

// box is the picture's place in device pixels; only its overlap with the device is resampled.
void IEDrawResampled(QPainter &painter, const QImage &picture, const QRect &box) {
    const QRect shown = box & QRect(0, 0, painter.device()->width(), painter.device()->height());
    if (shown.isEmpty())
        return;
    painter.save();
    // box and shown are in device pixels, so the layer's scaling must not apply again.
    painter.resetTransform();
    painter.drawImage(shown.topLeft(),
                      lanczos(picture, box.size(), shown.translated(-box.topLeft())));
    painter.restore();
}

} // namespace tvx::layers
