#pragma once

#include "pipewirecapture.h"
#include "videosource.h"

#include <memory>
#include <vector>

namespace tvx::capture {

// The screen as the desktop shares it through the screen-cast portal: the
// newest picture of the cast, paced to the recording's slots (a still screen
// repeats, none yet is black).
class ScreenCastSource final : public VideoSource {
public:
    ScreenCastSource(std::shared_ptr<PipeWireCapture> cast, const GrabContext &context);

    QSize frameSize() const override { return size_; }
    bool next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) override;

private:
    std::shared_ptr<PipeWireCapture> cast_;
    GrabContext context_;
    QSize size_;
    std::vector<uint8_t> pixels_;
};

} // namespace tvx::capture
