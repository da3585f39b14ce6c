/*
 * Hands out YUV 4:2:0 frames whose three planes share one buffer from an FFmpeg buffer pool, and
 * keeps released AVFrame shells for reuse under a lock. acquire() takes a spare shell or allocates
 * one, attaches a pooled buffer and lays out the planes. release() unreferences the frame, which
 * returns its buffer to the pool, and stores the shell.
 */
#include "framepool.h"

#include "captureerror.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <cerrno>
#include <cstddef>

namespace tvx::capture {

namespace {
// Row alignment that lets the encoder's SIMD paths run.
constexpr int kRowAlignment = 64;
} // namespace

FramePool::FramePool(const QSize &size, int lumaStride) : size_(size) {
    // Both planes' rows aligned: the Y stride a multiple of twice the alignment.
    constexpr int kLumaAlignment = 2 * kRowAlignment;
    // The width is rounded up to 128: width 720 gives 768, so the chroma stride of 384 stays a
    // multiple of 64.
    const int smallest = (size.width() + kLumaAlignment - 1) / kLumaAlignment * kLumaAlignment;
    // A requested stride, such as the encoder's own, is used only when it is at least that size
    // and a multiple of 128; otherwise the smallest one is used.
    lumaStride_ =
        lumaStride >= smallest && lumaStride % kLumaAlignment == 0 ? lumaStride : smallest;
    // The Y plane plus two chroma planes of half the stride and half the height rounded up: for
    // 768 x 576 that is 442368 + 2 * 384 * 288 = 663552 bytes.
    bufferSize_ = lumaStride_ * size.height() + 2 * (lumaStride_ / 2) * ((size.height() + 1) / 2);
    buffers_ = av_buffer_pool_init(static_cast<size_t>(bufferSize_), av_buffer_alloc);
    if (!buffers_)
        throwAvError("picture buffers", AVERROR(ENOMEM));
}

FramePool::~FramePool() {
    for (AVFrame *frame : *spareFrames_.lock())
        av_frame_free(&frame);
    // The pool itself is freed only once every buffer it handed out has been returned.
    av_buffer_pool_uninit(&buffers_);
}

AVFrame *FramePool::acquire() {
    AVFrame *frame = nullptr;
    {
        auto spare = spareFrames_.lock();
        if (!spare->empty()) {
            frame = spare->back();
            spare->pop_back();
        }
    }
    if (!frame)
        frame = av_frame_alloc();
    if (frame)
        frame->buf[0] = av_buffer_pool_get(buffers_);
    if (!frame || !frame->buf[0]) {
        av_frame_free(&frame);
        throwAvError("picture buffers", AVERROR(ENOMEM));
    }
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size_.width();
    frame->height = size_.height();
    const int chromaStride = lumaStride_ / 2;
    frame->linesize[0] = lumaStride_;
    frame->linesize[1] = frame->linesize[2] = chromaStride;
    frame->data[0] = frame->buf[0]->data;
    // U follows the full-height Y plane and V follows U, matching the layout that bufferSize_ was
    // computed for.
    frame->data[1] = frame->data[0] + static_cast<ptrdiff_t>(lumaStride_) * size_.height();
    frame->data[2] =
        frame->data[1] + static_cast<ptrdiff_t>(chromaStride) * ((size_.height() + 1) / 2);
    return frame;
}

void FramePool::release(AVFrame *frame) {
    if (!frame)
        return;
    av_frame_unref(frame);
    spareFrames_.lock()->push_back(frame);
}

} // namespace tvx::capture
