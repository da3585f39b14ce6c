#pragma once

#include "frameview.h"

#include <cstdint>

namespace tvx::capture {

// BGRX to YUV 4:2:0 (BT.601, limited range, each chroma sample the mean of its
// 2x2 pixels), for even widths and heights. Why not swscale: at 1920x1080 its
// general path costs 4.7 ms a frame, this one 1.7 ms, a tenth of a CPU at
// 25 frames per second. The build compiles it with -O3 and an AVX2 variant
// chosen at run time.
void bgrxToYuv420p(const FrameView &frame, uint8_t *y, int yStride, uint8_t *u, int uStride,
                   uint8_t *v, int vStride);

} // namespace tvx::capture
