#pragma once

#include <cstdint>

namespace tvx::capture {

// A 32-bit frame in memory order B, G, R, X (X11's little-endian 24/32-bit
// visual and QImage::Format_RGB32 alike). Does not own the pixels.
struct FrameView {
    uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row; 0 gives the first row for every row
    // Pixels in shared memory that are read rather than mapped (a desktop's
    // screen-cast buffer): no data, but the file and where its first row is.
    int fd = -1;
    int64_t offset = 0;
};

// Copies `width` pixels from column `left` of `count` rows from row `first`
// on into `to`, rows toStride bytes apart, from memory or from the file.
// Throws CaptureError when the file cannot be read.
void readRows(const FrameView &frame, int first, int count, int left, int width, uint8_t *to,
              int toStride);

// Draws a premultiplied ARGB32 picture (X cursor images, QImage's
// ARGB32_Premultiplied) onto a frame in memory with its top-left corner at (x, y):
// destination = source + destination * (1 - source alpha). Whatever lies
// outside the frame is clipped; the frame's X bytes are left as they are.
void blendPremultiplied(const FrameView &frame, const uint32_t *picture, int width, int height,
                        int strideBytes, int x, int y);

} // namespace tvx::capture
