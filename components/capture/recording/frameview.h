#pragma once

#include <cstdint>

namespace tvx::capture {

// A 32-bit frame in memory order B, G, R, X (X11's little-endian 24/32-bit
// visual and QImage::Format_RGB32 alike). Does not own the pixels.
struct FrameView {
    uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
};

// Draws a premultiplied ARGB32 picture (X cursor images, QImage's
// ARGB32_Premultiplied) onto frame with its top-left corner at (x, y):
// destination = source + destination * (1 - source alpha). Whatever lies
// outside the frame is clipped; the frame's X bytes are left as they are.
void blendPremultiplied(const FrameView &frame, const uint32_t *picture, int width, int height,
                        int strideBytes, int x, int y);

} // namespace tvx::capture
