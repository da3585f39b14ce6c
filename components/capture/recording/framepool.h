#pragma once

#include "locked.h"

#include <QSize>

#include <vector>

struct AVBufferPool;
struct AVFrame;

namespace tvx::capture {

// YUV 4:2:0 pictures for the encoder, recycled: after the first few frames a
// recording allocates no picture memory. A picture's memory goes back to the
// pool once the last reference to it (the queue's, the encoder's) is gone.
// Thread-safe.
class FramePool {
public:
    // lumaStride: bytes per row of the Y plane (the chroma planes take half),
    // at least the width and a multiple of 128; otherwise (0) the smallest such.
    explicit FramePool(const QSize &size, int lumaStride = 0);
    ~FramePool();
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;

    // A picture of the pool's size; throws CaptureError when memory runs out.
    AVFrame *acquire();
    // Hands the frame back; its picture returns when the encoder lets go too.
    void release(AVFrame *frame);

private:
    QSize size_;
    int lumaStride_ = 0;
    int bufferSize_ = 0;
    AVBufferPool *buffers_ = nullptr;
    pipeline::Locked<std::vector<AVFrame *>> spareFrames_;
};

} // namespace tvx::capture
