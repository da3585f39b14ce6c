#include "framepool.h"

#include "captureerror.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cerrno>

namespace tvx::capture {

namespace {
// Row alignment that lets the encoder's SIMD paths run.
constexpr int kRowAlignment = 64;
} // namespace

FramePool::FramePool(const QSize &size) : size_(size) {
    bufferSize_ =
        av_image_get_buffer_size(AV_PIX_FMT_YUV420P, size.width(), size.height(), kRowAlignment);
    if (bufferSize_ < 0)
        throwAvError("picture buffers", bufferSize_);
    buffers_ = av_buffer_pool_init(static_cast<size_t>(bufferSize_), av_buffer_alloc);
    if (!buffers_)
        throwAvError("picture buffers", AVERROR(ENOMEM));
}

FramePool::~FramePool() {
    for (AVFrame *frame : *spareFrames_.lock())
        av_frame_free(&frame);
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
    av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, AV_PIX_FMT_YUV420P,
                         size_.width(), size_.height(), kRowAlignment);
    return frame;
}

void FramePool::release(AVFrame *frame) {
    if (!frame)
        return;
    av_frame_unref(frame);
    spareFrames_.lock()->push_back(frame);
}

} // namespace tvx::capture
