#include "yuvconvert.h"

#include <QRect>

#include <algorithm>
#include <cstddef>

namespace tvx::capture {

namespace {

// Rows read from a file at a time: 120 KB at 1920 pixels.
constexpr int kBandRows = 16;

__attribute__((target_clones("avx2", "default"))) void convertInMemory(const FrameView &frame,
                                                                       uint8_t *y, int yStride,
                                                                       uint8_t *u, int uStride,
                                                                       uint8_t *v, int vStride) {
    const int width = frame.width;
    for (int row = 0; row + 1 < frame.height; row += 2) {
        const uint8_t *s0 = frame.data + static_cast<ptrdiff_t>(row) * frame.stride;
        const uint8_t *s1 = s0 + frame.stride;
        uint8_t *y0 = y + static_cast<ptrdiff_t>(row) * yStride;
        uint8_t *y1 = y0 + yStride;
        uint8_t *uRow = u + static_cast<ptrdiff_t>(row / 2) * uStride;
        uint8_t *vRow = v + static_cast<ptrdiff_t>(row / 2) * vStride;
        for (int x = 0; x < width; ++x) {
            y0[x] = static_cast<uint8_t>(
                ((66 * s0[4 * x + 2] + 129 * s0[4 * x + 1] + 25 * s0[4 * x] + 128) >> 8) + 16);
            y1[x] = static_cast<uint8_t>(
                ((66 * s1[4 * x + 2] + 129 * s1[4 * x + 1] + 25 * s1[4 * x] + 128) >> 8) + 16);
        }
        for (int x = 0; x < width / 2; ++x) {
            const int b = s0[8 * x] + s0[8 * x + 4] + s1[8 * x] + s1[8 * x + 4];
            const int g = s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5];
            const int r = s0[8 * x + 2] + s0[8 * x + 6] + s1[8 * x + 2] + s1[8 * x + 6];
            uRow[x] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
            vRow[x] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
        }
    }
}

} // namespace

void bgrxToYuv420p(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                   uint8_t *v, int vStride) {
    if (frame.fd < 0) {
        convertInMemory(frame, y, yStride, u, uStride, v, vStride);
        return;
    }
    thread_local std::vector<uint8_t> band;
    // The file's own row stride: each band is one read.
    const int bandStride = frame.stride;
    band.resize(static_cast<size_t>(bandStride) * kBandRows);
    for (int row = 0; row < frame.height; row += kBandRows) {
        const int rows = std::min(kBandRows, frame.height - row);
        readRows(frame, row, rows, 0, frame.width, band.data(), bandStride);
        convertInMemory(FrameView{band.data(), frame.width, rows, bandStride},
                        y + static_cast<ptrdiff_t>(row) * yStride, yStride,
                        u + static_cast<ptrdiff_t>(row / 2) * uStride, uStride,
                        v + static_cast<ptrdiff_t>(row / 2) * vStride, vStride);
    }
}

YuvOverlay::YuvOverlay(const QImage &picture, QPoint at) : picture_(picture), at_(at) {}

void YuvOverlay::apply(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                       uint8_t *v, int vStride) {
    const QRect covered =
        QRect(at_, picture_.size()).intersected(QRect(0, 0, frame.width, frame.height));
    if (covered.isEmpty())
        return;
    // Whole 2x2 blocks: each chroma sample is the mean of one.
    const int left = covered.left() & ~1;
    const int top = covered.top() & ~1;
    const int width = std::min(frame.width, (covered.right() + 2) & ~1) - left;
    const int height = std::min(frame.height, (covered.bottom() + 2) & ~1) - top;
    blended_.resize(static_cast<size_t>(width) * height * 4);
    const FrameView area{blended_.data(), width, height, width * 4};
    readRows(frame, top, height, left, width, area.data, area.stride);
    blendPremultiplied(area, reinterpret_cast<const uint32_t *>(picture_.constBits()),
                       picture_.width(), picture_.height(),
                       static_cast<int>(picture_.bytesPerLine()), at_.x() - left, at_.y() - top);
    bgrxToYuv420p(area, y + static_cast<ptrdiff_t>(top) * yStride + left, yStride,
                  u + static_cast<ptrdiff_t>(top / 2) * uStride + left / 2, uStride,
                  v + static_cast<ptrdiff_t>(top / 2) * vStride + left / 2, vStride);
}

} // namespace tvx::capture
