#include "yuvconvert.h"

#include <cstddef>

namespace tvx::capture {

__attribute__((target_clones("avx2", "default"))) void bgrxToYuv420p(const FrameView &frame,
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

} // namespace tvx::capture
