#pragma once

#include "pipewirecapture.h"
#include "videosource.h"

#include <memory>

namespace tvx::capture {

// The screen as the desktop shares it through the screen-cast portal: the
// newest picture of the cast, paced to the recording's slots (a still screen
// repeats, none yet is black). A still screen costs nothing: the recording
// repeats its last frame.
class ScreenCastSource final : public VideoSource {
public:
    // Throws CaptureError when the cast has ended or stalled already.
    ScreenCastSource(std::shared_ptr<PipeWireCapture> cast, const GrabContext &context);
    ~ScreenCastSource() override;

    QSize frameSize() const override { return size_; }
    bool next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) override;
    bool repeatsLastFrame() const override { return repeats_; }

private:
    std::shared_ptr<PipeWireCapture> cast_;
    GrabContext context_;
    QSize size_;
    bool first_ = true;
    bool repeats_ = false;
};

} // namespace tvx::capture
