#include "frameview.h"

#include <algorithm>

namespace tvx::capture {

namespace {

// d * (255 - a) / 255 on the two 8-bit channels held in 0x00FF00FF lanes, rounded.
inline uint32_t scaleLanes(uint32_t lanes, uint32_t inverseAlpha) {
    uint32_t t = lanes * inverseAlpha + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

inline uint32_t blendPixel(uint32_t dst, uint32_t src) {
    const uint32_t alpha = src >> 24;
    if (alpha == 0)
        return dst;
    if (alpha == 255)
        return (src & 0x00FFFFFFu) | (dst & 0xFF000000u);
    const uint32_t inverse = 255 - alpha;
    const uint32_t rb = scaleLanes(dst & 0x00FF00FFu, inverse);
    const uint32_t g = scaleLanes((dst >> 8) & 0x000000FFu, inverse) << 8;
    return ((src & 0x00FFFFFFu) + rb + g) | (dst & 0xFF000000u);
}

} // namespace

void blendPremultiplied(const FrameView &frame, const uint32_t *picture, int width, int height,
                        int strideBytes, int x, int y) {
    const int left = std::max(0, -x);
    const int top = std::max(0, -y);
    const int right = std::min(width, frame.width - x);
    const int bottom = std::min(height, frame.height - y);
    if (left >= right || top >= bottom)
        return;
    for (int row = top; row < bottom; ++row) {
        const auto *src =
            reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(picture) +
                                               static_cast<std::ptrdiff_t>(row) * strideBytes);
        auto *dst = reinterpret_cast<uint32_t *>(frame.data + static_cast<std::ptrdiff_t>(y + row) *
                                                                  frame.stride) +
                    x;
        for (int col = left; col < right; ++col)
            dst[col] = blendPixel(dst[col], src[col]);
    }
}

} // namespace tvx::capture
