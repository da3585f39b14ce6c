/*
 * Copies pixel rows out of a 32-bit frame and draws premultiplied pictures onto frames held in
 * memory. readRows takes the rows from memory when the view has no file, and otherwise reads them
 * with pread from the file's offset. blendPremultiplied clips the picture to the frame and blends
 * each remaining pixel with blendPixel.
 */
#include "frameview.h"

#include "captureerror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tvx::capture {

namespace {

// d * (255 - a) / 255 on the two 8-bit channels held in 0x00FF00FF lanes, rounded.
inline uint32_t scaleLanes(uint32_t lanes, uint32_t inverseAlpha) {
    // Each 8-bit lane times at most 255 stays below 2^16, so the two lanes never spill into each
    // other; adding t >> 8 and then shifting by 8 divides by 255. For example, a lane of 255 with
    // inverseAlpha 128 gives 128.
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
    // Green is moved down into the low lane, scaled there, and then shifted back into place.
    const uint32_t g = scaleLanes((dst >> 8) & 0x000000FFu, inverse) << 8;
    // With a premultiplied source, each channel's sum stays within 255, so no carry crosses into
    // the next channel.
    return ((src & 0x00FFFFFFu) + rb + g) | (dst & 0xFF000000u);
}

} // namespace

void readRows(const FrameView &frame, int first, int count, int left, int width, uint8_t *to,
              int toStride) {
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    auto rowAt = [&](int row) { return static_cast<int64_t>(row) * frame.stride + left * 4; };
    // A negative fd means the pixels are in memory at data.
    if (frame.fd < 0) {
        for (int row = 0; row < count; ++row)
            std::memcpy(to + static_cast<ptrdiff_t>(row) * toStride,
                        frame.data + rowAt(first + row), rowBytes);
        return;
    }
    auto read = [&](uint8_t *into, size_t bytes, int64_t at) {
        while (bytes > 0) {
            // The read retries when interrupted; an end of file (0 bytes) is reported as EIO.
            const ssize_t n = pread(frame.fd, into, bytes, frame.offset + at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throwSystemError("screen cast: reading the desktop's picture", n < 0 ? errno : EIO);
            into += n;
            bytes -= static_cast<size_t>(n);
            at += n;
        }
    };
    // Whole rows lie one after the other, in the file as in `to`: one read.
    if (left == 0 && toStride == frame.stride && count > 0) {
        // The read covers count - 1 full strides plus only the last row's pixels, so it ends where
        // the last row does. For example, stride 8000, width 1920 and count 2 give 15680 bytes.
        read(to, static_cast<size_t>(count - 1) * frame.stride + rowBytes, rowAt(first));
        return;
    }
    for (int row = 0; row < count; ++row)
        read(to + static_cast<ptrdiff_t>(row) * toStride, rowBytes, rowAt(first + row));
}

void blendPremultiplied(const FrameView &frame, const uint32_t *picture, int width, int height,
                        int strideBytes, int x, int y) {
    // For example, with x = -3, width 10 and a frame 100 wide, columns 3 to 9 are drawn, landing
    // at frame columns 0 to 6.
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
        // dst is shifted by x, so indexing it with col (which is at least -x) stays inside the
        // frame's row.
        auto *dst = reinterpret_cast<uint32_t *>(frame.data + static_cast<std::ptrdiff_t>(y + row) *
                                                                  frame.stride) +
                    x;
        for (int col = left; col < right; ++col)
            dst[col] = blendPixel(dst[col], src[col]);
    }
}

} // namespace tvx::capture
