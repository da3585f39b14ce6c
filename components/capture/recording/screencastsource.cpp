#include "screencastsource.h"

#include <utility>

namespace tvx::capture {

ScreenCastSource::ScreenCastSource(std::shared_ptr<PipeWireCapture> cast,
                                   const GrabContext &context)
    : cast_(std::move(cast)), context_(context), size_(cast_->frameSize()),
      pixels_(static_cast<size_t>(size_.width()) * size_.height() * 4) {}

bool ScreenCastSource::next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) {
    if (!sleepUntil(context_.sync.slotTimeNs(wantedSlot), context_.stopRequested))
        return false;
    captureNs = Synchronizer::monotonicNs();
    frame = FrameView{pixels_.data(), size_.width(), size_.height(), size_.width() * 4};
    cast_->copyLatest(frame);
    context_.timings.grabNs.fetch_add(Synchronizer::monotonicNs() - captureNs,
                                      std::memory_order_relaxed);
    return true;
}

} // namespace tvx::capture
