#pragma once

#include "frameview.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

namespace tvx::capture {

// BGRX to YUV 4:2:0 (BT.601, limited range, each chroma sample the mean of its
// 2x2 pixels), for even widths and heights. Why not swscale: at 1920x1080 its
// general path costs 4.7 ms a frame; the compiler's vectorised loop 1.7 ms.
// Where the processor has AVX2, 32 pixels of two rows are converted at a time
// with the same integer arithmetic (the same bytes as the loop, which takes
// the columns left over): about 1 ms, bound by reading the 8 MB frame. A
// frame in a file is read in bands of rows that stay in
// the processor's cache: mapping a desktop's 8 MB buffer for every frame
// costs more than converting it. Throws CaptureError when it cannot be read.
void bgrxToYuv420p(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                   uint8_t *v, int vStride);

// A picture laid over frames as they are converted (the watermark), leaving
// the frames as they are: they may be read-only.
class YuvOverlay {
public:
    // picture: ARGB32_Premultiplied, or RGB32 for an opaque one; its top-left
    // corner at `at` in the frame.
    YuvOverlay(const QImage &picture, QPoint at);

    // After bgrxToYuv420p(frame, ...) into the same planes: what it would
    // have given for frame with the picture blended on (blendPremultiplied),
    // by converting again the 2x2 blocks that the picture touches.
    void apply(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride, uint8_t *v,
               int vStride);

private:
    QImage picture_;
    QPoint at_;
    std::vector<uint8_t> blended_;
};

} // namespace tvx::capture
